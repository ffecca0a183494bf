# Text formatting: f-strings with format specs, str.format with positional,
# named and indexed fields, printf-style %, padding, alignment, bases,
# thousands separators and floats that are exact in binary.
class Item:
    def __init__(self, name, qty, price):
        self.name = name
        self.qty = qty
        self.price = price

    def __repr__(self):
        return 'Item(%r, %d)' % (self.name, self.qty)


def checksum(s, k):
    return len(s) + ord(s[k % len(s)])


def run(n):
    items = [Item('part%d' % (i % 50), i % 9 + 1, (i % 400) * 0.25) for i in range(200)]
    acc = 0
    for r in range(n):
        it = items[r % 200]
        total = it.qty * it.price
        line = f'{it.name:<10}|{it.qty:>4d}|{it.price:8.2f}|{total:10.3f}|'
        acc += checksum(line, r)
        row = '{0:>6} {1:^9} {2:x} {2:o} {3!r}'.format(r, it.name, r * 7, it)
        acc += checksum(row, r)
        named = '{who} owes {amt:,} ({pct:.1%})'.format(who=it.name, amt=r * 1001, pct=it.qty / 8)
        acc += checksum(named, r)
        old = '%-8s %5d %08.3f %+d %x %s' % (it.name, r, it.price, -r, r, [r, it.qty])
        acc += checksum(old, r)
        acc += checksum(f'{r:#06x}{r:>+7}{it.name!s:.3}{r * 3:_}', r)
        acc &= 0xFFFFFF
    return acc


print('formatting', run(110000))
