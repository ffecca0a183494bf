# property, classmethod, staticmethod, descriptors, __set_name__, super().
class Temp:
    def __init__(self):
        self._c = 0
    @property
    def c(self):
        return self._c
    @c.setter
    def c(self, v):
        if v < -273:
            raise ValueError('too cold')
        self._c = v
    @c.deleter
    def c(self):
        self._c = None
    @property
    def f(self):
        return self._c * 9 // 5 + 32
t = Temp()
t.c = 100
print(t.c, t.f)
try:
    t.c = -300
except ValueError as e:
    print('ValueError', e)
try:
    t.f = 1
except AttributeError:
    print('AttributeError read-only')
del t.c
print(t.c)
print(type(Temp.c) is property)

class Tools:
    count = 0
    @staticmethod
    def twice(v):
        return v * 2
    @classmethod
    def make(cls, n):
        cls.count += n
        return cls
print(Tools.twice(4), Tools().twice(5), Tools.make(2) is Tools, Tools().make(3).count)
class SubTools(Tools):
    pass
print(SubTools.make(1) is SubTools, SubTools.count, Tools.count)

# descriptors with __get__/__set__ and __set_name__
class Field:
    def __set_name__(self, owner, name):
        self.name = '_' + name
        print('set_name', owner.__name__, name)
    def __get__(self, obj, objtype=None):
        return getattr(obj, self.name, 'unset')
    def __set__(self, obj, value):
        setattr(obj, self.name, value * 10)
class Rec:
    a = Field()
    b = Field()
r = Rec()
r.a = 4
print(r.a, r.b)

# __setattr__ and __delattr__ on the class
class Logged:
    def __setattr__(self, name, value):
        print('set', name, value)
        object.__setattr__(self, name, value)
    def __delattr__(self, name):
        print('del', name)
        object.__delattr__(self, name)
lg = Logged()
lg.q = 5
print(lg.q)
del lg.q
print(hasattr(lg, 'q'))

# adding a property to a class that already has subclasses
class Base0:
    pass
class Derived0(Base0):
    pass
try:
    Base0.p = property(lambda self: 1)
except AttributeError:
    print('AttributeError subclassed')
class Lone:
    pass
Lone.p = property(lambda self: 'late')
print(Lone().p)

# super(): chains, explicit form, classmethods, object.__init__
class A:
    def __init__(self):
        self.trail = ['A']
    def who(self):
        return 'A'
    @classmethod
    def kind(cls):
        return 'kind of ' + cls.__name__
class B(A):
    def __init__(self):
        super().__init__()
        self.trail.append('B')
    def who(self):
        return 'B>' + super().who()
    @classmethod
    def kind(cls):
        return 'B ' + super().kind()
class C(B):
    def who(self):
        return 'C>' + super(C, self).who()
c = C()
print(c.trail, c.who(), C.kind())
class Plain:
    def __init__(self):
        super().__init__()
        print('plain init')
Plain()
s = super(B, c)
print(s.who(), repr(s)[:8] == '<super: ')
try:
    super(B, 5)
except TypeError:
    print('TypeError super')
try:
    super(C, c).nothing
except AttributeError:
    print('AttributeError super')

# __new__
class Single:
    _inst = None
    def __new__(cls, *args):
        if cls._inst is None:
            cls._inst = super().__new__(cls)
        return cls._inst
    def __init__(self, v):
        self.v = v
s1 = Single(1)
s2 = Single(2)
print(s1 is s2, s1.v)
class Other:
    def __new__(cls):
        return 42
    def __init__(self):
        print('not called')
print(Other())

# isinstance and issubclass
print(isinstance(c, (int, A)), isinstance(c, C), isinstance(A(), C), isinstance(c, object))
print(issubclass(C, A), issubclass(A, C), issubclass(C, (str, B)), issubclass(bool, int))
try:
    issubclass(c, A)
except TypeError:
    print('TypeError issubclass arg 1')
try:
    isinstance(c, 3)
except TypeError:
    print('TypeError isinstance arg 2')
