# The writer's choice of encoding for each type, the reader's result for
# each format, ExtType, the hooks, and every error.
import io
import msgpack
from msgpack import ExtType

def packed(obj, **kw):
    s = io.BytesIO()
    msgpack.pack(obj, s, **kw)
    return s.getvalue()

def unpacked(data, **kw):
    return msgpack.unpack(io.BytesIO(data), **kw)

def show(expr):
    try:
        v = eval(expr)
        if type(v) is ExtType:
            v = ('ExtType', v.code, v.data)
        print(expr, '->', repr(v))
    except Exception as e:
        print(expr, '->', type(e).__name__, e)

for expr in [
    'packed(0)', 'packed(127)', 'packed(-1)', 'packed(-31)', 'packed(-32)', 'packed(-128)', 'packed(-129)',
    'packed(128)', 'packed(32767)', 'packed(32768)', 'packed(-32768)', 'packed(-32769)', 'packed(65536)',
    'packed(2**30 - 1)', 'packed(-2**30)', 'packed(2**30)', 'packed(2**40)',
    'packed(2**40, default=lambda o: str(o))', 'packed(True)', 'packed(False)', 'packed(None)',
    'packed("abc")', 'packed("x" * 31)[:2]', 'packed("x" * 32)[:2]', 'packed("x" * 256)[:3]', 'packed("é")',
    'packed(1.5)', 'packed(-0.0)', 'packed(float("inf"))', 'packed(b"")', 'packed(bytearray(b"ab"))',
    'packed(memoryview(b"xyz"))', 'packed(b"q" * 256)[:3]',
    'packed((1, 2))', 'packed([1, 2])', 'packed([])', 'packed(list(range(15)))[:1]', 'packed(list(range(16)))[:3]',
    'packed({})', 'packed({"a": 1})', 'packed({i: 0 for i in range(16)})[:3]',
    'packed(ExtType(5, b"ab"))', 'packed(ExtType(5, b"abc"))', 'packed(ExtType(1, b"x"))',
    'packed(ExtType(2, b"1234"))', 'packed(ExtType(3, b"12345678"))', 'packed(ExtType(4, b"0123456789abcdef"))',
    'packed(ExtType(6, b""))', 'packed(ExtType(7, b"z" * 256))[:4]', 'packed(ExtType(8, bytearray(b"ab")))',
    'packed(ExtType(9, 5))', 'packed({1, 2})', 'packed({1, 2}, default=lambda o: list(o))',
    'packed(object())', 'packed(object(), default=lambda o: o)',
    'packed(1, default=len)', 'packed(1, default=list)', 'packed(1, default=5)',
    'unpacked(b"\\x92\\x01\\x02")', 'unpacked(b"\\x92\\x01\\x02", use_list=False)',
    'unpacked(b"\\x91\\x91\\x01", use_list=False)', 'unpacked(b"\\x81\\x01\\x92\\x02\\x03", use_list=False)',
    'unpacked(b"\\xcc\\xff")', 'unpacked(b"\\xcd\\xff\\xff")', 'unpacked(b"\\xce\\xff\\xff\\xff\\xff")',
    'unpacked(b"\\xcf" + b"\\xff" * 8)', 'unpacked(b"\\xd0\\x80")', 'unpacked(b"\\xd1\\x80\\x00")',
    'unpacked(b"\\xd2\\x80\\x00\\x00\\x00")', 'unpacked(b"\\xd3\\x80" + b"\\x00" * 7)', 'unpacked(b"\\xe0")',
    'unpacked(b"\\xca\\x3f\\xc0\\x00\\x00")', 'unpacked(b"\\xcb\\x3f\\xb9\\x99\\x99\\x99\\x99\\x99\\x9a") == 0.1',
    'unpacked(b"\\xca\\x7f\\xc0\\x00\\x01")', 'unpacked(b"\\xa3abc")', 'unpacked(b"\\xd9\\x01a")',
    'unpacked(b"\\xda\\x00\\x01a")', 'unpacked(b"\\xdb\\x00\\x00\\x00\\x01a")', 'unpacked(b"\\xc4\\x00")',
    'unpacked(b"\\xc5\\x00\\x02ab")', 'unpacked(b"\\xc6\\x00\\x00\\x00\\x01a")',
    'unpacked(b"\\xdc\\x00\\x01\\xc0")', 'unpacked(b"\\xdd\\x00\\x00\\x00\\x02\\xc2\\xc3")',
    'unpacked(b"\\xde\\x00\\x01\\xa1k\\x01")', 'unpacked(b"\\xdf\\x00\\x00\\x00\\x01\\x01\\x02")',
    'unpacked(b"\\x82\\x01\\x02\\x01\\x03")',
    'unpacked(b"\\xd4\\xff\\x00")', 'unpacked(b"\\xc7\\x01\\x05a")', 'unpacked(b"\\xc8\\x00\\x01\\x05a")',
    'unpacked(b"\\xc9\\x00\\x00\\x00\\x01\\x80a")', 'unpacked(b"\\xd8\\x02" + b"x" * 16)',
    'unpacked(b"\\xd5\\x03ab", ext_hook=lambda c, d: (c, d))', 'unpacked(b"\\xd5\\x03ab", ext_hook=tuple)',
    'unpacked(b"\\xd5\\x03ab", ext_hook=1)',
    'unpacked(b"")', 'unpacked(b"\\x92\\x01")', 'unpacked(b"\\xa3ab")', 'unpacked(b"\\xc1")',
    'unpacked(b"\\x81\\x91\\x01\\x02")', 'unpacked(b"\\xa1\\xff")', 'unpacked(b"\\xcd\\x01")',
    'unpacked(b"\\xdd\\xff\\xff\\xff\\xff")', 'unpacked(b"\\xdf\\xff\\xff\\xff\\xff")',
    'unpacked(b"\\xdb\\xff\\xff\\xff\\xff")', 'unpacked(b"\\xc6\\x7f\\xff\\xff\\xff")',
    'msgpack.pack(1, 5)', 'msgpack.unpack(5)', 'msgpack.pack(1)', 'msgpack.unpack()',
    'msgpack.pack(1, io.BytesIO(), 2)', 'msgpack.unpack(io.BytesIO(b"\\x01"), use_list=[])',
    'ExtType(0, b"")', 'ExtType(127, b"")', 'ExtType(128, b"")', 'ExtType(-1, b"")', 'ExtType(code=3, data=b"d")',
    'ExtType(1)', 'ExtType("1", b"")',
    'sorted(k for k in dir(msgpack) if not k.startswith("_"))',
]:
    show(expr)

# ExtType's properties; the reader makes negative codes, which cannot be set.
e = unpacked(b"\xd4\xff\x00")
print(e.code, e.data, type(e).__name__)
for v in (-1, 128, 0, 127):
    try:
        e.code = v
        print('code set to', e.code)
    except AttributeError as x:
        print('AttributeError', v)
e.data = [1]
print(e.data)
try:
    del e.code
except AttributeError:
    print('AttributeError del')
a = ExtType(1, b"")
print(a == a, a == ExtType(1, b""), hash(a) == hash(a), repr(a))

# A closure or a class is refused before the stream is touched; native
# functions and bound methods pass.
def make_closure():
    n = 1
    return lambda o: n

s = io.BytesIO()
for hook in (make_closure(), list, print, [].append):
    try:
        msgpack.pack({1}, s, default=hook)
    except ValueError as x:
        print('ValueError', x)
    except TypeError as x:
        print('TypeError', x)
print(s.getvalue())

# Bytes written for enclosing containers stay written before the error.
s = io.BytesIO()
try:
    msgpack.pack([1, [2, {3}]], s)
except ValueError as x:
    print('ValueError', x, s.getvalue())

# The 32-bit length classes (one 64 KiB value at a time).
def header(value, n):
    s = io.BytesIO()
    msgpack.pack(value, s)
    value = None
    size = s.seek(0, 2)
    s.seek(0)
    h = s.read(n)
    s.seek(0)
    back = msgpack.unpack(s)
    return h, size, len(back.data if type(back) is ExtType else back)

import gc
gc.collect()
print(header("u" * 65536, 5))
gc.collect()
print(header(b"b" * 65536, 5))
gc.collect()
print(header(ExtType(1, b"f" * 65536), 6))

# Deep nesting and self-containing data raise RuntimeError, not a crash.
l = []
l.append(l)
try:
    packed(l)
except RuntimeError as x:
    print('RuntimeError', x)
try:
    unpacked(b"\x91" * 100000)
except RuntimeError as x:
    print('RuntimeError', x)

# Several values on one stream; a write error or end of stream.
s = io.BytesIO()
for v in (1, "two", [3]):
    msgpack.pack(v, s)
s.seek(0)
print(msgpack.unpack(s), msgpack.unpack(s), msgpack.unpack(s))
try:
    msgpack.unpack(s)
except EOFError:
    print('EOFError at the end')
