# List work: append, indexing, slicing, comprehensions, sort, reverse and
# membership tests.
def build(n):
    out = []
    x = 7
    for _ in range(n):
        x = (x * 75 + 74) % 65537
        out.append(x)
    return out


def work(rounds):
    acc = 0
    for r in range(rounds):
        data = build(2000)
        evens = [v for v in data if v % 2 == 0]
        data.sort()
        acc += data[len(data) // 2] + len(evens)
        top = data[-10:]
        top.reverse()
        acc += top[0] - top[-1]
        acc += sum(data[::97])
        rot = data[r % 50:] + data[:r % 50]
        acc += rot[0]
        if 40000 in data:
            acc += 1
        acc &= 0xFFFFFFF
    return acc


print('lists', work(3500))
