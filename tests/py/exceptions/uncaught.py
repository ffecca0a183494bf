# An uncaught exception prints its traceback, outermost call first, and the
# program ends with status 1.
def inner(n):
    if n == 0:
        raise ValueError('bottom')
    return inner(n - 1)

print('start')
inner(2)
print('not reached')
