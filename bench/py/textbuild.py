# Building and taking apart long strings: += in a loop, slicing, indexing
# by position over ASCII and non-ASCII text, find with a start position,
# and joining many pieces.
def build(n):
    s = ''
    for i in range(n):
        s += 'item%d;' % (i % 1000)
    return s


def scan(s):
    # Walk the text by index and by find, as a hand-written parser does.
    acc = 0
    i = 0
    while True:
        j = s.find(';', i)
        if j < 0:
            break
        acc += len(s[i:j]) + ord(s[j - 1])
        i = j + 1
    for k in range(0, len(s), 7):
        acc += ord(s[k])
    return acc


def accents(n):
    t = ''
    for i in range(n):
        t += 'caf\u00e9 ' if i % 3 == 0 else 'tea '
    acc = 0
    for k in range(len(t)):
        if t[k] == '\u00e9':
            acc += k
    return acc + len(t)


def work(rounds):
    acc = 0
    for r in range(rounds):
        s = build(2000 + r % 7)
        acc += len(s) + scan(s)
        acc += accents(1500)
        parts = s.split(';')
        acc += len('-'.join(parts[::-1]))
        acc += len(s[100:-100].upper()) + s.count('item9')
        acc &= 0xFFFFFFF
    return acc


print('textbuild', work(500))
