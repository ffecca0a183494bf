# Integer loops: while and for loops with small-integer arithmetic, masks and
# comparisons; every value stays a small integer.
def lcg_walk(n):
    x = 12345
    acc = 0
    i = 0
    while i < n:
        x = (x * 1103 + 12345) & 0xFFFFF
        if x & 1:
            acc += x >> 3
        else:
            acc -= x >> 5
        acc &= 0xFFFFFF
        i += 1
    return acc


def sieve_count(limit):
    flags = [True] * limit
    flags[0] = flags[1] = False
    count = 0
    for i in range(2, limit):
        if flags[i]:
            count += 1
            for j in range(i * i, limit, i):
                flags[j] = False
    return count


def sieves(n):
    total = 0
    for k in range(n):
        total += sieve_count(20000 + k)
    return total


def collatz_max(n):
    best = 0
    for start in range(1, n):
        steps = 0
        v = start
        while v != 1:
            if v % 2 == 0:
                v //= 2
            else:
                v = 3 * v + 1
            steps += 1
        if steps > best:
            best = steps
    return best


print('loops', lcg_walk(3000000), sieves(40), collatz_max(50000))
