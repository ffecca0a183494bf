# An async with tells the exception that ends its block from a return or a
# jump in progress whatever the program binds to the builtins' names.
BaseException = KeyError


class Ctx:
    def __init__(self, swallow):
        self.swallow = swallow

    async def __aenter__(self):
        return self

    async def __aexit__(self, t, v, tb):
        print('exit', t.__name__ if t else None, v)
        return self.swallow


async def body():
    async with Ctx(True):
        raise ValueError('swallowed')
    for i in range(3):
        async with Ctx(False):
            if i == 1:
                break
    try:
        async with Ctx(False):
            raise IndexError('passed on')
    except IndexError as e:
        print('caught', e)
    async with Ctx(False):
        return 'returned'


def run(coro):
    try:
        coro.send(None)
    except StopIteration as e:
        return e.value


print(run(body()))
