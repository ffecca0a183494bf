# next, send, StopIteration values, return in generators and iteration.

def counter(n):
    i = 0
    while i < n:
        got = yield i
        if got is not None:
            i = got
        else:
            i += 1
    return 'finished at ' + str(i)

g = counter(5)
print(next(g), next(g))
print(g.send(3))
print(next(g))
try:
    next(g)
except StopIteration as e:
    print('StopIteration', repr(e.value), e.args)
# A finished generator stays finished.
for _ in range(2):
    try:
        next(g)
    except StopIteration as e:
        print('again', e.args)

# Return values: none, None and a value.
def ret(v, give):
    yield 1
    if give:
        return v

for v, give in [(None, False), (None, True), (5, True), ((1, 2), True)]:
    g = ret(v, give)
    next(g)
    try:
        g.send(None)
    except StopIteration as e:
        print('returned', e.args, repr(e.value))

# Iteration ends quietly on a return value.
print(list(counter(4)), sorted(set(counter(3))), tuple(ret(7, True)))
for x in counter(2):
    print('for', x)

# Sending to a just-started generator: only None starts it.
g = counter(3)
try:
    g.send(1)
except TypeError:
    print('TypeError on send to new generator')
print('still starts:', g.send(None), next(g))

# Yield as an expression value and in other expressions.
def echo():
    received = []
    while True:
        v = yield len(received)
        if v == 'stop':
            return received
        received.append(v)

e = echo()
print(next(e), e.send('a'), e.send('b'), e.send([1]))
try:
    e.send('stop')
except StopIteration as ex:
    print('echo returned', ex.value)

# A generator running itself is refused.
def selfish():
    yield next(me)

me = selfish()
try:
    next(me)
except ValueError:
    print('ValueError: already executing')
print('after that', list(me))

# raise StopIteration inside a generator becomes RuntimeError.
def leaky():
    yield 1
    raise StopIteration(9)

g = leaky()
print(next(g))
try:
    next(g)
except RuntimeError as ex:
    print('RuntimeError:', ex)
try:
    list(leaky())
except RuntimeError:
    print('list: RuntimeError')

# Arguments are bound at the call; the body runs only at the first next.
def noisy(a, b=2, *rest, k=3):
    print('body starts', a, b, rest, k)
    yield a + b + k + sum(rest)

g = noisy(1, k=10)
print('made')
print(next(g))
print(list(noisy(1, 2, 3, 4)))
try:
    noisy()
except TypeError:
    print('TypeError at the call')

# Generators keep their locals and closures between resumes.
def make():
    total = 0
    def add(v):
        nonlocal total
        total += v
    def gen():
        while True:
            yield total
    return add, gen()

add, watch = make()
print(next(watch))
add(5)
print(next(watch))
add(2)
print(next(watch))

print(iter(g) is g, g.__next__ is not None)
