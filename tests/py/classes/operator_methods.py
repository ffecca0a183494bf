# Special methods reached through the type slots, reflected operators,
# in-place fallbacks, hashing and the protocols native code uses.
class V:
    def __init__(self, x, y):
        self.x, self.y = x, y
    def __add__(self, o):
        if isinstance(o, V):
            return V(self.x + o.x, self.y + o.y)
        if isinstance(o, int):
            return V(self.x + o, self.y + o)
        return NotImplemented
    def __radd__(self, o):
        return V(self.x + o * 10, self.y + o * 10)
    def __mul__(self, k):
        return V(self.x * k, self.y * k)
    def __sub__(self, o):
        return V(self.x - o.x, self.y - o.y)
    def __neg__(self):
        return V(-self.x, -self.y)
    def __eq__(self, o):
        return isinstance(o, V) and self.x == o.x and self.y == o.y
    def __lt__(self, o):
        return (self.x, self.y) < (o.x, o.y)
    def __repr__(self):
        return 'V(' + str(self.x) + ', ' + str(self.y) + ')'
    def __bool__(self):
        return self.x != 0 or self.y != 0
    def __abs__(self):
        return self.x * self.x + self.y * self.y

a, b = V(1, 2), V(3, 4)
print(a + b, a + 1, 2 + a, a * 3, -a, a - b, abs(b))
print(a == V(1, 2), a != V(1, 2), a == b, a != b, a < b, b < a)
print(bool(V(0, 0)), bool(a), str(a), [a, b])
print(sorted([b, a, V(0, 9)]))
try:
    a + 'x'
except TypeError:
    print('TypeError add')
try:
    hash(a)
except TypeError:
    print('TypeError unhashable')

# += uses __add__ without __iadd__, __iadd__ when defined; *= uses __mul__
class Acc:
    def __init__(self):
        self.log = []
    def __add__(self, o):
        self.log.append('add')
        return self
    def __mul__(self, o):
        self.log.append('mul')
        return self
class IAcc(Acc):
    def __iadd__(self, o):
        self.log.append('iadd')
        return self
x = Acc(); x += 1; x *= 2
y = IAcc(); y += 1; y *= 2
print(x.log, y.log)

# hashable by identity without __eq__; __hash__ when given
class H:
    pass
h1, h2 = H(), H()
print(hash(h1) == hash(h1), h1 == h1, h1 == h2, len({h1, h2, h1}))
class K:
    def __init__(self, k): self.k = k
    def __hash__(self): return self.k * 7
    def __eq__(self, o): return self.k == o.k
print(hash(K(3)), len({K(1), K(1), K(2)}), K(4) in {K(4): 1})

# containers: len, getitem/setitem/delitem, contains, iteration protocols
class Box:
    def __init__(self):
        self.d = {}
    def __len__(self): return len(self.d)
    def __getitem__(self, k): return self.d[k]
    def __setitem__(self, k, v): self.d[k] = v
    def __delitem__(self, k): del self.d[k]
    def __contains__(self, k): return k in self.d
box = Box()
box['a'] = 1
box['b'] = 2
del box['a']
print(len(box), box['b'], 'b' in box, 'a' in box, 'a' not in box, bool(box))
try:
    box['zz']
except KeyError as e:
    print('KeyError', e.args[0])

class Seq:
    def __getitem__(self, i):
        if i >= 3:
            raise IndexError
        return i * i
print(list(Seq()), 4 in Seq(), 5 in Seq())

class Count:
    def __init__(self, n): self.n = n; self.i = 0
    def __iter__(self): return self
    def __next__(self):
        if self.i >= self.n:
            raise StopIteration
        self.i += 1
        return self.i
print(list(Count(4)), sum(Count(3)), [v * 2 for v in Count(2)])
it = iter(Count(2))
print(next(it), next(it))

# __call__ and callable()
class Adder:
    def __init__(self, n): self.n = n
    def __call__(self, v, scale=1): return (self.n + v) * scale
add5 = Adder(5)
print(add5(1), add5(1, scale=3), callable(add5), callable(H()), callable(Adder))
try:
    H()()
except TypeError:
    print('TypeError not callable')

# str falls back to repr; __str__ only for str
class R:
    def __repr__(self): return 'R!'
class S(R):
    def __str__(self): return 'S!'
print(R(), str(R()), repr(S()), str(S()), [S()])

# context manager
class Ctx:
    def __enter__(self):
        print('enter')
        return 'value'
    def __exit__(self, t, v, tb):
        print('exit', t.__name__ if t else None)
        return t is ValueError
with Ctx() as v:
    print('body', v)
with Ctx():
    raise ValueError('swallowed')
print('after')

# int and float conversions
class N:
    def __int__(self): return 42
    def __float__(self): return 2.5
print(int(N()), float(N()))
class BadInt:
    def __int__(self): return 'no'
try:
    int(BadInt())
except TypeError:
    print('TypeError __int__')

# __init__ must return None
class BadInit:
    def __init__(self): return 1
try:
    BadInit()
except TypeError:
    print('TypeError __init__')
