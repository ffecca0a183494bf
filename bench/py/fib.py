# Recursive calls: doubly recursive Fibonacci and Ackermann-style descent.
def fib(n):
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)


def tak(x, y, z):
    if y < x:
        return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y))
    return z


total = 0
for n in range(22, 32):
    total += fib(n)
total += tak(18, 12, 6) * 1000
print('fib', total)
