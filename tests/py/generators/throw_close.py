# throw in its one-, two- and three-argument forms, close, GeneratorExit,
# finally blocks and pend-free behaviour of finished generators.

def catcher():
    n = 0
    while True:
        try:
            yield n
        except ValueError as e:
            print('caught ValueError', e.args)
            n += 10
        except KeyError as e:
            print('caught KeyError', e.args)
            return 'key'

g = catcher()
print(next(g))
print(g.throw(ValueError))               # a class: instantiated without arguments
print(g.throw(ValueError('inst')))       # an instance as it is
print(g.throw(ValueError, 'val'))        # class and value: instantiated with the value
print(g.throw(ValueError, ('a', 'b')))   # a tuple value gives the arguments
print(g.throw(ValueError, ValueError('same')))  # a value already of the class
print(g.throw(ValueError, None, None))   # traceback argument accepted
try:
    g.throw(KeyError, 'k')
except StopIteration as e:
    print('StopIteration', e.value)

# Exceptions the generator does not catch come out of throw and finish it.
g = catcher()
next(g)
try:
    g.throw(TypeError('out'))
except TypeError as e:
    print('propagated', e.args)
print(list(g))

# Bad arguments fail in the caller; the generator is untouched.
g = catcher()
next(g)
for args in [(1,), (ValueError('x'), 'extra'), (int,)]:
    try:
        g.throw(*args)
    except TypeError:
        print('TypeError for', len(args), 'arguments')
print('still alive:', next(g))

# Throwing into a generator not yet started raises at its start.
def never():
    print('never runs')
    yield 1

g = never()
try:
    g.throw(IndexError)
except IndexError:
    print('IndexError from new generator')
print(list(g))

# close runs finally blocks and GeneratorExit handlers.
def guarded(log):
    try:
        log.append('start')
        yield 1
        yield 2
    finally:
        log.append('finally')

log = []
g = guarded(log)
print(next(g))
print(g.close(), log)
print(g.close(), log)   # closing again does nothing
print(list(g))

log = []
g = guarded(log)
print(g.close(), log)   # never started: nothing runs

def exit_catcher():
    try:
        yield 1
    except GeneratorExit:
        print('saw GeneratorExit', isinstance(GeneratorExit(), Exception))
        raise

g = exit_catcher()
next(g)
print(g.close())

def returner():
    try:
        yield 1
    except GeneratorExit:
        return 'ignored value'

g = returner()
next(g)
print(g.close())

def stubborn():
    try:
        yield 'x'
    except GeneratorExit:
        print('refusing')
    yield 'y'

g = stubborn()
next(g)
try:
    g.close()
except RuntimeError as e:
    print('RuntimeError:', e)
print(list(g))

def other_error():
    try:
        yield 1
    except GeneratorExit:
        raise KeyError('during close')

g = other_error()
next(g)
try:
    g.close()
except KeyError as e:
    print('close raised', e.args)

# finally runs when a for loop breaks out and the generator is closed.
log = []
g = guarded(log)
for x in g:
    break
g.close()
print(log)

# Exceptions thrown in at different yields of a loop.

def tracer(log):
    try:
        for i in range(3):
            try:
                yield i
            except ZeroDivisionError:
                log.append('zde at ' + str(i))
    finally:
        log.append('done')

log = []
g = tracer(log)
print(next(g), g.throw(ZeroDivisionError), next(g))
try:
    next(g)
except StopIteration:
    pass
print(log)
