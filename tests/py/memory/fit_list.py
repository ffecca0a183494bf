# A list grown by appends to 40,000 entries (160 KB of items) fits in the
# board's heap: the heap must not fail it because its free memory is split
# into pieces (the last doubling needs one 256 KB block).
l = []
for i in range(40000):
    l.append(i)
print('list', len(l), l[-1], sum(l[::1000]))
