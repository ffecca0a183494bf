# Float maths written out in Python: Taylor series for sin and exp, Newton
# square roots, Horner polynomials, powers, abs/min/max and float-int mixes.
# Each value is scaled and only counted when it lies far from a rounding
# boundary, so single and double precision give the same checksum.
def quantise(x, scale):
    q = abs(x) * scale
    whole = int(q)
    frac = q - whole
    if 0.02 < frac < 0.98:
        return whole
    return 0


def sin(x):
    term = x
    total = x
    x2 = x * x
    for k in range(1, 8):
        term = -term * x2 / ((2 * k) * (2 * k + 1))
        total += term
    return total


def exp(x):
    term = 1.0
    total = 1.0
    for k in range(1, 12):
        term *= x / k
        total += term
    return total


def sqrt(v):
    r = v * 0.5 + 0.5
    for _ in range(6):
        r = 0.5 * (r + v / r)
    return r


def waves(n):
    acc = 0
    for k in range(n):
        t = (k % 300) * 0.01
        acc += quantise(sin(t) * exp(-t * 0.5), 64)
    return acc


def distances(n):
    acc = 0
    for k in range(n):
        a = (k % 97) * 0.25 + 1.0
        b = (k % 89) * 0.5
        acc += quantise(sqrt(a * a + b * b) + a ** 0.5, 16)
    return acc


def poly(n):
    acc = 0
    for k in range(n):
        x = (k % 200) * 0.01 - 1.0
        y = ((0.5 * x - 0.25) * x + 0.75) * x - 0.125
        acc += quantise(max(y, -y * 0.5) + min(x, 0.25) * 3, 256) + int(x * 4)
    return acc


def series(terms):
    s = 0.0
    sign = 1.0
    for k in range(terms):
        s += sign / (2 * k + 1)
        sign = -sign
    return quantise(s * 4.0, 100)


print('mathfloat', waves(60000), distances(150000), poly(400000), series(600000))
