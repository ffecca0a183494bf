# Subclasses of native types: native code always works on the native object.
class Stack(list):
    def push(self, v):
        self.append(v)
        return self
    def peek(self):
        return self[-1]
s = Stack([5, 1])
s.push(3).push(2)
print(len(s), s[0], s[-1], s.peek(), s[1:3], 3 in s, 9 in s)
print(sorted(s), list(s), [v + 1 for v in s], sum(s), max(s), min(s))
s[0] = 10
del s[1]
print(s, isinstance(s, list), isinstance(s, Stack), type(s) is Stack, s == [10, 3, 2], [10, 3, 2] == s)
s += [7]
print(type(s) is Stack, s, s + [0], bool(Stack()), bool(s))
a, b, c, d = s
print(a, b, c, d, tuple(s), len(list(reversed(s))))
s.sort()
print(s, s.index(7), s.pop(), s)

# a native base built from the constructor arguments when __init__ does not
# call super().__init__()
class Tagged(list):
    def __init__(self, items, tag):
        self.tag = tag
try:
    Tagged([1, 2], 'x')
except TypeError:
    print('TypeError native init args')
class Named(list):
    def __init__(self, items, name='n'):
        super().__init__(items)
        self.name = name
n = Named((4, 5, 6), name='six')
print(n, n.name, len(n), n[2])
class Auto(list):
    def __init__(self, items):
        self.seen = len(items)
au = Auto([1, 2, 3])
print(au, au.seen)
class Early(list):
    def __init__(self):
        self.append(1)
try:
    Early()
except NotImplementedError:
    print('NotImplementedError before native init')

class Registry(dict):
    def register(self, k, v):
        self[k] = v
        return self
r = Registry(a=1)
r.register('b', 2)['c'] = 3
print(sorted(r.items()), len(r), r['b'], 'c' in r, r.get('zz', 0), sorted(r), sorted(r.keys()))
del r['a']
print(sorted(r.values()), isinstance(r, dict))
class Default(dict):
    def __getitem__(self, k):
        if k in self.keys():
            return super().__getitem__(k)
        return 'dflt'
dd = Default(x=1)
print(dd['x'], dd['y'])

class Int(int):
    def double(self):
        return self * 2
i = Int(21)
print(i.double(), i + 1, i == 21, int(i), hash(i) == hash(21))

class Pair(tuple):
    def first(self):
        return self[0]
p = Pair((8, 9))
print(p.first(), len(p), p[1], p, list(p))
x, y = p
print(x + y)

# several distinct native bases cannot share one instance
try:
    class Both(list, dict):
        pass
except TypeError:
    print('TypeError layout')

# user exceptions derive from a native exception
class AppError(ValueError):
    def __init__(self, msg, code):
        super().__init__(msg)
        self.code = code
try:
    raise AppError('broken', 7)
except ValueError as e:
    print(type(e).__name__, e.code, e.args, str(e), repr(e), isinstance(e, AppError))
class Plain(Exception):
    pass
try:
    raise Plain('a', 2)
except Exception as e:
    print(repr(e), e.args)
try:
    raise Plain
except Plain as e:
    print('bare', repr(e))
class Quiet(Exception):
    def __str__(self):
        return 'quiet!'
try:
    raise Quiet()
except Quiet as e:
    print(str(e))
raise AppError('uncaught', 1)
