# Where struct departs from CPython: no struct.error (ValueError for bad
# formats and value counts, OverflowError for values out of range,
# RuntimeError for buffer sizes, TypeError for wrong kinds), no white space
# in formats, "=" takes no items, a zero count aligns nothing, and "d" is
# read back in single precision.
import struct

def show(expr):
    try:
        print(expr, '->', repr(eval(expr)))
    except Exception as e:
        print(expr, '->', type(e).__name__, e)

for expr in [
    'struct.pack("B", 256)', 'struct.pack("B", -1)', 'struct.pack("b", 128)', 'struct.pack("h", 32768)',
    'struct.pack("I", 2**32 - 1)', 'struct.pack("I", 2**32)', 'struct.pack("Q", -1)', 'struct.pack("q", 2**63)',
    'struct.pack("Q", 2**64)', 'struct.pack("q", -2**63 - 1)',
    'struct.pack("hh", 1)', 'struct.pack("h", 1, 2)', 'struct.pack("h h", 1, 2)', 'struct.pack("0s")',
    'struct.pack("=i", 1)', 'struct.calcsize("=")', 'struct.calcsize("=b")', 'struct.calcsize("=5s")',
    'struct.calcsize("b0i")', 'struct.calcsize("?")', 'struct.calcsize("P")', 'struct.calcsize("n")',
    'struct.calcsize("N")', 'struct.calcsize(" ")', 'struct.calcsize("3")', 'struct.calcsize("\\x01")',
    'struct.calcsize("99999999999999h")', 'struct.calcsize("2147483647s")', 'struct.calcsize("1073741824i")',
    'struct.pack("h", 1.5)', 'struct.pack("s", 1)', 'struct.pack("f", "x")', 'struct.pack("5s", "ab")',
    'struct.unpack("h", b"\\x00")', 'struct.unpack("h", b"\\x00\\x00\\x00")', 'struct.unpack("h", b"\\x00", 99)',
    'struct.unpack_from("b", b"\\x01\\x02", offset=-3)', 'struct.unpack_from("h", b"\\x01", 0)',
    'struct.unpack_from("b", b"\\x01\\x02", 3)', 'struct.unpack_from("b", b"\\x01\\x02", 2)',
    'struct.unpack("<d", struct.pack("<d", 0.1)) == (0.1,)',
    'struct.unpack("<f", b"\\x01\\x00\\x80\\x3f")',
    'struct.pack("bxh", 1, 2)', 'struct.pack("bh")', 'struct.unpack("2x")',
]:
    show(expr)

# A wrong count is reported after the values that fit were written.
ba = bytearray(4)
try:
    struct.pack_into("<hh", ba, 0, 0x0102)
except ValueError as e:
    print('ValueError', e, ba)
try:
    struct.pack_into("<BBB", ba, 0, 9, 300, 7)
except OverflowError as e:
    print('OverflowError', e, ba)
for offset in (1, 3, -1, -5, 5):
    try:
        struct.pack_into("<h", bytearray(2), offset, 1)
        print('pack_into offset', offset, 'ok')
    except RuntimeError as e:
        print('pack_into offset', offset, 'RuntimeError', e)
ba = bytearray(3)
struct.pack_into("<h", ba, -2, -1)
print(ba)
