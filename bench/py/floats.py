# Float arithmetic: Newton square roots of perfect squares, a midpoint-rule
# integral and a damped recurrence. Results are rounded far from any
# rounding boundary, so single and double precision give the same checksum.
def newton(n):
    r = n / 2.0 + 1.0
    for _ in range(22):
        r = (r + n / r) * 0.5
    return r


def integral(steps):
    h = 1.0 / steps
    s = 0.0
    x = h * 0.5
    for _ in range(steps):
        s += x * x * (2.0 - x)
        x += h
    return s * h


def damped(n):
    x = 1.0
    v = 0.0
    best = 0.0
    for _ in range(n):
        a = -0.01 * x - 0.002 * v
        v += a
        x += v
        if x > best:
            best = x
    return best


acc = 0
for k in range(1, 20000):
    acc += int(newton(k * k) + 0.5)
for _ in range(300):
    acc += int(integral(20000) * 100)
acc += int(damped(1500000) * 10)
print('floats', acc)
