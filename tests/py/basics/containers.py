# Lists, tuples, dicts and sets (dict and set contents printed sorted: plain
# dicts do not keep insertion order).
l = [3, 1, 2]
l.sort()
l.extend(l)
print(l, l[1:4], l[::-2], len(l))
t = (1, 'two', 3.5)
print(t, t[1], t[-1], (1,), ())
d = {'b': 2, 'a': 1}
d['c'] = 3
print(sorted(d.items()), 'a' in d, d.get('z', 0), len(d))
s = {3, 1, 2}
print(sorted(s | {4}), sorted(s & {1, 5}), sorted(s - {1}))
a, *b, c = range(6)
print(a, b, c)
print(list(zip('abc', range(3))), list(enumerate('xy', 1)), list(reversed([1, 2, 3])))
print('%d-%s' % (1, 'x') if False else 'ok', repr('it\'s'), 'é'[0], len('héllo'))
