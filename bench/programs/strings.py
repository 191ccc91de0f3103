# String building: text made of many small pieces, joined at the end.
def build(n):
    parts = []
    for i in range(n):
        parts.append(f"item {i}: {i * 7 % 1000}\n")
    return "".join(parts)


def main(n, rounds):
    total = 0
    for _ in range(rounds):
        total += len(build(n))
    print(total)


main(300000, 4)
