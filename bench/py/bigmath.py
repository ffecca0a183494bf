# Big-integer arithmetic: products of large numbers, Fibonacci by doubling,
# modular powers, integer square roots by Newton's method, division and
# conversion to and from decimal text.
def fib(n):
    # Fast doubling: F(2k) = F(k) * (2 F(k+1) - F(k)), F(2k+1) = F(k)^2 + F(k+1)^2.
    a, b = 0, 1
    for bit in bin(n)[2:]:
        c = a * (2 * b - a)
        d = a * a + b * b
        if bit == '1':
            a, b = d, c + d
        else:
            a, b = c, d
    return a


def isqrt(n):
    x = 1 << ((n.bit_length() + 1) // 2)
    while True:
        y = (x + n // x) // 2
        if y >= x:
            return x
        x = y


def work(rounds):
    acc = 0
    for r in range(rounds):
        f = fib(20000 + r % 9)
        g = fib(15000 + r % 7)
        acc += (f * g) % 1000000007
        acc += isqrt(f * 10 ** 40) % 1000003
        q, m = divmod(f, g + 1)
        acc += q % 99991 + m % 99989
        acc += (3 ** (300 + r % 50)) % (g + 7) % 65521
        t = str(g)
        acc += int(t[-40:] + t[:40]) % 7919 + len(t)
        acc &= 0xFFFFFFF
    return acc


print('bigmath', work(300))
