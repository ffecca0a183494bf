#!/usr/bin/python3
"""zlib.decompress against what CPython's zlib and gzip write.

Run with /usr/bin/python3: zlib_oracle.py RUNNER.

Every compression level and strategy, every window size of the zlib, raw
DEFLATE and gzip forms, gzip headers with every optional field, and data of
several kinds (empty, text, repetitive, random, long runs) are compressed by
CPython; the host runner decompresses each (sent in hex on its standard
input: the console would take raw control bytes as keys) and compares with
the original. Truncated streams must raise ValueError(-3), a changed
checksum ValueError(-4).
"""
import gzip
import random
import struct
import subprocess
import sys
import tempfile
import os
import zlib

from hex_frames import READ_HEX, frame

RUNNER_SCRIPT = r'''
import sys
import zlib
''' + READ_HEX + r'''

count = int(sys.stdin.readline())
ok = 0
for i in range(count):
    wbits = int(sys.stdin.readline())
    want = sys.stdin.readline().strip()
    data = read_hex()
    if want.startswith('error'):
        try:
            zlib.decompress(data, wbits)
            got = 'no error'
        except ValueError as e:
            got = 'error %d' % e.args[0]
        if got == want:
            ok += 1
        else:
            print('case', i, 'wants', want, 'got', got)
    else:
        expected = read_hex()
        try:
            got = zlib.decompress(data, wbits)
        except Exception as e:
            got = e
        if type(got) is bytearray and got == expected:
            ok += 1
        else:
            print('case', i, 'differs:', repr(got)[:60], len(expected))
        got = expected = None
    data = None
print('ok', ok, 'of', count)
'''


def payloads():
    rng = random.Random(1950)
    text = b''.join(b'line %d: the quick brown fox jumps over the lazy dog\n' % i for i in range(200))
    return [
        b'',
        b'hello',
        b'a',
        text,
        b'\x00' * 20000,
        bytes(rng.randrange(256) for _ in range(6000)),
        bytes(rng.choice(b'ab') for _ in range(8000)),
        b'abcabcabd' * 900 + bytes(range(256)),
    ]


def gzip_member(raw, flags, name=b'name.txt', comment=b'a comment', extra=b'xx\x02\x00hi'):
    header = bytearray(b'\x1f\x8b\x08') + bytes([flags]) + struct.pack('<I', 1234567) + b'\x02\xff'
    if flags & 4:
        header += struct.pack('<H', len(extra)) + extra
    if flags & 8:
        header += name + b'\x00'
    if flags & 16:
        header += comment + b'\x00'
    if flags & 2:
        header += struct.pack('<H', zlib.crc32(bytes(header)) & 0xffff)
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = c.compress(raw) + c.flush()
    return bytes(header) + body + struct.pack('<II', zlib.crc32(raw), len(raw) & 0xffffffff)


def fixed_block_bits(fields):
    """Packs (value, width) fields LSB first; a negative width writes a
    Huffman code, most significant bit first."""
    acc, n, out = 0, 0, bytearray()
    for value, width in fields:
        if width < 0:
            width = -width
            value = int(format(value, '0%db' % width)[::-1], 2)
        acc |= value << n
        n += width
    while n > 0:
        out.append(acc & 0xff)
        acc >>= 8
        n -= 8
    return bytes(out)


def cases():
    out = []
    strategies = [zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE, zlib.Z_FIXED]
    for p in payloads():
        for level in range(-1, 10):
            out.append((zlib.compress(p, level), 0, p))
        for strategy in strategies:
            for wbits in (15, 9, -15, -9, 31, 25):
                c = zlib.compressobj(6, zlib.DEFLATED, wbits, 8, strategy)
                out.append((c.compress(p) + c.flush(), wbits, p))
        for level in (0, 1, 9):
            out.append((gzip.compress(p, level), 31, p))
        for flags in (4, 8, 16, 2, 30):
            out.append((gzip_member(p, flags), 31, p))
    # Every zlib window value reads with wbits 0 and with any zlib wbits.
    p = payloads()[3]
    for wbits in range(9, 16):
        z = zlib.compress(p)
        c = zlib.compressobj(9, zlib.DEFLATED, wbits)
        z = c.compress(p) + c.flush()
        out.append((z, 0, p))
        out.append((z, 15, p))
        out.append((z, 8, p))
    # Input after the end of the stream is ignored.
    out.append((zlib.compress(b'hello') + b'trailing', 0, b'hello'))
    out.append((gzip.compress(b'hello') + gzip.compress(b'second'), 31, b'hello'))
    # Many small flushes make many blocks.
    c = zlib.compressobj(6)
    z = b''.join(c.compress(payloads()[3][k:k + 100]) + c.flush(zlib.Z_FULL_FLUSH) for k in range(0, 10800, 100))
    out.append((z + c.flush(), 0, payloads()[3]))
    # Errors: truncation anywhere, changed checksums, bad headers.
    z = zlib.compress(payloads()[3], 9)
    for cut in (0, 1, 2, 3, 10, len(z) // 2, len(z) - 5, len(z) - 4, len(z) - 1):
        out.append((z[:cut], 0, 'error -3'))
    bad = bytearray(z)
    bad[-1] ^= 1
    out.append((bytes(bad), 0, 'error -4'))
    g = gzip.compress(b'hello')
    bad = bytearray(g)
    bad[-8] ^= 0x40
    out.append((bytes(bad), 31, 'error -4'))
    out.append((g[:len(g) - 8], 31, 'error -3'))
    out.append((g[:len(g) - 4], 31, 'no size field'))   # the size field is not checked
    for header in (b'\x79\x9c', b'\x78\x9d', b'\x88\x9c', b'\x78\xbb', b'\x1f\x8b'):
        out.append((header + z[2:], 0, 'error -3'))
    out.append((z, 31, 'error -3'))
    out.append((g, 0, 'error -3'))
    out.append((b'\x1f\x8b\x07' + g[3:], 31, 'error -3'))
    out.append((g[:3] + b'\x20' + g[4:], 31, 'error -3'))
    out.append((b'\x07', -15, 'error -3'))                    # block type 3
    out.append((b'\x01\x05\x00\xfa\xffhello', -15, 'done'))    # stored block
    out.append((b'\x01\x05\x00\xfb\xffhello', -15, 'error -3'))  # NLEN is not the complement
    out.append((b'\x01\x05\x00\xfa\xffhel', -15, 'error -3'))
    out.append((b'\x03\x00', -15, 'done'))                      # an empty fixed block
    out.append((fixed_block_bits([(1, 1), (1, 1), (0, 1), (0b0000001, -7), (0, -5), (0, -7)]), -15, 'error -3'))
    # A back-reference to the first byte is fine.
    out.append((fixed_block_bits([(1, 1), (1, 1), (0, 1), (0x30 + ord('a'), -8), (0b0000001, -7), (0, -5), (0, -7)]),
                -15, 'done'))
    return out


def main():
    runner = sys.argv[1]
    all_cases = cases()
    stdin = [b'%d\n' % len(all_cases)]
    for data, wbits, want in all_cases:
        if want == 'done':
            want = zlib.decompress(data, wbits)
        elif want == 'no size field':
            want = b'hello'
        if isinstance(want, str):
            stdin.append(b'%d\n%s\n' % (wbits, want.encode()) + frame(data))
        else:
            stdin.append(b'%d\nvalue\n' % wbits + frame(data) + frame(want))
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, 'zlib_cases.py')
        with open(script, 'w') as f:
            f.write(RUNNER_SCRIPT)
        proc = subprocess.run([runner, '--run', script], input=b''.join(stdin), capture_output=True, timeout=300)
    out = proc.stdout.decode('utf-8', 'replace').replace('\r\n', '\n')
    if proc.returncode != 0 or 'ok %d of %d' % (len(all_cases), len(all_cases)) not in out:
        print('runner exit status %d\n%s\n%s' % (proc.returncode, out[-3000:], proc.stderr.decode()[-2000:]))
        return 1
    print('%d streams from CPython decompress as CPython says' % len(all_cases))
    return 0


if __name__ == '__main__':
    sys.exit(main())
