"""Bytes handed to a program under the host runner on its standard input, as
text: a line with the count, then the bytes in hex, 2048 to a line.

frame() writes them on this side; READ_HEX is the source of read_hex(), which
the program defines (after importing sys) to read one frame into a bytearray
a line at a time, so a large value never needs its hex text whole.
"""


def frame(data):
    lines = [b'%d' % len(data)] + [data[k:k + 2048].hex().encode() for k in range(0, len(data), 2048)]
    return b'\n'.join(lines) + b'\n'


READ_HEX = r'''
def read_hex():
    n = int(sys.stdin.readline())
    buf = bytearray(n)
    pos = 0
    while pos < n:
        piece = bytes.fromhex(sys.stdin.readline().strip())
        buf[pos:pos + len(piece)] = piece
        pos += len(piece)
        piece = None
    return buf
'''
