# Every common operator on small integers at the edges of the small range
# (+-2**30) and around zero, in plain and in-place form: results that leave
# the range become big integers, floor division and modulo keep Python's
# signs, and comparisons order negative and positive values correctly.
edges = [0, 1, -1, 2, -2, 7, -7, 2**30 - 1, -2**30, 2**30 - 2, -2**30 + 1, 2**15, -2**15, 46341]
ops = [
    ('+', lambda a, b: a + b), ('-', lambda a, b: a - b), ('*', lambda a, b: a * b),
    ('&', lambda a, b: a & b), ('|', lambda a, b: a | b), ('^', lambda a, b: a ^ b),
    ('<', lambda a, b: a < b), ('<=', lambda a, b: a <= b), ('>', lambda a, b: a > b),
    ('>=', lambda a, b: a >= b), ('==', lambda a, b: a == b), ('!=', lambda a, b: a != b),
]
for name, f in ops:
    print(name, [f(a, b) for a in edges for b in edges])


def inplace(a, b):
    out = []
    x = a
    x += b
    out.append(x)
    x = a
    x -= b
    out.append(x)
    x = a
    x *= b
    out.append(x)
    x = a
    x &= b
    out.append(x)
    x = a
    x |= b
    out.append(x)
    x = a
    x ^= b
    out.append(x)
    return out


print([inplace(a, b) for a in edges for b in edges])

for a in edges:
    row = []
    for b in edges:
        if b == 0:
            continue
        q = a
        q //= b
        m = a
        m %= b
        row.append((a // b, a % b, q, m))
    print(a, row)
    print([a >> s for s in (0, 1, 29, 30, 31, 40)])

# Constants around the one- and two-byte encodings of the instruction stream.
print([-65, -64, -63, -1, 0, 1, 62, 63, 64, 65, 127, 128, 8191, -8192, -8193, 8192, 2**20, -2**20])

# Unary operators on the same values (negating -2**30 leaves the range).
print([(-a, ~a, not a, +a) for a in edges], [not b for b in (True, False)])
