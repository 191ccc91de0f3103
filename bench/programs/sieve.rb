# Sieve of Eratosthenes: array loops over a 0-based list of flags.
def sieve(n)
  flags = Array.new(n + 1, true)
  count = 0
  i = 2
  while i <= n
    if flags[i]
      count += 1
      j = i * i
      while j <= n
        flags[j] = false
        j += i
      end
    end
    i += 1
  end
  count
end

def main(n, rounds)
  total = 0
  rounds.times { total += sieve(n) }
  puts total
end

main(1_000_000, 6)
