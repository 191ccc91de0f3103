# Frame loop: an applet's frames over many entities that move, bounce and
# are counted into a grid of screen cells.
WIDTH = 640
HEIGHT = 480
CELL = 64
COLUMNS = 10
ROWS = 8


class Entity:
    __slots__ = ('x', 'y', 'vx', 'vy', 'hits')

    def __init__(self, x, y, vx, vy):
        self.x = x
        self.y = y
        self.vx = vx
        self.vy = vy
        self.hits = 0


def next_random(x):
    x ^= (x << 13) & 0xFFFFFFFF
    x ^= x >> 17
    x ^= (x << 5) & 0xFFFFFFFF
    return x


def update(e, grid):
    x = e.x + e.vx
    y = e.y + e.vy
    if x < 0 or x >= WIDTH:
        e.vx = -e.vx
        e.hits += 1
        x = e.x
    if y < 0 or y >= HEIGHT:
        e.vy = -e.vy
        e.hits += 1
        y = e.y
    e.x = x
    e.y = y
    cell = y // CELL * COLUMNS + x // CELL
    grid[cell] += 1


def main(n, frames):
    seed = 2463534242
    entities = []
    for _ in range(n):
        seed = next_random(seed)
        x = (seed >> 8) % WIDTH
        seed = next_random(seed)
        y = (seed >> 8) % HEIGHT
        seed = next_random(seed)
        vx = (seed >> 8) % 7 - 3
        seed = next_random(seed)
        vy = (seed >> 8) % 5 - 2
        entities.append(Entity(x, y, vx, vy))
    checksum = 0
    for frame in range(frames):
        grid = [0] * (COLUMNS * ROWS)
        for e in entities:
            update(e, grid)
        busiest = 0
        for count in grid:
            if count > busiest:
                busiest = count
        checksum += busiest
        # Every tenth frame some entities leave and new ones come.
        if frame % 10 == 0:
            for k in range(100):
                seed = next_random(seed)
                vx = (seed >> 8) % 7 - 3
                seed = next_random(seed)
                vy = (seed >> 8) % 5 - 2
                entities[(frame * 37 + k) % n] = Entity(WIDTH // 2, HEIGHT // 2, vx, vy)
    for e in entities:
        checksum += e.hits
    print(checksum)


main(10000, 400)
