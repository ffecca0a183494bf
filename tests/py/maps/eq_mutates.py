# A key's __eq__ that empties or refills the container while a lookup runs:
# the lookup must start again on the new table, whatever its size.
class E:
    def __init__(self, box, tag):
        self.box = box
        self.tag = tag

    def __hash__(self):
        return 1

    def __eq__(self, other):
        self.box[0].clear()
        return False


def dict_case(name, op):
    box = [{}]
    d = box[0]
    d[E(box, 'first')] = 1
    try:
        r = op(d, E(box, 'second'))
        print(name, 'ok', r, len(d))
    except KeyError:
        print(name, 'KeyError', len(d))


def set_case(name, op):
    box = [set()]
    s = box[0]
    s.add(E(box, 'first'))
    try:
        r = op(s, E(box, 'second'))
        print(name, 'ok', r, len(s))
    except KeyError:
        print(name, 'KeyError', len(s))


def d_set(d, k):
    d[k] = 2
    return d[k] if False else None


dict_case('dict[k] = v', d_set)
dict_case('dict[k]', lambda d, k: d[k])
dict_case('dict.get', lambda d, k: d.get(k, 'dflt'))
dict_case('dict.setdefault', lambda d, k: d.setdefault(k, 3))
dict_case('dict.pop', lambda d, k: d.pop(k, 'dflt'))
dict_case('k in dict', lambda d, k: k in d)
dict_case('del dict[k]', lambda d, k: d.__delitem__(k))
dict_case('dict.update', lambda d, k: d.update({k: 4}))
set_case('set.add', lambda s, k: s.add(k))
set_case('k in set', lambda s, k: k in s)
set_case('set.discard', lambda s, k: s.discard(k))
set_case('set.remove', lambda s, k: s.remove(k))
set_case('set ^= ', lambda s, k: s.symmetric_difference_update({k}))


# __eq__ that grows the container instead (the table moves under the search).
class G:
    grown = False

    def __init__(self, d):
        self.d = d

    def __hash__(self):
        return 7

    def __eq__(self, other):
        if not G.grown:
            G.grown = True
            for i in range(40):
                self.d[1000 + i] = i
        return False


d = {}
d[G(d)] = 'a'
d[G(d)] = 'b'
print('grown', len(d), sorted(v for v in d.values() if isinstance(v, str)))
