# __import__'s arguments: types, levels, from-lists, and how a relative
# name is resolved against the importing module's __name__ and __path__.
import sys

print(__import__('sys') is sys, __import__('sys', None, None, ('path',), 0) is sys)

def show(*args):
    try:
        r = __import__(*args)
        print('->', r)
    except Exception as e:
        print(type(e).__name__, e.args)

# Bad arguments.
show()
show('sys', None, None, None, 0, 6)
show(5)
show(b'sys')
show('sys', None, None, None, -1)
show('')
show('x', 5, None, None, 1)
show('x', [], None, None, 1)
show('sys..x')
show('.sys')

# Relative names. The first component resolves (sys is built in), so the
# ImportError names how far the absolute name got.
show('gc', {'__name__': 'sys.sub'}, None, None, 1)            # sys.gc
show('gc', {'__name__': 'sys.a.b'}, None, None, 2)            # sys.gc
show('gc', {'__name__': 'sys.a.b', '__path__': 'd'}, None, None, 2)   # sys.a.gc
show('gc', {'__name__': 'sys', '__path__': 'd'}, None, None, 1)       # sys.gc
show('', {'__name__': 'sys.sub'}, None, ('x',), 1)           # sys itself
show('', {'__name__': 'sys.sub'}, None, None, 1)
show('gc', {'__name__': 'top'}, None, None, 1)                # no package
show('gc', {'__name__': 'a.b'}, None, None, 3)                # above the top
show('gc', {}, None, None, 1)
# None as globals: the current module's (here __main__, top level).
show('gc', None, None, None, 1)

# The statements compile to the same calls.
try:
    from . import anything
except ImportError as e:
    print('from . import:', e)
try:
    from ... import anything
except ImportError as e:
    print('from ... import:', e)
