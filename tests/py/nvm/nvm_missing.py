# Without its flash partition (no flash image), microcontroller.nvm is
# empty and every write fails.
import microcontroller

m = microcontroller.nvm
print(len(m), bool(m), m[:], m[0:10])
try:
    m[0]
except IndexError:
    print("IndexError")
for key, value in ((0, 1), (slice(0, 0), b""), (slice(0, 1), b"x")):
    try:
        m[key] = value
    except (RuntimeError, ValueError) as e:
        print(type(e).__name__, e)
