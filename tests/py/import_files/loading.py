# Loading modules from files: a module that raises is not cached and runs
# again on the next import, a syntax error is an import failure like any
# other, a garbage precompiled file fails cleanly, and a package path longer
# than the import path buffer raises RuntimeError.
import sys

def attempt(name):
    try:
        m = __import__(name)
        return 'loaded ' + m.__name__
    except Exception as e:
        return type(e).__name__ + (' in sys.modules' if name in sys.modules else ' not in sys.modules')

print(attempt('failing'))
print(attempt('failing'))
print(attempt('failing'), sys.modules['state'].runs)
print(attempt('broken'), attempt('broken'))
# only.omb alone, not a valid precompiled file: it fails (the exception's
# kind depends on the loader) and leaves nothing cached.
for i in range(2):
    try:
        import only
        print('only.omb loaded')
    except Exception:
        print('only.omb fails', 'only' in sys.modules)

# Package levels: deep (4 bytes), deep/k*50 (55 bytes) and its module near.py
# fit; deep/k*50/m*40 with /__init__.py (108 bytes) does not.
k = 'k' * 50
m = 'm' * 40
print(attempt('deep.' + k + '.near'))
near = sys.modules['deep.' + k + '.near']
print(near.level, len(near.__file__), near.__file__ == 'deep/' + k + '/near.py')
print(sys.modules['deep.' + k].__path__ == 'deep/' + k)
try:
    __import__('deep.' + k + '.' + m)
except RuntimeError:
    print('RuntimeError for a path over the buffer')
print(('deep.' + k + '.' + m) in sys.modules, ('deep.' + k) in sys.modules)
# The same path limit applies to a sys.path entry.
sys.path.append('/' + 'x' * 100)
try:
    import not_anywhere
except RuntimeError:
    print('RuntimeError for a long sys.path entry')
