# Generator expressions and pipelines of generators.

def numbers(limit):
    n = 0
    while n < limit:
        yield n
        n += 1

def evens(src):
    for x in src:
        if x % 2 == 0:
            yield x

def squares(src):
    for x in src:
        yield x * x

def running_total(src):
    total = 0
    for x in src:
        total += x
        yield total

print(list(running_total(squares(evens(numbers(10))))))

# Pipelines are lazy: each stage pulls one item at a time.
log = []
def noisy(tag, src):
    for x in src:
        log.append(tag + str(x))
        yield x

p = noisy('b', noisy('a', numbers(3)))
print(next(p), log)
print(next(p), log)

# Generator expressions: scope, laziness, nesting and conditions.
xs = [1, 2, 3, 4]
ge = (x + 1 for x in xs if x != 2)
print(type(ge) is type(numbers(0)))
xs.append(5)           # the list is iterated lazily
print(list(ge), list(ge))
print(sum(x * y for x in range(3) for y in range(3) if x != y))
print(sorted(set(c for c in 'generator')))
print(max(len(w) for w in ['a', 'abc', 'ab']), min(x for x in [3, 1, 2]))
print(any(x > 3 for x in xs), all(x > 0 for x in xs))
print(dict((k, k * k) for k in range(4)) == {0: 0, 1: 1, 2: 4, 3: 9})
print(tuple((i, j) for i in range(2) for j in (yield_ for yield_ in 'xy')))

# The outermost iterable is evaluated at once; the rest when running.
def src():
    print('src called')
    return [1, 2]
g = (x for x in src())
print('made')
print(list(g))
try:
    g2 = (x for x in 5)
except TypeError:
    print('TypeError: not iterable, at creation')

# Closures over a generator expression's loop.
fs = list((lambda v=i: v * 10) for i in range(3))
print([f() for f in fs])

# A generator feeding another through send: a coroutine-style consumer.
def averager():
    total = 0
    count = 0
    avg = None
    while True:
        value = yield avg
        total += value
        count += 1
        avg = total // count

def feed(values):
    a = averager()
    next(a)
    return [a.send(v) for v in values]

print(feed([10, 20, 30, 40]))

# Round-robin scheduling of generators.
def task(name, n):
    for i in range(n):
        yield name + str(i)

queue = [task('a', 3), task('b', 1), task('c', 2)]
out = []
while queue:
    t = queue.pop(0)
    try:
        out.append(next(t))
        queue.append(t)
    except StopIteration:
        pass
print(out)

# Many generators alive at once, and deep chains of delegation.
gens = [numbers(i) for i in range(50)]
print(sum(sum(g) for g in gens))

def chain(n):
    if n == 0:
        yield 'leaf'
        return 0
    r = yield from chain(n - 1)
    return r + 1

c = chain(20)
print(next(c))
try:
    next(c)
except StopIteration as e:
    print('depth', e.value)

# Unpacking and starred calls consume generators.
a, b, c = numbers(3)
print(a, b, c, max(*numbers(4)), list(zip(numbers(3), numbers(5))))
try:
    a, b = numbers(3)
except ValueError:
    print('ValueError: too many values')
