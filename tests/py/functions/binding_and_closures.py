# Argument binding as a table of calls, and a variable captured three
# functions down.
def f(a, b=2, *args, c, d=4, **kw):
    return a, b, args, c, d, sorted(kw.items())

calls = [
    lambda: f(1, c=3),
    lambda: f(1, 5, 6, 7, c=3, e=8),
    lambda: f(c=3, a=1, b=9, d=0),
    lambda: f(*[1, 2, 3], **{'c': 4, 'z': 5}),
    lambda: f(1),
    lambda: f(1, 2, c=3, a=4),
    lambda: f(),
]
for call in calls:
    try:
        print(call())
    except TypeError:
        print('TypeError')

def outer():
    x = 1
    def middle():
        def inner():
            def innermost():
                nonlocal x
                x += 1
                return x
            return innermost
        return inner
    return middle, lambda: x

middle, peek = outer()
step = middle()()
step()
step()
print(step(), peek())
