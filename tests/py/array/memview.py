# memoryview: sharing, read-only views, slices as views, views of views
# keeping their offset, cast, hex.
from array import array

def show(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__)

m = memoryview(b"abc")[1:]
print(len(m), bytes(m), m[0], list(m))
def store():
    m[0] = 65
show(store)
def store_slice():
    m[0:1] = b"Z"
show(store_slice)
show(lambda: memoryview(5))

ba = bytearray(b"0123456789")
v = memoryview(ba)
v[0] = 65
print(ba)
w = v[2:8]
ww = w[1:3]          # offset 3 in ba
ww[0] = 66
ww[1:2] = b"C"
print(ba, bytes(ww), len(ww))
www = memoryview(ww)  # a view of a view keeps the offset
print(bytes(www), www[0])
def other_length():
    ww[0:2] = b"xyz"
show(other_length)
print(len(memoryview(bytearray(4)).cast("h")))
c = memoryview(bytearray(b"\x01\x00\x02\x00\x03\x00")).cast("h")
print(list(c), c[2])
c[1] = -1
print(bytes(c))
print(list(c[1:].cast("B")))
show(lambda: memoryview(bytearray(3)).cast("h"))
show(lambda: memoryview(bytearray(4)).cast("x"))
print(list(memoryview(array("i", [1, -2]))))
ar = array("h", [10, 20, 30])
av = memoryview(ar)
av[1] = 21
print(ar, av[1:][0])
print(memoryview(b"\x00\xffA").hex(), memoryview(b"").hex())
print(bytes(memoryview(b"hello")[1:4]))
# The view sees stores made through its object, and after the object grows
# it still reads valid memory.
g = bytearray(b"ab")
gv = memoryview(g)
g[0] = 120
print(gv[0])
g.extend(bytes(100))
print(len(gv), gv[1])
show(lambda: memoryview(b"ab") + b"c")
def iadd():
    x = memoryview(bytearray(b"ab"))
    x += b"c"
    return x
show(iadd)
