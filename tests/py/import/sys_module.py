# The sys module's values and functions.
import sys

print(sys.version_info, sys.platform, sys.byteorder)
print(repr(sys.version[:7]), len([c for c in sys.version if c == ';']))
impl = sys.implementation
print(impl.name, impl._machine, impl._omb, hex(impl._omb))
v = impl.version
print(len(v), [type(x).__name__ for x in v], impl[0] == impl.name)
# The firmware version in sys.version is the one of the version tuple.
print((str(v[0]) + '.' + str(v[1]) + '.' + str(v[2])) in sys.version)
print(sys.maxsize, sys.maxsize + 1, type(sys.maxsize), sys.maxsize == 2 ** 31 - 1)
print(sys.argv, type(sys.argv), sys.path)
print(sys.modules is sys.modules, type(sys.modules))

# exit raises SystemExit with its argument or none.
for args in ((), (3,), ('bye',), (None,)):
    try:
        sys.exit(*args)
    except SystemExit as e:
        print('SystemExit', e.args)
try:
    sys.exit(1, 2)
except TypeError:
    print('TypeError: exit takes at most one argument')
