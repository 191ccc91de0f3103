# String building: text made of many small pieces, joined at the end.
def build(n)
  parts = []
  n.times do |i|
    parts << "item #{i}: #{i * 7 % 1000}\n"
  end
  parts.join
end

def main(n, rounds)
  total = 0
  rounds.times { total += build(n).size }
  puts total
end

main(300_000, 4)
