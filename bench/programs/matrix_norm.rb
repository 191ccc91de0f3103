# Spectral norm: a numeric kernel over float arrays, one call per element.
def eval_a(i, j)
  ij = i + j
  1.0 / (ij * (ij + 1) / 2 + i + 1)
end

def mul_av(n, u, v)
  i = 0
  while i < n
    s = 0.0
    j = 0
    while j < n
      s += eval_a(i, j) * u[j]
      j += 1
    end
    v[i] = s
    i += 1
  end
end

def mul_atv(n, u, v)
  i = 0
  while i < n
    s = 0.0
    j = 0
    while j < n
      s += eval_a(j, i) * u[j]
      j += 1
    end
    v[i] = s
    i += 1
  end
end

def mul_atav(n, u, v, tmp)
  mul_av(n, u, tmp)
  mul_atv(n, tmp, v)
end

def main(n)
  u = Array.new(n, 1.0)
  v = Array.new(n, 0.0)
  tmp = Array.new(n, 0.0)
  10.times do
    mul_atav(n, u, v, tmp)
    mul_atav(n, v, u, tmp)
  end
  vbv = vv = 0.0
  n.times do |i|
    vbv += u[i] * v[i]
    vv += v[i] * v[i]
  end
  puts format('%.14g', (vbv / vv)**0.5)
end

main(500)
