# A native method taken from its class accepts an instance of a subclass
# and works on its native part; other types are refused.
class L(list):
    pass

l = L([3, 1])
list.append(l, 2)
list.extend(l, [0])
print(sorted(l), len(l), list.index(l, 2))
try:
    list.append((1,), 2)
except TypeError:
    print('TypeError')

class D(dict):
    pass

d = D(a=1)
dict.update(d, b=2)
print(sorted(dict.items(d)), dict.get(d, 'b'))
