# yield from and for loops over user objects: the delegate is driven through
# its __next__, send, throw and close methods; generator methods on classes.

class Echo:
    def __init__(self):
        self.log = []
    def __iter__(self):
        return self
    def __next__(self):
        self.log.append('next')
        return 'n'
    def send(self, v):
        self.log.append('send ' + str(v))
        if v == 'stop':
            raise StopIteration('echo result')
        return 's'
    def throw(self, exc):
        self.log.append('throw ' + type(exc).__name__)
        return 't'
    def close(self):
        self.log.append('close')

def deleg(d):
    r = yield from d
    yield 'returned ' + str(r)

e = Echo()
g = deleg(e)
print(next(g), g.send(1), next(g), g.throw(ValueError('v')), g.send('stop'))
print(e.log)
e = Echo()
g = deleg(e)
next(g)
try:
    g.close()
except Exception as ex:
    print('close raised', type(ex).__name__)
print(e.log, list(g))

class Tree:
    def __init__(self, items):
        self.items = items
    def walk(self):
        for i in self.items:
            if isinstance(i, Tree):
                yield from i.walk()
            else:
                yield i
print(list(Tree([1, Tree([2, Tree([3]), 4]), 5]).walk()))

class NoSend:
    def __iter__(self):
        return self
    def __next__(self):
        raise StopIteration(42)
def d2():
    r = yield from NoSend()
    yield r
print(list(d2()))

# A delegate without throw or close: the exception comes out of the
# delegation (GeneratorExit closes the delegating generator).
class Plain:
    def __init__(self):
        self.n = 0
    def __iter__(self):
        return self
    def __next__(self):
        self.n += 1
        return self.n

def d3():
    try:
        yield from Plain()
    except KeyError:
        yield 'KeyError out of the delegation'

g = d3()
print(next(g), next(g), g.throw(KeyError), list(g))
g = d3()
next(g)
print(g.close())

# A generator method binds self; a generator as __iter__.
class Countdown:
    def __init__(self, n):
        self.n = n
    def __iter__(self):
        n = self.n
        while n > 0:
            yield n
            n -= 1
c = Countdown(3)
print(list(c), list(c), [x * y for x in c for y in Countdown(2)])
for x in Countdown(2):
    print('for', x)
