# Exceptions: raise and catch in a loop, lookups that fail, finally blocks
# and handlers in called functions.
def parse(v):
    if v % 3 == 0:
        raise ValueError('three')
    if v % 5 == 0:
        raise KeyError(v)
    return v


def guarded(v):
    try:
        return parse(v)
    except ValueError:
        return -1
    finally:
        pass


def work(n):
    acc = 0
    table = {i: i for i in range(0, 1000, 2)}
    for i in range(n):
        try:
            acc = (acc + guarded(i)) & 0xFFFFFF
        except KeyError:
            acc += 7
        try:
            acc += table[i % 1000]
        except KeyError:
            acc -= 1
        try:
            acc += 10 // (i % 11)
        except ZeroDivisionError:
            acc += 3
    return acc


print('exceptions', work(900000))
