# async def functions make coroutines; await delegates to them. A coroutine
# that contains a yield suspends every coroutine awaiting it, which is how a
# cooperative scheduler runs tasks; pend_throw cancels a waiting one.

async def leaf(v):
    return v * 2

async def middle(v):
    a = await leaf(v)
    b = await leaf(a)
    return a + b

def run(coro):
    # Runs a coroutine that never suspends to completion.
    try:
        coro.send(None)
    except StopIteration as e:
        return e.value
    raise AssertionError('suspended')

print(run(middle(1)), run(middle(5)))

c = leaf(3)
print(c.__await__() is c)
try:
    c.send(1)
except TypeError:
    print('TypeError on send to new coroutine')
print(run(c))
def starts(s, prefix):
    return s[:len(prefix)] == prefix

print(starts(repr(c), "<coroutine object 'leaf' at "))
print(starts(repr(middle), '<function middle at '))

def plain():
    yield
print(starts(repr(plain()), "<generator object 'plain' at "))

# Awaiting something that is not awaitable.
async def bad():
    await 5
try:
    run(bad())
except AttributeError:
    print('AttributeError: int is not awaitable')

# A suspension point: the yield inside passes out through every await.
async def pause(tag):
    got = yield tag
    return got

async def task(name, steps, log):
    try:
        for i in range(steps):
            r = await pause(name + str(i))
            log.append(name + ' resumed with ' + str(r))
        return name + ' finished'
    except ValueError as e:
        log.append(name + ' cancelled: ' + str(e.args[0]))
        return name + ' cancelled'

log = []
tasks = [task('a', 3, log), task('b', 1, log), task('c', 5, log)]
ready = [(t, None) for t in tasks]
tick = 0
while ready:
    t, value = ready.pop(0)
    try:
        waiting_on = t.send(value)
        log.append('yielded ' + waiting_on)
        tick += 1
        if tick == 4:
            # Cancel task c while it waits: pend_throw returns what was
            # pending before (nothing) and the next resume raises inside.
            print('pend_throw returned', tasks[2].pend_throw(ValueError('stop')))
        ready.append((t, tick))
    except StopIteration as e:
        log.append('result ' + e.value)
for line in log:
    print(line)

# pend_throw replaces what was pending and returns it.
g = pause('x')
print(g.send(None))
first = KeyError('first')
print(g.pend_throw(first) is None, g.pend_throw(IndexError('second')) is first)
try:
    g.send(None)
except IndexError as e:
    print('raised at the yield:', e.args)

# pend_throw from inside the running coroutine is refused.
async def self_cancel():
    me.pend_throw(ValueError())
    yield 1
me = self_cancel()
try:
    me.send(None)
except ValueError:
    print('ValueError: pend_throw on a running coroutine')

# throw and close reach the innermost awaited coroutine.
async def guarded():
    try:
        await pause('inner')
    finally:
        print('guarded finally')

g = guarded()
print(g.send(None))
print(g.close())
g = guarded()
g.send(None)
try:
    g.throw(KeyError('k'))
except KeyError as e:
    print('KeyError came out', e.args)
