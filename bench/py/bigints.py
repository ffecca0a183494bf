# Big integers: a digit spigot for pi, factorials, powers with modular
# reduction and conversion to decimal text.
def pi_digits(n):
    q, r, t, k, m, x = 1, 0, 1, 1, 3, 3
    out = 0
    count = 0
    while count < n:
        if 4 * q + r - t < m * t:
            out = (out * 7 + m) % 1000000007
            count += 1
            q, r, m = 10 * q, 10 * (r - m * t), (10 * (3 * q + r)) // t - 10 * m
        else:
            q, r, t, k, m, x = q * k, (2 * q + r) * x, t * x, k + 1, (q * (7 * k + 2) + r * x) // (t * x), x + 2
    return out


def factorial(n):
    f = 1
    for i in range(2, n + 1):
        f *= i
    return f


def digit_sum(v):
    s = 0
    for c in str(v):
        s += ord(c) - 48
    return s


acc = 0
for k in range(12):
    acc += pi_digits(900 + k)
acc += digit_sum(factorial(1400))
p = pow(3, 20000) % (2 ** 521 - 1)
acc += p % 1000003
acc += digit_sum(2 ** 6000 * 5 ** 3000 + 12345)
print('bigints', acc)
