# The generator's documented first values, the ranges each function covers,
# and every argument error.
import random

random.seed(0)
first = [random.getrandbits(32) for _ in range(3)]
print([hex(v) for v in first])
random.seed(0)
print([random.getrandbits(32) for _ in range(3)] == first)
random.seed(2 ** 32)          # only the low 32 bits count
print([random.getrandbits(32) for _ in range(3)] == first)
random.seed(-2 ** 32)
print(random.getrandbits(32) == first[0])

random.seed(7)
print(random.getrandbits(0), type(random.getrandbits(32)).__name__)
print(all(0 <= random.getrandbits(5) < 32 for _ in range(200)))
print(all(0 <= random.randrange(5) <= 4 for _ in range(200)))
print(sorted(set(random.randrange(10, 0, -3) for _ in range(200))))
print(sorted(set(random.randrange(-3, 3) for _ in range(200))))
print(sorted(set(random.randrange(1, 10, 4) for _ in range(200))))
print(set(random.randint(3, 3) for _ in range(10)))
print(sorted(set(random.randint(-1, 1) for _ in range(100))))
print(sorted(set(random.choice("abc") for _ in range(100))))
print(random.choice((None,)), random.choice(range(5, 6)))
print(all(0.0 <= random.random() < 1.0 for _ in range(1000)))
print(all(2.0 <= random.uniform(2, 3) <= 3.0 for _ in range(200)))
print(all(2.0 <= random.uniform(3, 2) <= 3.0 for _ in range(200)))
print(random.uniform(1, 1))
big = [random.randrange(-2 ** 31, 2 ** 31 - 1) for _ in range(50)]
print(all(-2 ** 31 <= v < 2 ** 31 - 1 for v in big), len(set(big)) > 40)

def show(expr):
    try:
        print(expr, '->', repr(eval(expr)))
    except Exception as e:
        print(expr, '->', type(e).__name__, e)

for expr in [
    'random.getrandbits(33)', 'random.getrandbits(-1)', 'random.getrandbits(1.0)',
    'random.randrange(3, 3)', 'random.randrange(0)', 'random.randrange(5, 1)', 'random.randrange(0, 10, 0)',
    'random.randrange(0, 10, -1)', 'random.randrange(10, 0, 1)', 'random.randrange(2 ** 40)',
    'random.randrange()', 'random.randrange(1, 2, 3, 4)',
    'random.randint(4, 3)', 'random.choice([])', 'random.choice(5)', 'random.seed()', 'random.seed(1.5)',
    'random.uniform("a", 1)',
    'sorted(k for k in dir(random) if not k.startswith("_"))',
]:
    show(expr)

# The marker value means "never seeded": the next step takes its state from
# the hardware random source, so two such seeds do not repeat a sequence.
random.seed(0xEDA4BABA)
a = [random.getrandbits(32) for _ in range(2)]
random.seed(0xEDA4BABA)
b = [random.getrandbits(32) for _ in range(2)]
print(a != b)
