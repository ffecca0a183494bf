# Exceptions in ordinary loops: a small exception hierarchy with
# attributes, try/except/else/finally, re-raising and chaining, context
# managers whose exit sees the error, and next() on an exhausted iterator.
class AppError(Exception):
    def __init__(self, code, where):
        super().__init__(code)
        self.code = code
        self.where = where


class Retry(AppError):
    pass


class Guard:
    def __init__(self, log):
        self.log = log

    def __enter__(self):
        return self

    def __exit__(self, kind, value, tb):
        if kind is Retry:
            self.log[0] += value.code
            return True
        if isinstance(value, AppError):
            self.log[0] += 1
            return True
        return False


def step(i):
    if i % 7 == 0:
        raise Retry(i % 13, 'step')
    if i % 11 == 0:
        raise AppError(i % 17, 'step')
    return i & 31


def checked(i):
    try:
        v = step(i)
    except Retry as e:
        return e.code
    except AppError as e:
        try:
            raise ValueError(e.where) from e
        except ValueError as chained:
            return len(chained.args[0]) + chained.__cause__.code
    else:
        return v
    finally:
        i += 1


def run(n):
    acc = 0
    log = [0]
    empty = iter(())
    for i in range(n):
        acc += checked(i)
        with Guard(log):
            acc += step(i)
        try:
            try:
                raise KeyError(i)
            except KeyError:
                raise IndexError(i & 3)
        except IndexError as e:
            acc += e.args[0]
        try:
            acc += next(empty)
        except StopIteration:
            acc += 5
        acc &= 0xFFFFFF
    return acc, log[0]


print('errors', run(150000))
