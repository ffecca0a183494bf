# Attribute and method lookups repeated at the same place in the code keep
# answering correctly while the classes, bases and instances behind them
# change: each probe below runs through one call site (so any remembered
# lookup is reused) before and after a mutation.
class Base:
    kind = 'base'

    def who(self):
        return 'Base.who'

    def area(self):
        return 1


class Child(Base):
    def area(self):
        return 2


def who(o):
    return o.who()


def kind(o):
    return o.kind


def area(o):
    return o.area()


def bound(o):
    return o.who


def get_x(o):
    return o.x


def set_x(o, v):
    o.x = v


b = Base()
c = Child()
log = []
for step in range(3):
    log.append((who(b), who(c), kind(c), area(b), area(c)))
print(log)

# A method replaced on the class, then on a base, then added on the subclass.
Base.who = lambda self: 'new Base.who'
print(who(b), who(c))
Child.who = lambda self: 'Child.who'
print(who(b), who(c), bound(c)())
del Child.who
print(who(c))
# A class attribute changed, shadowed in the subclass, then removed there.
Base.kind = 'changed'
print(kind(b), kind(c))
Child.kind = 'child'
print(kind(b), kind(c))
del Child.kind
print(kind(c))

# An instance attribute shadowing a method, then removed again.
c.area = lambda: 'instance area'
print(area(c), area(b))
del c.area
print(area(c))

# Instance members: same call site over instances whose members differ in
# order and number, a member deleted, a store after the delete.
class P:
    pass


ps = []
for i in range(4):
    p = P()
    if i % 2:
        p.y = i
    p.x = i
    ps.append(p)
print([get_x(p) for p in ps])
for p in ps:
    set_x(p, get_x(p) * 10)
print([get_x(p) for p in ps])
del ps[1].x
try:
    get_x(ps[1])
except AttributeError:
    print('no x')
set_x(ps[1], 'back')
print([get_x(p) for p in ps])
for n in range(30):
    setattr(ps[0], 'extra%d' % n, n)   # the members table grows
print(get_x(ps[0]), ps[0].extra29)

# A store on an instance whose class later gets a property of that name:
# the property wins for loads and its setter sees the stores.
class Q:
    pass


q = Q()
set_x(q, 1)
print(get_x(q))
del q.x


class R:
    def __init__(self):
        self.seen = []

    @property
    def x(self):
        return 'prop'

    @x.setter
    def x(self, v):
        self.seen.append(v)


r = R()
for v in range(3):
    set_x(r, v)
print(get_x(r), r.seen)

# A class whose dictionary is changed through the dict given to type(): the
# class keeps that dict as its own (CPython copies it), so the change shows.
ns = {'who': lambda self: 'from ns'}
T = type('T', (), ns)
t = T()
print(who(t))
ns['who'] = lambda self: 'ns changed'
print(who(t))

# The same call site over unrelated classes, and over native objects.
class U:
    def who(self):
        return 'U.who'


print([who(o) for o in (b, c, t, U(), b)])


def upper(s):
    return s.upper()


print([upper(s) for s in ('a', 'b' * 3, 'cd')])


def append(xs, v):
    xs.append(v)
    return xs


print(append([1], 2), append([], 'x'))

# A method found deeper in the chain when a class in between gains it.
class A1:
    def f(self):
        return 'A1'


class A2(A1):
    pass


class A3(A2):
    pass


def f(o):
    return o.f()


a3 = A3()
print(f(a3), f(a3))
A2.f = lambda self: 'A2'
print(f(a3))
A3.f = lambda self: 'A3'
print(f(a3))
del A2.f
del A3.f
print(f(a3))

# Stores into instances of classes that honour properties: a plain member
# stored through one site until the class, or its base, gains a property or
# a __setattr__. (Only the stores are printed while a property shadows
# the member: this system reads the member first.)
class S0:
    @property
    def fixed(self):
        return 'fixed'


class S1(S0):
    pass


def set_y(o, v):
    o.y = v


def get_y(o):
    return o.y


s1 = S1()
for v in range(3):
    set_y(s1, v)
print(get_y(s1))
seen = []
S0.y = property(lambda self: 'S0 prop', lambda self, v: seen.append(('S0', v)))
set_y(s1, 10)
print(seen)
S1.y = property(lambda self: 'S1 prop', lambda self, v: seen.append(('S1', v)))
set_y(s1, 11)
print(seen)
del S1.y
del S0.y
set_y(s1, 12)
print(get_y(s1))
S1.__setattr__ = lambda self, name, v: seen.append(('setattr', name, v))
set_y(s1, 13)
print(get_y(s1), seen[-1])
