# Native operators, class methods and name arguments with instances of
# subclasses of native types.
class T(tuple): pass
class St(set): pass
class F(frozenset): pass
class L(list): pass
class I(int): pass
class Fl(float): pass
class S(str): pass
class B(bytes): pass
class D(dict): pass
class R(tuple):
    def __radd__(self, other):
        return 'R.__radd__'

def show(r):
    if isinstance(r, (set, frozenset)):
        return type(r).__name__ + ' ' + str(sorted(r))
    return type(r).__name__ + ' ' + repr(r)

cases = [
    ('(1,) + T((2,))', lambda: (1,) + T((2,))),
    ('T((1,)) + T((2,))', lambda: T((1,)) + T((2,))),
    ('(1,) + R((2,))', lambda: (1,) + R((2,))),
    ('(1,) < T((2,))', lambda: (1,) < T((2,))),
    ('{1} | St({2})', lambda: {1} | St({2})),
    ('St({1}) < St({1, 2})', lambda: St({1}) < St({1, 2})),
    ('{1} & F({1, 2})', lambda: {1} & F({1, 2})),
    ('frozenset({1}) | St({2})', lambda: frozenset({1}) | St({2})),
    ('St({1, 2}) - St({2})', lambda: St({1, 2}) - St({2})),
    ('L([1]) + L([2])', lambda: L([1]) + L([2])),
    ('[1] + L([2])', lambda: [1] + L([2])),
    ('[1] == L([1])', lambda: [1] == L([1])),
    ('[1] < L([2])', lambda: [1] < L([2])),
    ('[0] * I(2)', lambda: [0] * I(2)),
    ('1 + I(2)', lambda: 1 + I(2)),
    ('2 ** I(3)', lambda: 2 ** I(3)),
    ('1.5 + Fl(2)', lambda: 1.5 + Fl(2)),
    ("'a' + S('b')", lambda: 'a' + S('b')),
    ("b'a' + B(b'b')", lambda: b'a' + B(b'b')),
    ('{1: 2} == D({1: 2})', lambda: {1: 2} == D({1: 2})),
    ("'b' in S('abc')", lambda: 'b' in S('abc')),
    ('(1,) + L([2])', lambda: (1,) + L([2])),
]
for text, f in cases:
    try:
        print(text, '->', show(f()))
    except TypeError:
        print(text, '-> TypeError')

t = (1,)
t += T((2,))
print('t += T', show(t))

# dict.fromkeys through a subclass makes an instance of it, filled by
# subscription.
class Doubling(dict):
    def __setitem__(self, k, v):
        dict.__setitem__(self, k, v * 2)
d = D.fromkeys('ab', 1)
print(type(d).__name__, sorted(d.items()), len(d))
print(sorted(Doubling.fromkeys('xy', 3).items()))
print(type(dict.fromkeys('a')).__name__)

# int.from_bytes through bool or a subclass gives that class's value.
print(bool.from_bytes(b'\x00', 'big'), bool.from_bytes(b'\x02', 'big'))
print(type(I.from_bytes(b'\x01', 'little')).__name__, I.from_bytes(b'\x01\x00', 'little'))
print(int.from_bytes(b'\x01\x00', 'big'))

# A str subclass names attributes wherever a str does.
class O: pass
o = O()
setattr(o, S('x'), 5)
print(getattr(o, S('x')), hasattr(o, S('x')), getattr(o, S('y'), 'default'))
delattr(o, S('x'))
print(hasattr(o, 'x'))

# bool cannot be a base.
try:
    class C(bool): pass
    print('class C(bool) accepted')
except TypeError:
    print('class C(bool): TypeError')
try:
    type('C', (bool,), {})
    print('type(C, (bool,)) accepted')
except TypeError:
    print('type(C, (bool,)): TypeError')
