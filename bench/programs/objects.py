# Objects: a small class hierarchy with methods found through the classes.
class Shape:
    __slots__ = ('x', 'y')

    def __init__(self, x, y):
        self.x = x
        self.y = y

    def move(self, dx, dy):
        self.x += dx
        self.y += dy

    def area(self):
        return 0

    def score(self):
        return self.area() + self.x


class Circle(Shape):
    __slots__ = ('r',)

    def __init__(self, x, y, r):
        self.x = x
        self.y = y
        self.r = r

    def area(self):
        return self.r * self.r * 3


class Rect(Shape):
    __slots__ = ('w', 'h')

    def __init__(self, x, y, w, h):
        self.x = x
        self.y = y
        self.w = w
        self.h = h

    def area(self):
        return self.w * self.h


class Square(Rect):
    __slots__ = ()

    def __init__(self, x, y, side):
        self.x = x
        self.y = y
        self.w = side
        self.h = side


def make_shape(i):
    kind = i % 3
    if kind == 0:
        return Circle(i, -i, i % 10 + 1)
    if kind == 1:
        return Rect(i, i, i % 7 + 1, i % 5 + 1)
    return Square(-i, i, i % 9 + 1)


def main(n, rounds):
    shapes = [make_shape(i) for i in range(n)]
    total = 0
    for r in range(rounds):
        for s in shapes:
            s.move(1, -1)
            total += s.score()
        # Some shapes are replaced by new ones every round.
        for k in range(100):
            i = (r * 100 + k) % n
            shapes[i] = make_shape(i + r)
    print(total)


main(1000, 1500)
