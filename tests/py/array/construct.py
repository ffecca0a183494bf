# array and bytearray construction: typecodes, initializers, errors.
from array import array

def show(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__)

for code in "bBhHiIlLqQfd":
    show(lambda: array(code, [1, 2, 3]))
for bad in ["x", "z", "", "bb", "\x01"]:
    show(lambda: array(bad))
show(lambda: array("h", b"\x01\x00\x02\x00"))
show(lambda: array("h", b"\x01"))
show(lambda: array("i", bytearray(b"\xff\xff\xff\xff\x01\x00\x00\x00")))
show(lambda: array("b", range(-2, 3)))
show(lambda: array("H", (x * 1000 for x in range(4))))
show(lambda: array("B", array("h", [1, 2])))       # iterated: another array is not copied byte-wise
show(lambda: array("B", [256]))
show(lambda: array("b", [-129]))
show(lambda: array("I", [-1]))
show(lambda: array("i", [1.5]))
show(lambda: array("f", [1, 2.5, True]))
show(lambda: bytearray())
show(lambda: bytearray(3))
show(lambda: bytearray(0))
show(lambda: bytearray(-1))
show(lambda: bytearray("ab"))
show(lambda: bytearray("ab", "utf-8"))
show(lambda: bytearray(b"xyz"))
show(lambda: bytearray([65, 66, 255]))
show(lambda: bytearray([256]))
show(lambda: bytearray(array("h", [0x4241])))      # any buffer is copied byte-wise
show(lambda: bytearray(memoryview(b"mv")))
show(lambda: bytearray(b"a", "utf-8"))
print(type(bytearray()) is bytearray, type(array("b")) is array)
