# Call argument forms: a * argument after keyword arguments, and the order
# in which the arguments are evaluated (positionals, starred included,
# before keywords).
def f(*a, **k):
    return a, k

def p(x):
    print('evaluated', x)
    return [x]

print(f(k=1, *[2, 3]))
print(f(1, k=1, *[2, 3], j=2, *[4]))
print(f(k=p(1), *p(2)))
a, k = f(p(0), k=p(1), *p(2), j=p(3), *p(4), **{'m': 5})
print(a, sorted(k.items()))

class C:
    def m(self, *a, **k):
        return a, k
print(C().m(k=1, *[2]))

# Forms that are not Python.
sources = [
    'f(k=1, 2)',
    'f(**k, *a)',
    'f(**k, a)',
    'f(x for x in a, 1)',
    'f(1, x for x in a)',
    '[x, y]: int = 1',
    '(x, y): int = 1',
    'x, y: int = 1',
    '[x]: int',
    'def g(*): pass',
    'def g(*, **kw): pass',
    'lambda *: 0',
    '0b1_',
    '1_',
    '1__0',
    '1_.5',
    '1e_5',
    '0x_',
]
for src in sources:
    try:
        compile(src, 'src', 'exec')
        print('compiled', repr(src))
    except SyntaxError:
        print('SyntaxError', repr(src))

# Forms that are.
env = {'f': f, 'a': [1], 'k': {}, 'x': C(), 'y': 0}
for src in ['f(x for x in a)', 'f((x for x in a), 1)', '(y): int = 1', 'x.attr: int = 2', 'z: int',
            'def g(*, b): return b', 'h = lambda *, b: b', 'n = 0x_1f + 0b_1 + 1_000 + int(1.5_0 * 2) + int(1e0_3)']:
    exec(src, env)
    print('ran', repr(src))
print(env['n'], env['x'].attr)
