# eval() and exec() of source texts and code objects: which dicts they read
# and write, what they return, and that the caller's dicts come back.
here = globals()
x = 'module x'

# eval of source: (source, globals, locals) -> value
cases = [
    ('1+1', None, None),
    ('x', None, None),
    ('x', {'x': 'g'}, None),
    ('x', {'x': 'g'}, {'x': 'l'}),
    ('x', None, {'x': 'l only'}),
    ('a * b', {'a': 3}, {'b': 4}),
    ('len(s)', {'s': [1, 2, 3]}, None),
    (b'2 ** 10', None, None),
    (bytearray(b'7 // 2'), {}, None),
    ('[i * i for i in range(4)]', {}, None),
    (' \t 6 * 7 ', {}, None),  # leading blanks before an expression are no indentation
]
for src, g, l in cases:
    print(repr(src), eval(src, g, l))

# exec writes into the locals it is given, which default to the globals
g = {}
print(exec('x = 1\ny = x + 1', g), x, g['x'], g['y'])
g, l = {'base': 10}, {}
exec('v = base + 1', g, l)
print(sorted(l.items()), 'v' in g)
exec('x2 = 5')
print(x2)
del x2

# only exact dicts (or None) name the dicts
class D(dict):
    pass
for g, l in [([], None), (None, []), ((), {}), (D(), None), ({}, 'text')]:
    try:
        eval('1', g, l)
        print('accepted', type(g).__name__, type(l).__name__)
    except TypeError as e:
        print('TypeError', type(g).__name__, type(l).__name__, e.args)
for bad in (None, 12, ['1']):
    try:
        exec(bad)
    except TypeError:
        print('TypeError source', type(bad).__name__)

# code objects from compile(): each mode, run by eval and exec
c = compile('y = 7\nz = y + 1', 'f.py', 'exec')
d = {}
print(type(c).__name__, exec(c, d), d['y'], d['z'])
e = compile('6 * 7', 'e.py', 'eval')
print(eval(e), eval(e, {}), exec(e))
s = compile('40 + 2', 's.py', 'single')
print(eval(s))
for mode in ('Exec', 'exec ', '', 'file'):
    try:
        compile('1', 'f', mode)
    except ValueError as err:
        print('ValueError', repr(mode), err)
print(compile('1', 'f', 'eval', 0, False, -1) is not None)
for bad in (b'1', 1):
    try:
        compile(bad, 'f', 'exec')
    except TypeError:
        print('TypeError compile', type(bad).__name__)

# a code object keeps no dicts from one run to the next: functions it
# defines see the globals of the run that defined them
defs = compile('k = 1\ndef get():\n    return k\n', 'defs.py', 'exec')
d1, d2 = {}, {}
exec(defs, d1)
exec(defs, d2)
d2['k'] = 2
print(d1['get'](), d2['get'](), d1['get'] is d2['get'])

# an exception leaving the code restores the caller's globals and locals
raising = compile('q = 1\nraise ValueError("from code")', 'bad.py', 'exec')
for run in (lambda: exec(raising, g1), lambda: exec(raising, g1, l1), lambda: eval('1/0', g1),
            lambda: exec('q = 2\nundefined_name', g1, l1)):
    g1, l1 = {}, {}
    try:
        run()
    except Exception as err:
        print(type(err).__name__, g1.get('q'), l1.get('q'))
    print(globals() is here, locals() is here, 'q' in here)

def inner():
    try:
        exec(raising, {})
    except ValueError:
        pass
    return globals() is here
print('function', inner())

# nested exec inside a function: the inner exec's locals default to the
# outer exec's dict, not to the module's
def nested():
    d = {}
    exec("exec('y = 2')\nw = y + 1\nfrom_eval = eval('w * 10')", None, d)
    return sorted(d.items())
print(nested(), 'w' in here, 'y' in here)
