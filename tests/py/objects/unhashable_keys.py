# An unhashable key is a TypeError in every lookup, whatever the dict or set
# holds (an empty one, or one holding only strings, included).
empty = {}
names = {'a': 1}
numbers = {1: 2}
cases = [
    ('{}[[1]]', lambda: empty[[1]]),
    ("{'a': 1}[[1]]", lambda: names[[1]]),
    ('{1: 2}[[1]]', lambda: numbers[[1]]),
    ('[1] in {}', lambda: [1] in empty),
    ("[1] in {'a': 1}", lambda: [1] in names),
    ("{}.get([1])", lambda: empty.get([1])),
    ("{'a': 1}.get({})", lambda: names.get({})),
    ("{'a': 1}.pop([1], 0)", lambda: names.pop([1], 0)),
    ("[1] in {}.keys()", lambda: [1] in empty.keys()),
    ('[1] in set()', lambda: [1] in set()),
    ('set().discard([1])', lambda: set().discard([1])),
    ('set().remove([1])', lambda: set().remove([1])),
    ('set().isdisjoint([[1]])', lambda: set().isdisjoint([[1]])),
    ('set().intersection([[1]])', lambda: set().intersection([[1]])),
    ('[1] in frozenset()', lambda: [1] in frozenset()),
    ("{}['missing']", lambda: empty['missing']),
    ('{}[(1, 2)]', lambda: empty[(1, 2)]),
    ('set().remove(1)', lambda: set().remove(1)),
]
def delete():
    del empty[[1]]
cases.append(('del {}[[1]]', delete))
for text, f in cases:
    try:
        print(text, '->', f())
    except TypeError:
        print(text, '-> TypeError')
    except KeyError as e:
        print(text, '-> KeyError', repr(e.args[0]))
