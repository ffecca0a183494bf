# Generators: generator functions, chained generators, generator
# expressions, send and early close.
def count_up(n):
    i = 0
    while i < n:
        yield i
        i += 1


def squares(it):
    for v in it:
        yield v * v % 1000


def evens(it):
    for v in it:
        if v % 2 == 0:
            yield v


def accumulator():
    total = 0
    while True:
        got = yield total
        total = (total + got) & 0xFFFFFF


acc = 0
for _ in range(60):
    acc += sum(evens(squares(count_up(100000))))
acc += sum(x % 1000 * 3 for x in range(3000000) if x % 7 == 1)
gen = accumulator()
next(gen)
for i in range(800000):
    acc2 = gen.send(i)
gen.close()
acc += acc2
print('generators', acc)
