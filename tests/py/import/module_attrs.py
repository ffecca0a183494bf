# Attribute rules of modules with a run-time globals dict (__main__ here),
# module printing, __getattr__, and the builtins override.
import __main__, builtins

x = 1
print(__main__.x, __main__.__dict__ is globals())
__main__.y = 2
print(y)
del __main__.y
print('y' in globals())
try:
    del __main__.never_bound
except KeyError as e:
    print('KeyError', e)

print(__main__)
__main__.__file__ = 'prog.py'
print(__main__)
del __main__.__file__

# A module-level __getattr__ answers names the globals lack, with the name.
def __getattr__(name):
    if name[:4] == 'dyn_':
        return 'dynamic ' + name
    raise AttributeError(name)
print(__main__.dyn_value, __main__.x)
try:
    __main__.other
except AttributeError as e:
    print('AttributeError', e)
print(getattr(__main__, 'dyn_2', None), hasattr(__main__, 'nope'))
del __getattr__

# builtins.NAME = value overrides the built-in for later unqualified use.
real_print = print
log = []
def my_print(*args):
    log.append(args)
builtins.print = my_print
print('to the log', 1)
del builtins.print
print('logged:', log)
builtins.len = lambda o: 42
def count(seq):
    return len(seq)
# (builtins.len itself still reads the constant table.)
print(count([1, 2]), builtins.len([1]))
del builtins.len
print(count([1, 2]))
try:
    del builtins.never_overridden
except KeyError as e:
    print('KeyError', e)
# A new name in builtins is visible everywhere as a global.
builtins.extra_builtin = 'visible'
print(extra_builtin)
