# repr escapes, one-character strings from indexing, and hashes of equal
# strings, however they were made (str and bytes hash alike, within 1..255).
for s in ['é', '\x7f', '\xa0', '\xad', '\u2028', 'it\'s', "say \"hi\"", 'tab\there', '\x00']:
    print(repr(s))
print(repr(b'\x00\x7f\xffA'), repr(b"it's"))
heap = 'ab' + 'c'   # made at run time
print(hash('abc') == hash(heap) == hash(b'abc'), 1 <= hash('abc') <= 255)
print('héllo'[-4], len('héllo'), 'héllo'[1:3])
try:
    'abc'[::2]
except NotImplementedError:
    print('NotImplementedError')
print(hash((1, 2)) == hash((2, 1)), {True: 'a', 1: 'b'})
print(sorted(set('mississippi')), frozenset([1, 2]) == {1, 2})
