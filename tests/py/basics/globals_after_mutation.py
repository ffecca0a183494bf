# Global and built-in name lookups repeated at the same place in the code
# stay right while the module's globals change under them: a global
# rebound, deleted and rebound through globals(), a built-in shadowed by a
# global and uncovered again, and a function run against another module's
# globals.
def probe_len():
    return len('abc')


def probe_g():
    try:
        return g
    except NameError:
        return 'unbound'


print(probe_len(), probe_g())
g = 1
print(probe_g())
g = 2
print(probe_g())
globals()['g'] = 3
print(probe_g())
del g
print(probe_g())
globals()['g'] = 4
print(probe_g())


def len(x):
    return 'shadowed'


print(probe_len())
del len
print(probe_len())
globals()['len'] = lambda x: 'via globals()'
print(probe_len())
del globals()['len']
print(probe_len())

# Many new globals make the table grow and move every slot.
for i in range(40):
    globals()['filler%d' % i] = i
print(probe_g(), probe_len(), filler39)

# The same code run with other globals: exec with a dict of its own.
src = 'def h():\n    return g\nr1 = h()\ng = 5\nr2 = h()\n'
env = {'g': 'env g'}
exec(src, env)
print(env['r1'], env['r2'], probe_g())

# A built-in overridden through the builtins module and put back, and a
# name that only the builtins module gains later.
import builtins

original = builtins.len
builtins.len = lambda x: 'override'
print(probe_len())
builtins.len = original
print(probe_len())


def probe_late():
    try:
        return late_name
    except NameError:
        return 'not yet'


print(probe_late())
builtins.late_name = 'late'
print(probe_late())
