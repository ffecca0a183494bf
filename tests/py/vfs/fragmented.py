# Files that span many clusters: two files written in turns so that their
# cluster chains interleave, then read back through seeks in every
# direction (a read-only file seeks through its cluster map) and in
# pieces.
import os

def pattern(tag, n):
    return bytes([(i * 7 + tag + i // 251) & 0xff for i in range(n)])

cluster = os.statvfs('/')[0]
size = cluster * 12 + 37
a_data = pattern(1, size)
b_data = pattern(2, size)
fa = open('/a.bin', 'wb')
fb = open('/b.bin', 'wb')
pos = 0
while pos < size:
    piece = cluster if pos else cluster // 2   # b's clusters sit between a's
    fa.write(a_data[pos:pos + piece])
    fb.write(b_data[pos:pos + piece])
    pos += piece
fa.close()
fb.close()
print(os.stat('/a.bin')[6] == size, os.stat('/b.bin')[6] == size)

for name, data in (('/a.bin', a_data), ('/b.bin', b_data)):
    with open(name, 'rb') as f:
        print(f.read() == data)
        ok = True
        for where in (size - 1, 0, cluster - 1, cluster, cluster + 1, 5 * cluster + 3, 2, size - cluster,
                      11 * cluster, 3 * cluster - 1, size):
            got_pos = f.seek(where)
            piece = f.read(cluster + 2)
            if got_pos != where or piece != data[where:where + cluster + 2] or f.tell() != min(size, where + len(piece)):
                ok = False
                print('mismatch at', where, got_pos, len(piece))
        f.seek(-3 * cluster, 2)
        ok = ok and f.read(4) == data[size - 3 * cluster:size - 3 * cluster + 4]
        f.seek(-2 * cluster, 1)
        ok = ok and f.read(4) == data[size - 5 * cluster + 4:size - 5 * cluster + 8]
        print(ok)
        # Reading only, the position stops at the end of the file.
        print(f.seek(size + 100) == size, f.read())
    with open(name, 'rb') as f:
        total = b''
        n = 0
        while True:
            piece = f.read(100)
            if not piece:
                break
            total += piece
            n += 1
        print(total == data, n, len(piece), size % 100)

# Rewriting inside a file opened for reading and writing (no cluster map).
with open('/a.bin', 'r+b') as f:
    f.seek(7 * cluster - 2)
    f.write(b'XYZW')
    f.seek(7 * cluster - 3)
    print(f.read(6))
with open('/a.bin', 'rb') as f:
    back = f.read()
print(back == a_data[:7 * cluster - 2] + b'XYZW' + a_data[7 * cluster + 2:], len(back) == size)
os.remove('/a.bin')
with open('/b.bin', 'rb') as f:
    print(f.read() == b_data)
