# Class bodies, super() and __class__, with blocks on every exit path, and
# the async forms (await, async with and async for, with break, continue and
# return through them) driven by send().
class A:
    x = 1
    ys = [x for x in range(3)]
    def __init__(self, v):
        self.v = v
    def get(self):
        return self.v
class B(A):
    def get(self):
        return super().get() * 2
    def cls(self):
        return __class__.__name__
print(B(21).get(), B(1).cls(), A.ys, A.x)
class Ctx:
    def __init__(self, name, log):
        self.name = name
        self.log = log
    def __enter__(self):
        self.log.append("enter " + self.name)
        return self
    def __exit__(self, t, v, tb):
        self.log.append("exit " + self.name + " " + str(t is not None))
        return self.name == "swallow"
log = []
with Ctx("a", log) as a, Ctx("b", log):
    log.append("body")
with Ctx("swallow", log):
    raise ValueError
def ret():
    with Ctx("r", log):
        return 5
print(ret())
for i in range(3):
    with Ctx(str(i), log):
        if i == 1:
            break
print(log)
class Aw:
    def __await__(self):
        yield "suspended"
        return 10
class ACtx:
    async def __aenter__(self):
        log.append("aenter")
        return self
    async def __aexit__(self, t, v, tb):
        log.append("aexit " + str(t is not None))
        return t is KeyError
class AIt:
    def __init__(self):
        self.n = 0
    def __aiter__(self):
        return self
    async def __anext__(self):
        self.n += 1
        if self.n > 3:
            raise StopAsyncIteration
        return self.n
async def co():
    log.clear()
    r = await Aw()
    async with ACtx() as c:
        log.append("abody")
    async with ACtx():
        raise KeyError
    out = []
    async for v in AIt():
        if v == 3:
            break
        out.append(v)
    else:
        out.append("no")
    async for v in AIt():
        out.append(v)
    else:
        out.append("else")
    for i in range(2):
        async with ACtx():
            if i == 0:
                continue
            break
    async def inner():
        async with ACtx():
            return 7
    return r, out, await inner()
c = co()
print(c.send(None))
try:
    c.send(None)
except StopIteration as e:
    print(e.value)
print(log)
# Starred bases: the class builder's two leading arguments count as positions.
bases = [A]
class C(*bases, **{}):
    pass
print(C(3).get())
