# supervisor.ticks_ms: (monotonic milliseconds - 65536) masked to 29 bits,
# an int that wraps at 2**29, counting in step with time.monotonic_ns.
import supervisor
import time

def expected():
    return (time.monotonic_ns() // 1000000 - 65536) & 0x1FFFFFFF

def distance(a, b):
    return (b - a) & 0x1FFFFFFF

# Signed difference modulo 2**29 (the two clocks round milliseconds apart).
def offset(a, b):
    return (b - a + 2**28) % 2**29 - 2**28

for _ in range(3):
    before = expected()
    t = supervisor.ticks_ms()
    after = expected()
    print(type(t).__name__, 0 <= t < 2**29, -3 <= offset(before, t) <= offset(before, after) + 3)

# A 50 ms sleep moves the count by 50, or 49 when the two readings fall on
# either side of a millisecond boundary (each reading is truncated).
t1 = supervisor.ticks_ms()
time.sleep(0.05)
t2 = supervisor.ticks_ms()
print(49 <= distance(t1, t2) < 2000)
