# Dict and set work with integer keys: insert, lookup, update, delete and
# membership; results are order independent.
def work(rounds):
    acc = 0
    for r in range(rounds):
        byint = {}
        for i in range(3000):
            byint[i * 7 % 2501] = i + r
        for i in range(0, 2501, 3):
            if i in byint:
                del byint[i]
        hits = 0
        for i in range(3000):
            hits += byint.get(i, 1)
        seen = set()
        for i in range(3000):
            seen.add(i * i % 1009)
        acc += len(byint) + sum(byint.values()) + len(seen) + hits
        for k, v in byint.items():
            acc += k * v & 0xFFFF
    return acc


print('dicts', work(300))
