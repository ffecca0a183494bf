# monotonic time, sleeping and the functions that need a clock of the day.
import time

def fails(f, *args):
    try:
        f(*args)
        print("no error")
    except Exception as e:
        print(type(e).__name__, e)

# monotonic and monotonic_ns never go back, and a sleep moves them forward
# by at least its length.
a = time.monotonic()
an = time.monotonic_ns()
time.sleep(0.05)
b = time.monotonic()
bn = time.monotonic_ns()
print(type(a).__name__, type(an).__name__)
print(b >= a + 0.04, bn - an >= 50000000, bn - an < 60 * 10**9)
m = [time.monotonic_ns() for _ in range(20)]
print(all(m[i] <= m[i + 1] for i in range(19)))

# 0.0004 s rounds to 0 ms and returns at once; 0.0005 s rounds to 1 ms.
t0 = time.monotonic_ns()
for _ in range(100):
    time.sleep(0.0004)
print(time.monotonic_ns() - t0 < 100 * 10**6)
t0 = time.monotonic_ns()
time.sleep(0.0005)
print(time.monotonic_ns() - t0 >= 900000)
time.sleep(0)
time.sleep(1 // 100)

fails(time.sleep, -1)
fails(time.sleep, -0.01)
fails(time.sleep, "1")
fails(time.time)
fails(time.localtime)
fails(time.localtime, None)
print([k for k in dir(time) if not k.startswith("__")])
