#!/usr/bin/python3
"""hashlib against CPython's hashlib on random data.

Run with /usr/bin/python3: hashlib_cpython.py RUNNER.

Lengths sit around the 64-byte block and the 55/56-byte padding edge (and a
few long ones); each message is fed whole, and again in random pieces with a
digest taken after every piece, so digest() must leave the running state as
it was. The host runner prints each digest in hex; CPython's must match.
"""
import hashlib
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'data_modules'))
from hex_frames import READ_HEX, frame  # noqa: E402

RUNNER_SCRIPT = r'''
import sys
import hashlib
''' + READ_HEX + r'''

count = int(sys.stdin.readline())
for i in range(count):
    name = sys.stdin.readline().strip()
    cuts = [int(c) for c in sys.stdin.readline().split()]
    data = read_hex()
    whole = hashlib.new(name, data).digest().hex()
    h = hashlib.new(name)
    steps = []
    at = 0
    for cut in cuts + [len(data)]:
        h.update(memoryview(data)[at:cut])
        steps.append(h.digest().hex())
        at = cut
    print('case', i, whole, ','.join(steps))
    data = None
print('done')
'''

LENGTHS = [0, 1, 3, 55, 56, 57, 63, 64, 65, 111, 112, 119, 120, 127, 128, 129, 191, 192, 1000, 4095, 4096, 65537]


def main():
    runner = sys.argv[1]
    rng = random.Random(256)
    cases = []
    for name in ('sha1', 'sha256'):
        for n in LENGTHS:
            data = rng.randbytes(n)
            cuts = sorted(rng.randrange(n + 1) for _ in range(rng.randrange(0, 6)))
            cases.append((name, cuts, data))
    stdin = [b'%d\n' % len(cases)]
    for name, cuts, data in cases:
        stdin.append(name.encode() + b'\n' + ' '.join(map(str, cuts)).encode() + b'\n' + frame(data))
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, 'hash_cases.py')
        with open(script, 'w') as f:
            f.write(RUNNER_SCRIPT)
        proc = subprocess.run([runner, '--run', script], input=b''.join(stdin), capture_output=True, timeout=300)
    lines = proc.stdout.decode('utf-8', 'replace').replace('\r\n', '\n').splitlines()
    got = {}
    for line in lines:
        parts = line.split()
        if len(parts) == 4 and parts[0] == 'case':
            got[int(parts[1])] = (parts[2], parts[3])
    failures = 0
    for i, (name, cuts, data) in enumerate(cases):
        want_steps = []
        h = hashlib.new(name)
        at = 0
        for cut in cuts + [len(data)]:
            h.update(data[at:cut])
            want_steps.append(h.hexdigest())
            at = cut
        want = (hashlib.new(name, data).hexdigest(), ','.join(want_steps))
        if got.get(i) != want:
            failures += 1
            print('%s of %d bytes (cut at %s) differs from CPython: %s' % (name, len(data), cuts, got.get(i)))
    if proc.returncode != 0 or 'done' not in lines:
        print('runner exit status %d\n%s' % (proc.returncode, proc.stderr.decode()[-2000:]))
        return 1
    if failures:
        return 1
    print('%d messages hash as CPython hashes them, whole and in pieces' % len(cases))
    return 0


if __name__ == '__main__':
    sys.exit(main())
