# A memoryview of a bytearray or array stays on the object's current items
# when the object grows and its items move: stores through the view reach
# the object, and stores to the object show in the view (also for slices of
# views and views of views).
from array import array

b = bytearray(b'abc')
m = memoryview(b)
b.extend(b'x' * 1000)
m[0] = 65
print(b[:3], len(b), len(m), bytes(m))
b[1] = 66
print(bytes(m))

v = m[1:]
b.extend(b'y' * 5000)
v[0] = 67
m[2] = 68
print(b[:4], bytes(v))

mm = memoryview(m)
b.extend(bytes(3000))
mm[0] = 69
print(b[:1], bytes(m[:1]))

def appended():
    a = bytearray(2)
    w = memoryview(a)
    for i in range(100):
        a.append(i)
    w[1] = 9
    return a[:3], bytes(w)
print(appended())

h = array('h', [1, 2])
hv = memoryview(h)
h.extend(range(500))
hv[1] = -7
print(h[:3], hv[0], len(hv))

# A view that reaches past a length that shrank keeps the bytes it sees.
s = bytearray(b'abcdef')
sv = memoryview(s)
s[2:] = b""
s.extend(b'Z' * 2000)
print(bytes(sv[:2]), len(sv))
