# Sort: quicksort of 10^6 pseudo-random numbers in a 0-based array.
def random_numbers(n)
  a = Array.new(n, 0)
  x = 2463534242
  n.times do |i|
    x ^= (x << 13) & 0xFFFFFFFF
    x ^= x >> 17
    x ^= (x << 5) & 0xFFFFFFFF
    a[i] = x
  end
  a
end

def quicksort(a, lo, hi)
  while lo < hi
    pivot = a[(lo + hi) / 2]
    i = lo
    j = hi
    while i <= j
      i += 1 while a[i] < pivot
      j -= 1 while a[j] > pivot
      if i <= j
        a[i], a[j] = a[j], a[i]
        i += 1
        j -= 1
      end
    end
    # The smaller side recursively, the larger one in this loop.
    if j - lo < hi - i
      quicksort(a, lo, j)
      lo = i
    else
      quicksort(a, i, hi)
      hi = j
    end
  end
end

def main(n)
  a = random_numbers(n)
  quicksort(a, 0, n - 1)
  checksum = 0
  0.step(n - 1, 1000) { |i| checksum += a[i] }
  (1...n).each { |i| checksum += 1 if a[i - 1] > a[i] }
  puts checksum
end

main(1_000_000)
