# Long concatenations share one growing buffer: every string keeps its own
# text whatever is appended after it, forks copy, and the cached length and
# ASCII flags stay right after slicing, concatenating and sharing.
base = 'x' * 300
a = base + 'A'
b = a + 'B'          # appends after a in place
c = a + 'C'          # a no longer ends the buffer: a copy
d = b + 'D'          # b ends it: appends again
print(len(a), len(b), len(c), len(d))
print(a[-1], b[-2:], c[-2:], d[-3:])
print(a == base + 'A', b == base + 'AB', c == base + 'AC', d == base + 'ABD')
print(a.endswith('xA'), repr(a[295:]), repr(c[299:]))
print(hash(a) == hash(''.join(['x' * 300, 'A'])), {a: 1}.get('x' * 300 + 'A'))
print(a + a == 'x' * 300 + 'A' + 'x' * 300 + 'A', len(a + a))
e = a + b            # the right operand may live on the same buffer
print(e[299:303], len(e))

# Built piece by piece, mixing ASCII and two-byte characters.
s = ''
ref = []
for i in range(700):
    piece = '\u00e9' if i % 7 == 3 else chr(97 + i % 26)
    s += piece
    ref.append(piece)
print(len(s), len(s.encode()), s[0], s[3], s[-1], s[-4], s[350], s[699])
print(all(s[i] == ref[i] for i in range(len(ref))), all(s[-i] == ref[-i] for i in range(1, len(ref) + 1)))
print(s[340:350], s[-10:], s[690:800], repr(s[800:]), s[3:4], len(s[100:600]))
step = ''.join(s[i] for i in range(0, 700, 3))
print(len(step), step[:12])
t = s + 'z'
print(len(t), t[-2:], t[699], len(s))

# An ASCII text grown long, then indexed and sliced.
w = ''
for i in range(400):
    w += str(i % 10)
print(len(w), w[0], w[-1], w[123], w[-123], w[100:110], len(w[:-5]))
w2 = w + '\u00e9\u00e9'
print(len(w2), w2[-1], w2[-3], w2[399:], len(w))
try:
    w[400]
except IndexError as ex:
    print('IndexError', ex)
try:
    s[-701]
except IndexError as ex:
    print('IndexError', ex)

# bytes and the str/bytes sharing conversions.
by = b'y' * 300
b1 = by + b'1'
b2 = by + b'2'
b3 = b1 + b'3'
print(b1[-1], b2[-2:], b3[-2:], len(b1), len(b3))
enc = a.encode()     # shares a's buffer
enc2 = enc + b'!'
a2 = a + '?'
print(enc2[-2:], a2[-2:], len(a), a[-1], len(enc2))
dec = b3.decode()
dec2 = dec + 'q'
print(dec2[-3:], str(b1, 'utf-8')[-2:], len(dec), b3[-1])


class S(str):
    pass


u = S(a)
print(type(u).__name__, len(u), u[-1], u[:2], (u + 'u')[-2:], u == a, {a: 'k'}[u])
v = S(s) + '!'
print(type(v).__name__, len(v), v[3], v[-1])

# Positions given to and returned by the searching methods, on long ASCII
# and non-ASCII text built piece by piece.
p = ''
q = ''
for i in range(200):
    p += 'ab;'
    q += '\u00e9b;'
print(p.find(';', 100), p.find('b', 301), p.rfind('a', 0, 500), p.index(';', -10), p.count(';', 50, 400))
print(q.find(';', 100), q.find('b', 301), q.rfind('\u00e9', 0, 500), q.index(';', -10), q.count(';', 50, 400))
print(q[598], q[-1], q[301], len(q), q[590:], q.find('x', 5))
