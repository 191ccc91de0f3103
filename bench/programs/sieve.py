# Sieve of Eratosthenes: array loops over a 0-based list of flags.
def sieve(n):
    flags = [True] * (n + 1)
    count = 0
    for i in range(2, n + 1):
        if flags[i]:
            count += 1
            for j in range(i * i, n + 1, i):
                flags[j] = False
    return count


def main(n, rounds):
    total = 0
    for _ in range(rounds):
        total += sieve(n)
    print(total)


main(1000000, 6)
