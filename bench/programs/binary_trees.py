# Binary trees: allocation-heavy trees of two-field records.
def make_tree(depth):
    if depth > 0:
        depth -= 1
        return (make_tree(depth), make_tree(depth))
    return (None, None)


def check_tree(node):
    left, right = node
    if left is None:
        return 1
    return 1 + check_tree(left) + check_tree(right)


def main(max_depth):
    min_depth = 4
    total = check_tree(make_tree(max_depth + 1))
    long_lived = make_tree(max_depth)
    for depth in range(min_depth, max_depth + 1, 2):
        check = 0
        for _ in range(1 << (max_depth - depth + min_depth)):
            check += check_tree(make_tree(depth))
        total += check
    total += check_tree(long_lived)
    print(total)


main(15)
