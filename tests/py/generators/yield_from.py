# yield from: values, return values, send and throw through one or more
# delegations, close reaching the innermost generator, and built-in
# iterables as delegates.

def inner(tag):
    got = []
    try:
        while True:
            v = yield tag + str(len(got))
            if v == 'end':
                return got
            got.append(v)
    finally:
        print('inner', tag, 'finally')

def middle():
    r = yield from inner('a')
    print('middle got', r)
    r2 = yield from inner('b')
    return (r, r2)

def outer():
    result = yield from middle()
    print('outer got', result)
    return 'outer done'

g = outer()
print(next(g))
print(g.send(1))
print(g.send(2))
print(g.send('end'))
print(g.send(3))
try:
    g.send('end')
except StopIteration as e:
    print('StopIteration', e.value)

# yield from evaluates to the delegate's return value, None without one.
def ret5():
    yield 'x'
    return 5
def noret():
    yield 'y'
def take():
    a = yield from ret5()
    b = yield from noret()
    c = yield from []
    yield (a, b, c)
print(list(take()))

# Built-in iterables delegate item by item.
def flat():
    yield from [1, 2]
    yield from (3,)
    yield from range(4, 6)
    yield from 'ab'
    yield from {7: 'seven'}
    yield from iter([8])
    yield from (x * 10 for x in range(1, 3))
print(list(flat()))

# throw reaches the innermost generator; a caught exception lets it go on.
def tough():
    while True:
        try:
            yield 'ok'
        except ValueError as e:
            yield 'handled ' + str(e.args[0])

def wrap():
    yield from tough()

g = wrap()
print(next(g))
print(g.throw(ValueError(1)))
print(next(g))
print(g.throw(ValueError, 2))

# An exception the delegate does not handle comes out of the delegating
# generator at its yield from, where it can be caught.
def fragile():
    yield 1
    yield 2

def shield():
    try:
        yield from fragile()
    except KeyError as e:
        print('shield caught', e.args)
        yield 'recovered'
    yield 'after'

g = shield()
print(next(g))
print(g.throw(KeyError('k')))
print(list(g))

# close reaches the innermost generator first, then the delegating ones.
def deep(n):
    try:
        if n == 0:
            yield 'bottom'
        else:
            yield from deep(n - 1)
    finally:
        print('closing level', n)

g = deep(3)
print(next(g))
print(g.close())

# A delegate that returns when closed still ends the delegating generator.
def quiet():
    try:
        yield 1
    except GeneratorExit:
        return 'quiet'

def around():
    r = yield from quiet()
    print('not reached', r)
    yield 'not reached'

g = around()
next(g)
print(g.close())

# Throwing into a list delegate: the exception comes out of the delegation.
def over_list():
    try:
        yield from [1, 2, 3]
    except IndexError:
        yield 'list delegation interrupted'

g = over_list()
print(next(g), g.throw(IndexError), list(g))

# StopIteration thrown in becomes RuntimeError.
g = over_list()
next(g)
try:
    g.throw(StopIteration)
except RuntimeError as e:
    print('RuntimeError:', e)

# Sending a non-None value into a list delegate fails in the caller.
g = over_list()
next(g)
try:
    g.send(5)
except AttributeError:
    print('AttributeError: list has no send')

# A running delegate cannot be resumed through another path.
def user():
    yield next(shared)
def holder():
    yield from user()
shared = holder()
try:
    next(shared)
except ValueError:
    print('ValueError: already executing')
