# Generator pipelines: stages of generator functions and generator
# expressions chained with map, filter, zip and enumerate, consumed by sum,
# any, a dict and a for loop.
def numbers(n):
    x = 7
    for _ in range(n):
        x = (x * 75 + 74) % 65537
        yield x


def window(it, size):
    buf = []
    for v in it:
        buf.append(v)
        if len(buf) == size:
            yield buf[0] + buf[-1]
            buf.pop(0)


def tagged(it):
    for i, v in enumerate(it):
        yield (i % 10, v)


def run(rounds):
    acc = 0
    for r in range(rounds):
        src = numbers(6000)
        smooth = window(src, 4)
        odd = (v for v in smooth if v & 1)
        scaled = map(lambda v: v // 3, odd)
        buckets = {}
        for key, v in tagged(scaled):
            buckets[key] = (buckets.get(key, 0) + v) & 0xFFFFF
        acc += sum(buckets.values())
        pairs = zip(numbers(3000), range(3000))
        acc += sum(a * b % 7 for a, b in pairs)
        acc += any(v == r for v in filter(lambda v: v % 5 == 0, numbers(2000)))
        acc &= 0xFFFFFFF
    return acc


print('pipeline', run(200))
