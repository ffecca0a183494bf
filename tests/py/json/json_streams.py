# load and dump on streams and readinto objects: load returns the first
# complete value and consumes exactly one byte after it; dump writes piece
# by piece and leaves what it wrote before an error.
import io
import json

s = io.StringIO("[1] [2]")
print(json.load(s), json.load(s))
s = io.StringIO("[1][2]")
print(json.load(s), json.load(s))
s = io.StringIO('12 "ab"x{"k": null}')
print(json.load(s), repr(json.load(s)), s.read())
s = io.BytesIO(b'{"a": [1, 2.5, "\\u00e9"]} tail')
print(json.load(s), s.read())
try:
    json.load(io.StringIO(""))
except ValueError as e:
    print('ValueError', e)
try:
    json.load(io.StringIO("[1, 2"))
except ValueError as e:
    print('ValueError', e)

# A readinto source is read in blocks of 64 bytes.
class Chunks:
    def __init__(self, data, step):
        self.data = data
        self.step = step
        self.sizes = []

    def readinto(self, buf):
        self.sizes.append(len(buf))
        n = min(self.step, len(buf), len(self.data))
        buf[:n] = self.data[:n]
        self.data = self.data[n:]
        return n

text = b'{"name": "' + b'x' * 150 + b'", "list": [1, 2, 3]} rest'
c = Chunks(text, 64)
v = json.load(c)
print(len(v["name"]), v["list"], set(c.sizes), len(c.data))
c = Chunks(b'[1,\n 2]', 1)
print(json.load(c))

class NoData:
    def readinto(self, buf):
        return None

try:
    json.load(NoData())
except OSError as e:
    print('OSError', e.errno)

class Liar:
    # Claims more bytes than the block holds: only the block is read.
    def readinto(self, buf):
        buf[:3] = b'[7]'
        return 1000

print(json.load(Liar()))

class Shrinker:
    def __init__(self):
        self.first = True

    def readinto(self, buf):
        if self.first:
            self.first = False
            buf[:] = b'[5, 6]'
            return 64
        return 0

try:
    print(json.load(Shrinker()))
except ValueError as e:
    print('ValueError', e)

for bad in (5, None, "text"):
    try:
        json.load(bad)
    except AttributeError:
        print('AttributeError for', type(bad).__name__)

out = io.StringIO()
json.dump({"a": [1, (2, None)]}, out)
json.dump([True], out, separators=("|", "="))
print(out.getvalue())
out = io.BytesIO()
json.dump("é", out)
print(out.getvalue())
out = io.StringIO()
try:
    json.dump([1, 2, b"x", 3], out)
except TypeError as e:
    print('TypeError', e, repr(out.getvalue()))
for bad in (5, "not a stream"):
    try:
        json.dump(1, bad)
    except OSError as e:
        print('OSError', e)
try:
    json.dump(1, out, ",")
except TypeError as e:
    print('TypeError', e)
