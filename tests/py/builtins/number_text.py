# bin, oct and hex are the formatting operators' texts: '{:#b}'.format(x),
# '%#o' % x and '%#x' % x, for every integer size and sign.
values = [0, 1, -1, 5, -5, 255, -256, 2**30 - 1, -2**30, 2**31, -2**31 - 1, 2**64 + 3, -2**100, True, False]
for v in values:
    got = (bin(v), oct(v), hex(v))
    want = ('{:#b}'.format(v), '%#o' % v, '%#x' % v)
    print(got, got == want)
for v in (int('1' * 40, 2), -int('7' * 25, 8), int('f' * 33, 16)):
    print(int(bin(v), 0) == v, int(oct(v), 0) == v, int(hex(v), 0) == v)
# anything but an integer is a TypeError; a tuple is one value, not an
# argument list for the operator
for bad in (1.5, (1,), (), '7', None):
    for name, f in (('bin', bin), ('oct', oct), ('hex', hex)):
        try:
            print(name, f(bad))
        except (TypeError, ValueError) as e:
            print(name, repr(bad), type(e).__name__)

# the deliberate departures from the usual built-ins
print(pow(2, 10), pow(-2, 3), pow(2, -1))
for call in (lambda: pow(2, 10, 7), lambda: pow(2, 10, None)):
    try:
        call()
    except NotImplementedError as e:
        print('NotImplementedError', e)
try:
    next(iter([]), 0)
except TypeError:
    print('TypeError next with default')
try:
    next(iter([]))
except StopIteration:
    print('StopIteration')
for f in (123, 'text', b'', None.__class__):
    try:
        print('never', file=f)
    except OSError as e:
        print('OSError', type(f).__name__, e)
