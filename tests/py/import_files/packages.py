# Packages on the drive: relative imports inside a package's __init__, one
# dot from a package (its own submodule) and from a plain module (a sibling),
# a namespace package, and the __file__ and __path__ each module gets.
import sys

import pkg
print(pkg.c.val, pkg.val, pkg.c is sys.modules['pkg.c'])
print(pkg.__path__, pkg.__file__, pkg.c.__file__)
import pkg.c
print(pkg.c is sys.modules['pkg.c'])

# Inside the package a.b one dot names a.b itself: a.b.c, not a.c.
import a.b
print(a.b.c.where, 'a.b.c' in sys.modules, 'a.c' in sys.modules)
print(a.__path__, a.b.__path__, a.b.c.__file__)

# From the plain module q.b one dot names the package q: q.c.
import q.b
print(q.b.c.where, q.c is q.b.c, 'q.b.c' in sys.modules)
print(q.b.__file__, hasattr(q.b, '__path__'))

# From a top-level plain module there is no package to be relative to.
try:
    import top
except ImportError as e:
    print('ImportError', 'top' in sys.modules)

# A directory without __init__: an empty module whose __path__ is the
# directory; its files are its submodules.
import nsp
print(nsp.__path__, hasattr(nsp, '__file__'), hasattr(nsp, 'mod'))
import nsp.mod
print(nsp.mod.__name__, nsp.mod.__file__, nsp.mod is sys.modules['nsp.mod'])
from nsp import mod
print(mod is nsp.mod)

# Found through '/lib': the entry is part of every path.
import lpkg, plain
print(lpkg.inner_name, lpkg.__path__, lpkg.__file__, lpkg.inner.__file__)
print(plain.__file__, plain.x, plain)

# Missing submodules name the full dotted name.
for name in ('pkg.nothing', 'nsp.nothing', 'plain.sub', 'nothing.at.all'):
    try:
        __import__(name)
    except ImportError as e:
        print(name, 'ImportError:', e)
