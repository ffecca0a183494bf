# Element access by typecode: signedness, unsigned 32/64-bit results as big
# integers, the ends of each range, floats through "d" at single precision.
from array import array

limits = [
    ("b", -128, 127), ("B", 0, 255), ("h", -32768, 32767), ("H", 0, 65535),
    ("i", -2**31, 2**31 - 1), ("I", 0, 2**32 - 1), ("l", -2**31, 2**31 - 1), ("L", 0, 2**32 - 1),
    ("q", -2**63, 2**63 - 1), ("Q", 0, 2**64 - 1),
]
for code, lo, hi in limits:
    a = array(code, [lo, hi])
    print(code, a[0] == lo, a[1] == hi, list(a))
    for v in (lo - 1, hi + 1):
        try:
            a[0] = v
            print("stored", v)
        except OverflowError:
            print(code, "overflow", v)
    print(a[0] == lo)

# The same bytes read with both signednesses.
raw = b"\xff\xfe\x80\x00"
print(list(array("b", raw)), list(array("B", raw)))
print(list(array("h", raw)), list(array("H", raw)))
print(list(array("i", raw)), list(array("I", raw)))
q = array("q", b"\xff" * 8)
print(q[0], array("Q", b"\xff" * 8)[0])
print(array("q", [2**40])[0], array("q", [-5])[0])

# "d" keeps the single-precision value; "f" likewise.
d = array("d", [0.1, 1e30, -2.5])
print(d[0] == 0.1, d[1] == 1e30, d[2])
print(bytes(array("d", [1.5])), bytes(array("f", [1.5])))
print(array("d", [1e300])[0])
# half precision items (converted with the codec)
e = array("e", [1.0, 65504.0, 65520.0, -0.0, 2.0**-24])
print(e, len(bytes(e)))
try:
    array("i")[0]
except IndexError:
    print("IndexError")
a = array("h", [5, 6, 7])
print(a[-1], a[-3])
a[-1] = -7
print(a)
