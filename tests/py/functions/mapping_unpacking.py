# A ** argument that is a mapping (keys() and __getitem__) but not a dict,
# with many keys.
class Mapping:
    def __init__(self, n):
        self.n = n

    def keys(self):
        return [chr(97 + i) for i in range(self.n)]

    def __getitem__(self, k):
        return ord(k) - 96

def f(**kw):
    return sorted(kw.items())

for n in (0, 1, 5, 40):
    items = f(**Mapping(n))
    print(n, len(items), items[:2], sum(v for k, v in items))

def g(a, b, **rest):
    return a, b, sorted(rest)

print(g(**Mapping(4)))
