# In-memory streams: reads by size, characters of StringIO, copy on write and
# zero fill of BytesIO, seek clamping, line iteration, with, closed streams.
import io

s = io.StringIO('abc')
print(repr(s.read(2)), repr(s.read()), repr(s.read()))

u = io.StringIO('aé€xyz')
print(u.read(3), u.tell(), u.read(2), u.read())

b = io.BytesIO(b'xy')
b.seek(5)
print(b.write(b'z'), b.getvalue(), b.tell())
src = b'hello'
c = io.BytesIO(src)
c.write(b'J')
print(c.getvalue(), src)

w = io.StringIO()
for word in ('one', 'two', 'three'):
    w.write(word)
    w.write('\n')
w.seek(0)
print([line for line in w])
w.seek(4)
print(repr(w.readline()), repr(w.readline(2)), repr(w.readline()), repr(w.readline()))

t = io.BytesIO(b'abc')
print(t.seek(-10, 2), t.seek(1), t.seek(5, 1), t.seek(-2, 2), t.seek(-9, 1))
for args in ((-1,), (0, 3)):
    try:
        t.seek(*args)
    except OSError as e:
        print('seek', args, 'OSError', e.errno)

with io.BytesIO() as m:
    print(m.write(b'abcdef', 2), m.write(b'abcdef', 3, 2), m.write(b'xy', 9, 1))
    print(m.getvalue())
for name in ('getvalue', 'read', 'tell'):
    try:
        getattr(m, name)()
    except ValueError:
        print(name, 'ValueError')
try:
    m.write(b'x')
except ValueError:
    print('write ValueError')
m.close()

cap = io.StringIO(100)
print(repr(cap.getvalue()), cap.write('é'), cap.tell(), cap.getvalue())

out = io.StringIO()
print('a', 'b', sep='-', end='!', file=out)
print(file=out)
print(1, [2], None, file=out, flush=True)
print(repr(out.getvalue()))
print(repr(io.StringIO())[:15], repr(io.BytesIO())[:14])
