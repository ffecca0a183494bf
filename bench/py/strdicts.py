# Dicts with string keys: counting words built at run time, lookups of
# present and missing keys, and attribute-like access through a dict of
# interned names.
def word(i):
    return 'k' + str(i % 300)


def work(rounds):
    acc = 0
    names = {'alpha': 1, 'beta': 2, 'gamma': 3, 'delta': 4, 'epsilon': 5}
    for r in range(rounds):
        counts = {}
        for i in range(1000):
            k = word(i * 31 + r)
            counts[k] = counts.get(k, 0) + 1
        for i in range(300):
            if ('m' + str(i)) in counts:
                acc += 1
        acc += len(counts) + counts['k7'] + names['gamma'] + names['epsilon']
        acc += sorted(counts.items())[3][1]
    return acc


print('strdicts', work(1000))
