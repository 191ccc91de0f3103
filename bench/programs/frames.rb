# Frame loop: an applet's frames over many entities that move, bounce and
# are counted into a grid of screen cells.
WIDTH = 640
HEIGHT = 480
CELL = 64
COLUMNS = 10
ROWS = 8

class Entity
  attr_accessor :x, :y, :vx, :vy, :hits

  def initialize(x, y, vx, vy)
    @x = x
    @y = y
    @vx = vx
    @vy = vy
    @hits = 0
  end
end

def next_random(x)
  x ^= (x << 13) & 0xFFFFFFFF
  x ^= x >> 17
  x ^ ((x << 5) & 0xFFFFFFFF)
end

def update(e, grid)
  x = e.x + e.vx
  y = e.y + e.vy
  if x < 0 || x >= WIDTH
    e.vx = -e.vx
    e.hits += 1
    x = e.x
  end
  if y < 0 || y >= HEIGHT
    e.vy = -e.vy
    e.hits += 1
    y = e.y
  end
  e.x = x
  e.y = y
  cell = y / CELL * COLUMNS + x / CELL
  grid[cell] += 1
end

def main(n, frames)
  seed = 2463534242
  entities = []
  n.times do
    seed = next_random(seed)
    x = (seed >> 8) % WIDTH
    seed = next_random(seed)
    y = (seed >> 8) % HEIGHT
    seed = next_random(seed)
    vx = (seed >> 8) % 7 - 3
    seed = next_random(seed)
    vy = (seed >> 8) % 5 - 2
    entities << Entity.new(x, y, vx, vy)
  end
  checksum = 0
  frames.times do |frame|
    grid = Array.new(COLUMNS * ROWS, 0)
    entities.each { |e| update(e, grid) }
    busiest = 0
    grid.each { |count| busiest = count if count > busiest }
    checksum += busiest
    # Every tenth frame some entities leave and new ones come.
    next unless frame % 10 == 0

    100.times do |k|
      seed = next_random(seed)
      vx = (seed >> 8) % 7 - 3
      seed = next_random(seed)
      vy = (seed >> 8) % 5 - 2
      entities[(frame * 37 + k) % n] = Entity.new(WIDTH / 2, HEIGHT / 2, vx, vy)
    end
  end
  entities.each { |e| checksum += e.hits }
  puts checksum
end

main(10_000, 400)
