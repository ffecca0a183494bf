# The standard streams: writes count every character, each stream works in
# one direction only (EPERM the other way), close leaves them open, print
# checks its file.
import sys

print(sys.stdin, sys.stdout, sys.stderr)
n = sys.stdout.write('x\r\n')
print(n)
print(sys.stdout.write('é\n'))
print('to stderr', file=sys.stderr, flush=True)
for stream, op in ((sys.stdin, 'write'), (sys.stdout, 'read'), (sys.stderr, 'readline')):
    try:
        if op == 'write':
            stream.write('x')
        else:
            getattr(stream, op)()
    except OSError as e:
        print(op, 'OSError', e.errno)
print(sys.stdout.close() is sys.stdout)
with sys.stdout as f:
    print(f is sys.stdout)
print('still open')
for bad in (123, 'text'):
    try:
        print('x', file=bad)
    except OSError:
        print('file', repr(bad), 'OSError')
try:
    print('x', sep=None)
except TypeError:
    print('sep None TypeError')
