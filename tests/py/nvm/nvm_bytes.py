# microcontroller.nvm: byte and slice access, bounds, value checks; a slice
# write changes only its own bytes.
import microcontroller
import nvm
import array

m = microcontroller.nvm
print(type(m) is nvm.ByteArray, len(m), bool(m))

before = m[:]
print(type(before), len(before))

m[4095] = 7
print(m[4095], m[-1])
m[0] = 0
m[0] = 255
print(m[0])

m[100:110] = bytes(range(1, 11))
print(m[100:110])
after = m[:]
changed = [i for i in range(4096) if after[i] != before[i]]
# a fresh image is erased (0xFF), so m[0] = 255 changed nothing
print(before[0], changed)

# writes across an unchanged neighbourhood keep their neighbours
m[99] = 0xAA
m[110] = 0x55
m[100:110] = bytearray(b"0123456789")
print(m[99], m[100:110], m[110])
m[200:204] = memoryview(b"wxyz")
m[204:206] = array.array("B", [1, 2])
print(m[200:206], m[-4096], m[4090:])
m[5:5] = b""
print(m[5:2], m[4096:], m[-3:-1] == m[4093:4095])

for bad in (lambda: m[4096], lambda: m[-4097]):
    try:
        bad()
    except IndexError:
        print("IndexError")


def store(i, v):
    m[i] = v


for args in ((4096, 1), (0, 256), (0, -1), (0, "a")):
    try:
        store(*args)
    except (IndexError, ValueError, TypeError) as e:
        print(type(e).__name__, e)

for value in ([1, 2], "ab", 3):
    try:
        m[0:2] = value
    except NotImplementedError:
        print("NotImplementedError", type(value).__name__)
for value in (b"abc", array.array("H", [1])):
    try:
        m[0:2] = value
    except ValueError as e:
        print("ValueError", e)
try:
    m[0:10:2]
except NotImplementedError:
    print("NotImplementedError step")
try:
    del m[0]
except TypeError:
    print("TypeError del")
try:
    nvm.ByteArray()
except TypeError:
    print("TypeError construct")
