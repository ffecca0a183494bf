# An exception escaping a generator two delegations deep reports every
# frame it crossed, innermost last.

def leaf():
    yield 1
    raise ValueError('from the leaf')

def middle():
    yield from leaf()

def top():
    for x in middle():
        yield x

print(list(top()))
