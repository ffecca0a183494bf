# Operators of the buffer types: +, +=, *, *=, ==, ordering, in; printing;
# append and extend.
from array import array

def show(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__)

print(bytearray(b"ab") + b"c", type(bytearray(b"ab") + b"c") is bytearray)
print(array("h", [1]) + array("h", [2, 3]), array("B", [1]) + b"\x02")
print(array("h", [1]) + b"\x05\x00")
show(lambda: array("h", [1]) + b"\x05")      # not a whole item
show(lambda: array("h", [1]) + [2])          # no buffer
x = array("i", [1])
y = x
x += array("i", [2])
print(x, y is x)
x += b"\x03\x00\x00\x00"
print(x)
print(array("b", [1, 2]) * 3, 2 * bytearray(b"ab"), bytearray(b"ab") * 0, array("h", [7]) * -1)
z = array("H", [1, 2])
z *= 2
print(z)
z *= 0
print(z, len(z))

# Equality and ordering.
tests = [
    (bytearray(b"abc"), b"abc"),
    (bytearray(b"abc"), bytearray(b"abd")),
    (array("b", [-1]), array("B", [255])),   # same bytes, other signedness
    (array("h", [1]), array("b", [1, 0])),   # other item size
    (array("h", [1, 2]), array("h", [1, 2])),
    (memoryview(b"ab"), b"ab"),
    (bytearray(b"ab"), "ab"),
    (bytearray(b"ab"), 5),
]
for l, r in tests:
    print(l == r, l != r)
print(bytearray(b"abc") < b"abd", bytearray(b"b") > bytearray(b"abc"), bytearray(b"ab") <= b"ab")
print(array("h", [256]) > array("h", [1]), array("h", [-1]) < array("h", [1]))
print(array("H", [256]) > array("H", [1, 5]), array("i", [1]) < array("i", [1, 0]))
show(lambda: array("f", [1.0]) == array("f", [1.0]))
show(lambda: array("d", [1.0]) < array("i", [1]))
show(lambda: array("b", [1]) < array("B", [2]))

# in
ba = bytearray(b"hello world")
print(b"lo w" in ba, b"low" in ba, b"" in ba, bytearray(b"d") in ba, b"hello world!" in ba)
print(b"\x01" in array("B", [1]), 3 in [3])
show(lambda: 104 in ba)
show(lambda: 1 in array("i", [1]))

# Printing.
print(array("b"), array("h", [-1]), array("Q", [1, 2**63]), array("f", [0.5, -1.25]))
print(bytearray(b"a'b\"c\x00\xff\n"), repr(bytearray(b"")), str(bytearray(b"q")))
print([array("B", [1])], (bytearray(1),))

# append and extend
a = array("i")
for i in range(20):
    a.append(i * i)
print(len(a), a[19], sum(a))
show(lambda: a.append(2**31))
print(len(a))
a.extend([1, 2])
a.extend(array("i", [3]))          # a buffer: its bytes
a.extend(b"\x04\x00\x00\x00\x05")  # whole items only
a.extend(range(6, 8))
a.extend(x for x in (8, 9))
print(a[20:])
e = bytearray(b"ab")
e.extend(e)
e.extend(memoryview(b"cd"))
e.append(33)
show(lambda: e.append(256))
show(lambda: e.append(-1))
print(e)
h = array("h", [1])
h.extend(h)
h.extend(h)
print(h)
