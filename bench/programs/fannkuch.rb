# Fannkuch-redux: permutation work on small 0-based arrays.
def fannkuch(n)
  perm1 = (0...n).to_a
  count = Array.new(n, 0)
  max_flips = 0
  checksum = 0
  perm_count = 0
  r = n
  loop do
    while r != 1
      count[r - 1] = r
      r -= 1
    end
    perm = perm1.dup
    flips = 0
    k = perm[0]
    while k != 0
      i = 0
      j = k
      while i < j
        perm[i], perm[j] = perm[j], perm[i]
        i += 1
        j -= 1
      end
      flips += 1
      k = perm[0]
    end
    max_flips = flips if flips > max_flips
    checksum += perm_count.odd? ? -flips : flips
    loop do
      return [checksum, max_flips] if r == n
      perm1.insert(r, perm1.shift)
      count[r] -= 1
      break if count[r] > 0
      r += 1
    end
    perm_count += 1
  end
end

def main(n, rounds)
  checksum = max_flips = 0
  rounds.times { checksum, max_flips = fannkuch(n) }
  puts "#{checksum} #{max_flips}"
end

main(9, 3)
