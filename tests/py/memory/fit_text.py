# Joining about 30 KB of text, and taking it apart and joining it again,
# fits in the board's heap.
lines = ['line %d of the text, with some words in it' % i for i in range(700)]
text = '\n'.join(lines)
parts = text.split('\n')
again = ''.join(p + '\n' for p in parts)
print('text', len(text), len(parts), len(again), text.upper()[-10:])
s = ''
for p in parts:
    s += p + '\n'
print('built', len(s), s == again)
