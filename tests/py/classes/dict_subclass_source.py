# A dict subclass given where a dict is read: dict(), update, | and **.
class D(dict):
    pass

d = D(a=1, b=2)
print(sorted(dict(d).items()))
e = {'c': 3}
e.update(d)
print(sorted(e.items()))
print(sorted(({'z': 0} | d).items()))

def f(**kw):
    return sorted(kw.items())

print(f(**d))
