# Built-in modules: the main and extensible tables, usys, printing, the
# constant globals of a built-in module and what a store on one does.
import sys, gc, builtins, ombrel, __future__, collections, errno, __main__
import usys

for m in (sys, gc, builtins, ombrel, __future__, collections, errno, __main__):
    print(m, m.__name__)
print(usys is sys, type(sys))

# Built-in modules are found through the tables, never cached.
print('sys' in sys.modules, 'errno' in sys.modules, len(sys.modules))

# __dict__ of a built-in module is its constant globals dict.
d = gc.__dict__
print(type(d), d['collect'] is gc.collect, d['__name__'])
print(sorted(k for k in collections.__dict__))
print(__future__.annotations, ombrel.const(7), ombrel.const('x'))

# Stores and deletes on a constant module (other than builtins) are refused.
for action in ('set', 'del'):
    try:
        if action == 'set':
            gc.extra = 1
        else:
            del errno.errorcode
        print(action, 'allowed')
    except AttributeError as e:
        print(action, 'AttributeError')
print(len(errno.errorcode) > 0, hasattr(gc, 'extra'))

# Dotted names through a module that is not a package.
for name in ('sys.path', 'gc.collect', 'nosuch', 'nosuch.sub'):
    try:
        __import__(name)
        print(name, 'imported')
    except ImportError as e:
        print(name, 'ImportError:', e)

# A missing attribute of a built-in module.
try:
    sys.nonexistent
except AttributeError as e:
    print('AttributeError:', e)

# io is an extensible built-in; the standard streams are sys's.
import io
print(io, io.StringIO('abc').read())
print(type(sys.stdout) is type(sys.stderr), sys.stdout is not sys.stdin)
sys.stdout.write('written to sys.stdout\n')
