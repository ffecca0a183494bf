# __del__ of Python classes: run once when the collector finds the instance
# unreachable, and at the end of the run for those still alive; inherited
# like any method, also when added to the class later or when the instance
# comes from __new__; an exception in it is printed and goes no further;
# allocating in it raises MemoryError.
import gc

seen = [0] * 20
counts = [0] * 3

class A:
    def __init__(self, n):
        self.n = n
    def __del__(self):
        seen[self.n] += 1

class B(A):
    pass

class ByNew:
    def __new__(cls):
        return object.__new__(cls)
    def __del__(self):
        counts[0] += 1

class Later:
    pass

def later_del(self):
    counts[1] += 1
Later.__del__ = later_del

class Allocates:
    def __del__(self):
        try:
            [0] * 100
        except MemoryError:
            counts[2] += 1

def make():
    for i in range(10):
        A(i)
        B(10 + i)
        ByNew()
        Later()
        Allocates()

make()
gc.collect()
gc.collect()
print('most collected:', sum(seen) >= 10, counts[0] >= 5, counts[1] >= 5)
print('MemoryError in most:', counts[2] >= 5)
print('none twice:', max(seen) <= 1)

class Last:
    def __del__(self):
        print('finalised at the end, none twice:', max(seen) <= 1)
        raise ValueError('from __del__')

keep = Last()
print('end of program')
