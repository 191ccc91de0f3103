# Binary trees: allocation-heavy trees of two-field records.
def make_tree(depth)
  if depth > 0
    depth -= 1
    [make_tree(depth), make_tree(depth)]
  else
    [nil, nil]
  end
end

def check_tree(node)
  left, right = node
  return 1 if left.nil?
  1 + check_tree(left) + check_tree(right)
end

def main(max_depth)
  min_depth = 4
  total = check_tree(make_tree(max_depth + 1))
  long_lived = make_tree(max_depth)
  min_depth.step(max_depth, 2) do |depth|
    check = 0
    (1 << (max_depth - depth + min_depth)).times do
      check += check_tree(make_tree(depth))
    end
    total += check
  end
  total += check_tree(long_lived)
  puts total
end

main(15)
