# Objects: a small class hierarchy with methods found through the classes.
class Shape
  attr_accessor :x, :y

  def initialize(x, y)
    @x = x
    @y = y
  end

  def move(dx, dy)
    @x += dx
    @y += dy
  end

  def area
    0
  end

  def score
    area + @x
  end
end

class Circle < Shape
  def initialize(x, y, r)
    @x = x
    @y = y
    @r = r
  end

  def area
    @r * @r * 3
  end
end

class Rect < Shape
  def initialize(x, y, w, h)
    @x = x
    @y = y
    @w = w
    @h = h
  end

  def area
    @w * @h
  end
end

class Square < Rect
  def initialize(x, y, side)
    @x = x
    @y = y
    @w = side
    @h = side
  end
end

def make_shape(i)
  case i % 3
  when 0 then Circle.new(i, -i, i % 10 + 1)
  when 1 then Rect.new(i, i, i % 7 + 1, i % 5 + 1)
  else Square.new(-i, i, i % 9 + 1)
  end
end

def main(n, rounds)
  shapes = Array.new(n) { |i| make_shape(i) }
  total = 0
  rounds.times do |r|
    shapes.each do |s|
      s.move(1, -1)
      total += s.score
    end
    # Some shapes are replaced by new ones every round.
    100.times do |k|
      i = (r * 100 + k) % n
      shapes[i] = make_shape(i + r)
    end
  end
  puts total
end

main(1000, 1500)
