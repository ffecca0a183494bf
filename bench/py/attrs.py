# Attribute and method access: instance fields, methods calling methods,
# class attributes and a small class hierarchy.
class Vec:
    scale = 3

    def __init__(self, x, y):
        self.x = x
        self.y = y

    def add(self, other):
        return Vec(self.x + other.x, self.y + other.y)

    def dot(self, other):
        return self.x * other.x + self.y * other.y

    def scaled(self):
        return self.x * self.scale + self.y


class Particle(Vec):
    def __init__(self, x, y, vx, vy):
        Vec.__init__(self, x, y)
        self.vx = vx
        self.vy = vy

    def step(self):
        self.x = (self.x + self.vx) % 1000
        self.y = (self.y + self.vy) % 1000
        if self.x < 10:
            self.vx = -self.vx


def run(rounds):
    ps = [Particle(i, i * 7 % 1000, i % 5 + 1, i % 3 + 1) for i in range(100)]
    acc = 0
    origin = Vec(1, 2)
    for _ in range(rounds):
        for p in ps:
            p.step()
            acc += p.dot(origin) + p.scaled()
        acc &= 0xFFFFFF
    v = Vec(0, 0)
    for p in ps:
        v = v.add(p)
    return acc, v.x, v.y


print('attrs', run(20000))
