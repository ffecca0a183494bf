# String work without string methods: concatenation, slicing, indexing,
# ord/chr, str() of integers, comparison, membership and hashing by dict.
def caesar(s, k):
    out = ''
    for c in s:
        o = ord(c)
        if 97 <= o <= 122:
            out += chr((o - 97 + k) % 26 + 97)
        else:
            out += c
    return out


def work(rounds):
    base = 'the quick brown fox jumps over the lazy dog '
    acc = 0
    for r in range(rounds):
        s = caesar(base, r % 26)
        t = s[r % 10:] + s[:r % 10]
        acc += ord(t[0]) + len(t)
        if 'fox' in s:
            acc += 1
        if s < t:
            acc += 2
        n = str(r * 12345)
        acc += len(n) + ord(n[-1])
        acc += ord(t[-4])
    parts = []
    for i in range(2000):
        parts.append(str(i) + ':' + chr(65 + i % 26))
    acc += len(sorted(parts)[1234])
    return acc


print('strings', work(100000))
