# The import statements go through builtins.__import__ when it is
# overridden, with (name, globals, locals, fromlist, level); IMPORT_FROM and
# import * then act on whatever it returned.
import builtins

class Fake:
    value = 'fake value'
    def method(self):
        return 'bound to ' + type(self).__name__
    __name__ = 'fake'

calls = []
def hook(name, globs, locs, fromlist, level):
    calls.append((name, globs is globals(), locs, fromlist, level))
    return fake

fake = Fake()
Fake.beta = fake
builtins.__import__ = hook
import alpha.beta
import alpha.beta as ab
from gamma import value, method
from .delta import value as v2
from ... import value as v3
from .. import value as v4
from ..eps import value as v5
del builtins.__import__
for c in calls:
    print(c)
print(alpha is fake, ab is fake, value, method(), v2, v3, v4, v5)

# from M import missing: ImportError naming the name (M has no __path__).
try:
    from sys import no_such_name
except ImportError as e:
    print('ImportError:', e)

# import * takes every public global, never names starting with '_'.
__name__saved = __name__
from errno import *
print(ENOENT, EEXIST, errorcode[ENOENT], __name__ == __name__saved)
from collections import *
print(deque, OrderedDict)

def inner():
    from sys import version_info
    return version_info
print(inner())
