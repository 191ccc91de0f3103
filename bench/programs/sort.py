# Sort: quicksort of 10^6 pseudo-random numbers in a 0-based array.
def random_numbers(n):
    a = [0] * n
    x = 2463534242
    for i in range(n):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        a[i] = x
    return a


def quicksort(a, lo, hi):
    while lo < hi:
        pivot = a[(lo + hi) // 2]
        i = lo
        j = hi
        while i <= j:
            while a[i] < pivot:
                i += 1
            while a[j] > pivot:
                j -= 1
            if i <= j:
                a[i], a[j] = a[j], a[i]
                i += 1
                j -= 1
        # The smaller side recursively, the larger one in this loop.
        if j - lo < hi - i:
            quicksort(a, lo, j)
            lo = i
        else:
            quicksort(a, i, hi)
            hi = j


def main(n):
    a = random_numbers(n)
    quicksort(a, 0, n - 1)
    checksum = 0
    for i in range(0, n, 1000):
        checksum += a[i]
    for i in range(1, n):
        if a[i - 1] > a[i]:
            checksum += 1
    print(checksum)


main(1000000)
