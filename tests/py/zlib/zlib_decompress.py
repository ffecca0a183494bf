# zlib.decompress: the three forms chosen by wbits, the result type, the
# arguments, and the error numbers (-3 for bad or truncated data, -4 for a
# checksum that differs).
import zlib

z = b'x\x9c\xcbH\xcd\xc9\xc9\x07\x00\x06,\x02\x15'        # zlib.compress(b'hello')
raw = z[2:-4]
g = (b'\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff\xcbH\xcd\xc9\xc9\x07\x00\x86\xa6\x106\x05\x00\x00\x00')

# 40000 zero bytes at level 9: 56 bytes that grow the output many times.
big = (b'x\xda\xed\xc11\x01\x00\x00\x00\xc2\xa0\xf5O\xede\x0b\xa0' + bytes(38) +
       b'\x80\x1b\x9c@\x00\x01')

def show(expr):
    try:
        print(expr, '->', repr(eval(expr)))
    except Exception as e:
        print(expr, '->', type(e).__name__, e.args)

for expr in [
    'zlib.decompress(z)', 'zlib.decompress(z, 15)', 'zlib.decompress(z, 0)', 'zlib.decompress(z, 9)',
    'zlib.decompress(raw, -15)', 'zlib.decompress(raw, -9)', 'zlib.decompress(g, 31)', 'zlib.decompress(g, 16)',
    'zlib.decompress(bytearray(z))', 'zlib.decompress(memoryview(z))', 'zlib.decompress(z, 15, 1000)',
    'zlib.decompress(z + b"junk")', 'zlib.decompress(z[:-1] + bytes([z[-1] ^ 1]))', 'zlib.decompress(b"\\x79" + z[1:])',
    'zlib.decompress(b"")', 'zlib.decompress(z[:5])', 'zlib.decompress(z, 31)', 'zlib.decompress(g)',
    'zlib.decompress(g[:-9], 31)', 'zlib.decompress(raw)', 'zlib.decompress(z, -15)',
    'zlib.decompress("text")', 'zlib.decompress(5)', 'zlib.decompress(z, "15")', 'zlib.decompress()',
    'zlib.decompress(z, 15, 0, 1)', 'zlib.decompress(data=z)',
    'len(zlib.decompress(big))', 'zlib.decompress(big) == bytearray(40000)',
    'sorted(k for k in dir(zlib) if not k.startswith("_"))',
]:
    show(expr)
