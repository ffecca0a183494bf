# A function is a generator when its text holds a yield, even where the
# compiler drops the code as never run.
def if_false():
    if False:
        yield

def if_zero():
    if 0:
        yield 1
    return 5

def while_zero():
    while 0:
        yield

def dead_elif(x):
    if x:
        pass
    elif False:
        yield

def after_true_if():
    if True:
        return
    else:
        yield

def after_true_elif(x):
    if 1:
        pass
    elif x:
        yield

def yield_from_dead():
    if False:
        yield from [1]
    print('body ran')

def nested_only():
    # The yields belong to the nested function and the lambda.
    if False:
        def inner():
            yield
        g = lambda: (yield)
    return 'plain'

cases = [if_false, if_zero, while_zero, lambda: dead_elif(1), after_true_if, lambda: after_true_elif(1),
         yield_from_dead, nested_only]
for fn in cases:
    r = fn()
    if type(r).__name__ == 'generator':
        try:
            next(r)
            print('yielded')
        except StopIteration as e:
            print('generator, returns', e.value)
    else:
        print('plain function, returns', r)
