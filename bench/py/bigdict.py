# Dicts with a few thousand string keys: building, lookups of present and
# missing keys, updates, deletion and re-insertion, membership, and
# iteration over items.
def make_keys(n, salt):
    return ['%s-%d-%d' % (salt, i % 97, i) for i in range(n)]


def work(rounds):
    acc = 0
    keys = make_keys(2500, 'user')
    missing = make_keys(600, 'nobody')
    for r in range(rounds):
        d = {}
        for i, k in enumerate(keys):
            d[k] = i
        for k in keys:
            acc += d[k]
        for k in missing:
            if k in d:
                acc += 1
        for k in keys[::3]:
            d[k] += r
        for k in keys[1::4]:
            del d[k]
        for k in keys[1::8]:
            d[k] = -1
        acc += len(d) + sum(v for k, v in d.items() if v > 2490)
        counts = {}
        for k in keys:
            p = k[:7]
            counts[p] = counts.get(p, 0) + 1
        acc += len(counts) + max(counts.values())
        acc &= 0xFFFFFFF
    return acc


print('bigdict', work(500))
