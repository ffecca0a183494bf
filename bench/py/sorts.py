# Sorting: shuffled integers, already sorted and reversed runs, tuples (as
# sorted(dict.items()) gives) and a key function.
def shuffled(n, seed):
    out = []
    x = seed
    for _ in range(n):
        x = (x * 1103 + 12345) & 0xFFFFF
        out.append(x)
    return out


def work(rounds):
    acc = 0
    ordered = list(range(300))
    backwards = ordered[::-1]
    pairs = [(i % 97, i) for i in range(300)]
    for r in range(rounds):
        data = shuffled(4000, r)
        acc += sorted(data, key=lambda v: -v)[7]
        data.sort()
        acc += data[r % 4000]
        acc += sorted(ordered)[r % 300] + sorted(backwards)[r % 300]
        acc += sorted(pairs)[r % 300][1]
        acc &= 0xFFFFFFF
    return acc


print('sorts', work(400))
