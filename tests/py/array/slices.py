# Slices with step 1: copies of the same code, assignment that grows and
# shrinks in place, compatible item sizes only, other steps refused.
from array import array

def show(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__)

a = array("h", [1, 2, 3, 4, 5])
print(a[1:3], a[:0], a[-2:], a[3:1], type(a[1:2]) is array)
b = a[1:3]
b[0] = 99
print(a[1], b)   # a slice is a copy

cases = [
    # (start, stop, source) applied to bytearray(b"abcdef")
    (1, 2, b"xy"),          # grows by one byte
    (1, 4, b"Z"),           # shrinks
    (0, 0, b"<<"),          # inserts at the front
    (6, 6, b">>"),          # appends at the end
    (2, 4, b""),            # deletes
    (0, 6, bytearray(b"whole")),
    (3, 3, array("B", [49, 50])),
]
for start, stop, src in cases:
    ba = bytearray(b"abcdef")
    ba[start:stop] = src
    print(start, stop, ba, len(ba))

h = array("h", [1, 2, 3])
h[1:2] = array("H", [7, 8, 9])        # same item size, other signedness
print(h)
h[0:1] = array("h")
print(h)
def store_into_h(src):
    def f():
        h[0:1] = src
    return f
show(store_into_h(array("b", [1, 2])))   # other item size
show(store_into_h(b"\x01\x00"))          # bytes only for item size 1
show(store_into_h([1]))
print(h)
show(lambda: a[::2])
show(lambda: a[::-1])
def store_step():
    a[0:4:2] = array("h", [0, 0])
show(store_step)

# Self-referential assignment copies its source first.
s = bytearray(b"0123456789")
s[2:3] = s
print(s)
s = bytearray(b"0123456789")
m = memoryview(s)
s[0:6] = m[4:8]
print(s)

# Growth by repeated slice assignment and appends keeps every byte.
g = bytearray()
for i in range(40):
    g[len(g):] = bytes([i % 256]) * (i % 5)
print(len(g), sum(g))
