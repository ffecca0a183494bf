# sys.path lives outside sys's constant globals: it can be read, appended to,
# replaced and deleted, and it decides whether sys.modules is consulted.
import sys

p = sys.path
print(p, p is sys.path)
sys.path.append('/extra')
print(sys.path)
sys.path = ['/only']
print(sys.path, p)
sys.path = ('', '/lib')
print(sys.path)

# A cached entry is used while sys.path is not empty ...
sys.modules['fakemod'] = 'from the cache'
sys.modules['errno'] = 'shadowed errno'
import fakemod
import errno
print(fakemod, errno)
# ... and ignored when it is: then only built-in modules are found.
sys.path = []
try:
    import fakemod
    print('cached module found')
except ImportError as e:
    print('ImportError:', e)
import errno
print(errno, errno.ENOENT)

# Deleted: reading it fails, imports see no path.
del sys.path
try:
    sys.path
except AttributeError:
    print('AttributeError after del')
import gc
print(gc)
try:
    import fakemod
except ImportError as e:
    print('ImportError:', e)
sys.path = ['']
import fakemod
print(fakemod)

# A path that is not a sequence of texts.
sys.path = 5
try:
    import missing_module
except TypeError:
    print('TypeError for a path that is not a list')
