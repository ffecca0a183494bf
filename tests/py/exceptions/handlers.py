# except matching, else, finally on every way out, nested handlers and
# exception attributes.
def f(x):
    try:
        if x == 0:
            raise ValueError('zero')
        if x == 1:
            return 'one'
        r = 10 // (x - 2)
    except ValueError as e:
        return 'caught ' + str(e)
    except (KeyError, ZeroDivisionError) as e:
        return 'arith ' + ('zero' if isinstance(e, ZeroDivisionError) else 'key')
    else:
        return 'else ' + str(r)
    finally:
        print('finally', x)

for i in range(4):
    print(f(i))

for i in range(3):
    try:
        continue
    finally:
        print('cont', i)

try:
    try:
        raise KeyError('k')
    except KeyError:
        raise OSError(2, 'missing')
except OSError as e:
    print(e.errno, e.strerror, e.__context__.args)
