# Names, closures, parameters, calls, unpacking and comprehensions.
def deco(tag):
    def wrap(f):
        def inner(*a, **k):
            return (tag, f(*a, **k))
        return inner
    return wrap


@deco("x")
@deco("y")
def add(a, b=10, *, c=100):
    return a + b + c


print(add(1), add(1, 2, c=3))


def kw(a, *args, k=3, **kw):
    return a, args, k, sorted(kw.items())


print(kw(1, 2, k=4, z=5))


def star(*a, **k):
    return a, sorted(k.items())


print(star(*[1, 2], 3, *(4,), x=1, **{"y": 2}))

g = 5


def bump():
    global g
    g += 1
    return g


print(bump(), g)


def counter():
    n = 0

    def step():
        nonlocal n
        n += 1

        def scaled():
            return n * 10
        return scaled()
    return step


c = counter()
c()
print(c())

fs = [lambda i=i: i for i in range(3)]
print([f() for f in fs])
print((lambda x=2: x * 3)())

a, *b, c = range(6)
print(a, b, c)
for first, *rest in [(1, 2, 3), (4,)]:
    print(first, rest)
p, q = 1, 2
p, q = q, p
print(p, q)
[u, (v, w)] = [1, (2, 3)]
print(u, v, w)

calls = []


def idx(i):
    calls.append(i)
    return i


items = [0, 0, 0]
items[idx(1)] += 5
print(items, calls)

print([i * i for i in range(10) if i % 2])
print(sorted({k: k + 1 for k in range(3)}.items()), sorted({1, 2, 1}))
print(tuple(i for i in range(3)), sum(x for x in range(10) if x % 3 == 0))
print([(i, j) for i in range(3) for j in range(i) if j != 1])


def walrus():
    return [(t := v * 2) for v in range(4)], t


print(walrus())
print([(y := z) for z in range(3)], y)


def gen():
    x = yield 1
    print("got", x)
    yield x * 2
    yield from [7, 8]


it = gen()
print(next(it), it.send(21), list(it))
print(-2 ** 2, 2 ** -1, 7 // 2, -7 // 2, 7 % -3, ~5, 1 << 10 >> 3, 6 & 3 | 8 ^ 1)
print("ab" "cd", [1, 2][1:], (1, 2) + (3,), {}, {1: 2}, [], ())
