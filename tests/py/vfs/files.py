# open() and file objects on the drive: text and bytes round trips, every
# open mode, lines, iteration, seek/tell, with-blocks and the mode checks.
import os

def err(f, *args):
    try:
        f(*args)
    except OSError as e:
        return 'OSError ' + str(e.args[0])
    except Exception as e:
        return type(e).__name__
    return 'no error'

# Text round trip: write returns the characters written.
f = open('/t.txt', 'w')
print(type(f).__name__, f.write('caf\u00e9\n'), f.write('two\n'))
f.close()
print(repr(open('/t.txt').read()), os.stat('/t.txt')[6])
print(repr(open('/t.txt', 'rb').read()))

# Bytes round trip with every byte value.
data = bytes(range(256)) * 3
with open('/b.bin', 'wb') as f:
    print(type(f).__name__, f.write(data))
with open('/b.bin', 'rb') as f:
    back = f.read()
print(back == data, len(back), os.stat('/b.bin')[6])
with open('/b.bin', 'rb') as f:
    print(f.read(3), f.tell(), f.seek(250), f.read(8), f.tell())
    print(f.seek(-2, 2), f.read(), f.read(), f.tell())
    print(f.seek(-10, 1), f.read(2), f.seek(0, 1))

# 'a' appends after what is there; 'x' refuses an existing file.
with open('/t.txt', 'a') as f:
    f.write('three\n')
print(repr(open('/t.txt').read()))
print(err(open, '/existing.txt', 'x'), err(open, '/t.txt', 'xb'))
with open('/new.txt', 'x') as f:
    f.write('made by x')
print(open('/new.txt').read(), repr(open('/existing.txt').read()))

# 'r+' writes over the start and keeps the rest; 'w' truncates.
with open('/existing.txt', 'r+') as f:
    print(f.read(3))
    f.seek(0)
    f.write('EX')
print(repr(open('/existing.txt').read()))
with open('/b.bin', 'r+b') as f:
    f.seek(0, 2)
    f.write(b'tail')
    f.seek(1)
    print(f.read(2), f.seek(0, 2))
open('/b.bin', 'w').close()
print(os.stat('/b.bin')[6], repr(open('/b.bin').read()))

# readline, readlines and iteration over the file copied onto the drive.
with open('/lines.txt') as f:
    print(repr(f.readline()), repr(f.readline()), repr(f.readline()))
    print(repr(f.readline()), repr(f.readline()))
with open('/lines.txt') as f:
    print(f.readlines())
with open('/lines.txt', 'rb') as f:
    print([line for line in f])
n = 0
for line in open('/lines.txt'):
    n += len(line)
print(n, os.stat('/lines.txt')[6])

# A with-block closes the file, even when its body raises.
with open('/lines.txt') as f:
    pass
print(err(f.read), err(f.write, 'x'))
try:
    with open('/t.txt', 'a') as g:
        g.write('kept\n')
        raise KeyError('inside')
except KeyError:
    pass
print(err(g.write, 'lost'), repr(open('/t.txt').read()))

# Direction and mode checks.
with open('/t.txt') as f:
    print(err(f.write, 'no'))
with open('/t.txt', 'w') as f:
    print(err(f.read))
for mode in ('rw', 'rbt', 'q', 'r++', 'bb', ''):
    print(repr(mode), err(open, '/t.txt', mode))
print(err(open, '/missing.txt'), err(open, '/nodir/f.txt', 'w'), err(open, '/lib', 'w'))
print(err(open, '/lib'))
