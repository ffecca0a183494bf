# Large dicts and sets of string keys (tables beyond 255 slots place strings
# by more than their 8-bit hash): growth, deletion, re-adding, lookups of
# absent keys, interned and run-time keys with the same text, and str
# subclass keys that must find the equal plain string.
def check_dict(n):
    d = {}
    keys = ['key%d' % i for i in range(n)]
    for i, k in enumerate(keys):
        d[k] = i
    bad = sum(1 for i, k in enumerate(keys) if d.get(k) != i)
    # Delete every third key, then look everything up again.
    for k in keys[::3]:
        del d[k]
    present = sum(1 for k in keys if k in d)
    gone = sum(1 for k in keys[::3] if k in d)
    # Re-add the deleted ones with new values; deleted slots are reused.
    for k in keys[::3]:
        d[k] = -1
    readded = sum(1 for k in keys[::3] if d[k] == -1)
    absent = sum(1 for i in range(n) if ('nokey%d' % i) in d)
    # The same texts built another way (slices, joins) are found too.
    rebuilt = sum(1 for k in keys if ('x' + k)[1:] in d and ''.join([k[:2], k[2:]]) in d)
    print('dict', n, len(d), bad, present, gone, readded, absent, rebuilt)


for n in (10, 300, 1000, 4000):
    check_dict(n)

# Short literal keys are interned; keys built at run time are not.
d = {}
for i in range(600):
    d['k' + str(i)] = i
print('interned lookups', d['k7'], d['k42'], d['k599'], 'k600' in d)

# Popping everything empties the table; it can be filled again.
while d:
    d.popitem()
print('emptied', len(d))
for i in range(600):
    d['k' + str(i)] = i
print('refilled', len(d), sum(d.values()))


class S(str):
    pass


class H(str):
    def __hash__(self):
        return 12345


big = {('name%d' % i): i for i in range(1000)}
print('str subclass', big[S('name5')], S('name999') in big, S('name1000') in big)
big[S('name5')] = 'sub'
print('kept plain key', len(big), big['name5'], type([k for k in big if k == 'name5'][0]).__name__)
print('own hash', H('name6') in {H('name6'): 1}, len({H('a'): 1, H('b'): 2}))

s = set()
for i in range(3000):
    s.add('item%d' % i)
for i in range(0, 3000, 2):
    s.discard('item%d' % i)
print('set', len(s), sum(1 for i in range(3000) if ('item%d' % i) in s), 'item1' in s, 'item0' in s)
s |= {'item%d' % i for i in range(0, 3000, 4)}
print('set union', len(s))
print('frozenset', frozenset('w%d' % i for i in range(500)) == frozenset('w%d' % i for i in reversed(range(500))))
