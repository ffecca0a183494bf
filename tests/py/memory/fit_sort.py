# Sorting a few thousand records several ways fits in the board's heap.
class Rec:
    def __init__(self, i):
        self.name = 'record-%05d' % ((i * 7919) % 2000)
        self.value = i % 97
        self.i = i


recs = [Rec(i) for i in range(2000)]
by_name = sorted(recs, key=lambda r: r.name)
by_value = sorted(recs, key=lambda r: (r.value, r.i))
recs.sort(key=lambda r: -r.i)
rows = sorted((r.value, r.name) for r in recs)
print('records', by_name[0].name, by_name[-1].i, by_value[-1].i, recs[0].i, rows[0], rows[-1])
