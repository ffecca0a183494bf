# Methods, class and instance attributes, inheritance and depth-first lookup.
class Counter:
    step = 1
    def __init__(self, start=0):
        self.n = start
    def bump(self, by=None):
        self.n += self.step if by is None else by
        return self

c = Counter(5)
c.bump().bump(10)
print(c.n, Counter.step, c.step)
c.step = 3
c.bump()
print(c.n, Counter.step, sorted(c.__dict__.items()))
Counter.step = 7
print(Counter(0).bump().n)
m = c.bump
m()
print(c.n)
print(Counter.bump(Counter(1)).n)

# diamond: depth-first, left to right (A is reached through B before C)
class A:
    def f(self): return 'A.f'
    def g(self): return 'A.g'
class B(A):
    def f(self): return 'B.f'
class C(A):
    def f(self): return 'C.f'
    def g(self): return 'C.g'
    def h(self): return 'C.h'
class D(B, C):
    pass
d = D()
print(d.f(), d.g(), d.h())
print(D.__bases__ == (B, C), A.__bases__ == (object,), object.__bases__)
print(D.__name__, type(d) is D, d.__class__ is D)

# __getattr__ is the last resort
class G:
    a = 1
    def __getattr__(self, name):
        return 'dyn_' + name
g = G()
g.b = 2
print(g.a, g.b, g.zzz)

# attribute errors
try:
    A().nope
except AttributeError:
    print('AttributeError instance')
try:
    A.nope
except AttributeError:
    print('AttributeError class')
del g.b
print(g.b)
try:
    del c.missing
except AttributeError:
    print('AttributeError delete')

# type(name, bases, dict), type(x), wrong arity
T = type('T', (A,), {'k': 4, 'f': lambda self: 'T.f'})
t = T()
print(T.__name__, t.k, t.f(), t.g(), isinstance(t, A))
E = type('E', (), {})
print(type(E()) is E, type(3) is int, type(E) is type)
try:
    type('X', (), {}, 1)
except TypeError:
    print('TypeError type arity')
try:
    type('X', (5,), {})
except TypeError:
    print('TypeError base')

# class-level attributes, methods assigned later, default repr
class P:
    pass
P.v = 10
P.get = lambda self: self.v * 2
p = P()
print(p.get(), 'object at' in repr(p))
del P.v
try:
    p.get()
except AttributeError:
    print('AttributeError after del')

# a class body that raises leaves the module namespace current
try:
    class Bad:
        y = 1
        raise ValueError('body')
except ValueError as e:
    print('caught', e)
x = 1
print(x, globals()['x'])
try:
    class M(metaclass=type):
        pass
except TypeError:
    print('TypeError metaclass')
