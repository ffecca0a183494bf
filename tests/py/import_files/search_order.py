# Where a name is looked for: modules of the main built-in table before any
# file, files on sys.path before the extensible built-ins, source before
# precompiled code, and sys.path as it is at each import.
import sys

# /lib/errno.py takes the place of the extensible built-in errno.
# (errno.ENOENT written out is folded by the parser to the built-in
# constant; reached through another name it is the file's value.)
import errno
e = errno
print(e.ENOENT, errno.__file__, errno is sys.modules['errno'])
print(errno.ENOENT, getattr(errno, 'ENOENT'))

# /sys.py and /lib/gc.py are never run: sys and gc are main-table modules.
import sys as sys2
import gc
print(sys2 is sys, gc.__name__, hasattr(gc, '__file__'), 'gc' in sys.modules, 'sys' in sys.modules)
import usys
print(usys is sys)

# both.py beside a garbage both.omb: the source is compiled, the .omb is
# never read.
import both
print(both.origin, both.__file__)

# Appending an entry reaches files in it; replacing the list with a new one
# changes the search from then on. A module cached in sys.modules is taken
# while sys.path is not empty.
try:
    import appended
except ImportError as e:
    print('ImportError:', e)
sys.path.append('/extra')
import appended
print(appended.where, appended.__file__)
sys.path = ['/other']
import appended as cached
print(cached is appended, cached.where)
del sys.modules['appended']
import appended
print(appended.where, appended.__file__)
try:
    import both as again
    print(again is both)
except ImportError as e:
    print('ImportError:', e)

# With an empty sys.path the cache is ignored and no file is searched: the
# built-in errno comes back although errno.py was imported.
sys.path = []
import errno as builtin_errno
print(builtin_errno.ENOENT, builtin_errno.EEXIST, hasattr(builtin_errno, '__file__'), builtin_errno is errno)
print(sys.modules['errno'] is errno)
try:
    import both
except ImportError as e:
    print('ImportError:', e)

# The start-up path again: errno.py is cached, and a relative entry finds
# files in the current directory.
sys.path = ['', '/', '/lib']
import errno as cached_errno
print(cached_errno is errno)

# The empty entry is the current directory: after chdir the same name finds
# the file there, under a relative __file__.
import os
os.chdir('/other')
del sys.modules['appended']
sys.path = ['']
import appended
print(appended.where, appended.__file__)
os.chdir('/extra')
del sys.modules['appended']
import appended
print(appended.where, appended.__file__)
