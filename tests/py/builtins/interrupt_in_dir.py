# dir() skips attributes whose lookup raises an Exception, but a
# KeyboardInterrupt raised during a lookup reaches the program.
class Quiet:
    def __getattr__(self, name):
        raise ValueError(name)

print(len(dir(Quiet())) > 0)

class Loud:
    def __getattr__(self, name):
        raise KeyboardInterrupt

try:
    dir(Loud())
    print('swallowed')
except KeyboardInterrupt:
    print('KeyboardInterrupt')

# chr() of many code points does not keep each one interned for the run.
n = 0
for c in range(0x4e00, 0x4e00 + 20000):
    n += len(chr(c))
print(n, chr(65), chr(0x4e00) == '\u4e00')
print(round(2.5), round(3.5), round(1.25, 1), round(7, -1), round(15, -1))
for bad in (float('inf'), float('nan')):
    try:
        round(bad)
    except (OverflowError, ValueError) as e:
        print(type(e) is OverflowError)
