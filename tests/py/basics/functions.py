# Calls with defaults, keywords, *args and **kwargs, and closures.
def f(a, b=2, *args, c=3, **kw):
    return (a, b, args, c, sorted(kw.items()))

print(f(1))
print(f(1, 5, 6, 7, c=8, z=9, y=10))
print(f(*range(3), **{'c': 1}))

def counter():
    n = 0
    def step():
        nonlocal n
        n += 1
        return n
    return step

c = counter()
c()
c()
print(c())

def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)

print([fib(i) for i in range(15)])
print(sum([x * x for x in range(10)]), list(map(lambda v: v * 2, [1, 2, 3])))
