# Recursion that Python data drives, through the interpreter or through the
# native comparisons, hashing and printing, ends in RuntimeError (or, where
# the depth fits, a result) instead of overflowing the machine stack. The
# depths are far beyond what the stack holds without checks.
def raises(name, f):
    try:
        f()
        print(name, 'returned')
    except RuntimeError:
        print(name, 'RuntimeError')

def ends(name, f):
    try:
        f()
    except RuntimeError:
        pass
    print(name, 'ended')

# A chain of generator expressions (first, while the heap is empty).
def genexp_chain(n):
    it = iter([1])
    for i in range(n):
        it = (x for x in it)
    return list(it)
raises('generator expressions 3000 deep', lambda: genexp_chain(3000))

# Deeply nested tuples and frozensets.
def nest(make, n):
    x = make(None)
    for i in range(n):
        x = make(x)
    return x
t = nest(lambda x: (x,), 3000)
u = nest(lambda x: (x,), 3000)
ends('hash of a tuple 3000 deep', lambda: hash(t))
ends('tuple 3000 deep as a dict key', lambda: {t: 1})
ends('tuple 3000 deep in a set', lambda: t in {1, 2})
ends('tuples 3000 deep ==', lambda: t == u)
ends('tuples 3000 deep <', lambda: t < u)
ends('repr of a tuple 3000 deep', lambda: repr(t))
fs = nest(lambda x: frozenset([x]), 1000)
ends('hash of a frozenset 1000 deep', lambda: hash(fs))
ends('frozensets 1000 deep ==', lambda: fs == nest(lambda x: frozenset([x]), 1000))
del t, u, fs

def g():
    yield from g()
raises('yield from itself', lambda: next(g()))

def rec_gen(n):
    yield from rec_gen(n + 1)
raises('yield from deeper', lambda: list(rec_gen(0)))

def rec():
    rec()
raises('function', rec)

class R:
    def __repr__(self):
        return repr(self)
raises('__repr__', lambda: repr(R()))

class E:
    def __eq__(self, other):
        return self == other
raises('__eq__', lambda: E() == E())

# Containers that hold themselves compare without end.
a = []; a.append(a)
b = []; b.append(b)
raises('list ==', lambda: a == b)
raises('list !=', lambda: a != b)
raises('list <', lambda: a < b)
raises('list in', lambda: a in [b])
raises('list.index', lambda: [b].index(a))
raises('list.count', lambda: [b].count(a))
d = {}; d[1] = d
e = {}; e[1] = e
raises('dict ==', lambda: d == e)
raises('dict in list', lambda: d in [e])
ends('repr of a list holding itself', lambda: repr([a]))
ends('str of a dict holding itself', lambda: str(d))
ends('format of a list holding itself', lambda: '{}'.format(a))
ends('% of a list holding itself', lambda: '%s' % (a,))

print('done')
