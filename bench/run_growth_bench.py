#!/usr/bin/python3
"""Growth benchmark: does work that is linear in N take linear time?

Each case runs at sizes N, 4N and 16N under `kestrun-sim --run` and under
/usr/bin/python3 in the same run. The program times only the measured loop
(time.monotonic_ns), so start-up and compilation do not count. For every
case and interpreter the script prints the times and the growth factor of
each step (time at 4N / time at N, time at 16N / time at 4N): about 4 for
linear work, about 16 for quadratic work.

    bench/run_growth_bench.py [SIM] [-k NAME ...] [--repeat N] [--timeout S]

It builds nothing: point it at an optimised kestrun-sim. Exit status: 0 when
every run succeeded and printed the same checksum under both interpreters,
1 otherwise, 2 for bad arguments.
"""

import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DEFAULT_SIM = os.path.join(ROOT, 'build', 'sim', 'ports', 'zephyr-ks', 'kestrun-sim')
CPYTHON = '/usr/bin/python3'
STEPS = (1, 4, 16)

# name: (base N, set-up code, measured code, checksum expression). The
# measured code is the body of a function timed by two clock readings
# around its call; all three see N.
CASES = {
    # s += piece in a loop.
    'concat': (2500, "", "s = ''\nfor i in range(N):\n    s += 'ab'\n", "len(s)"),
    # s[i] over a pure-ASCII string.
    'index_ascii': (2500, "s = 'abcdefgh' * (N // 8)\n",
                    "acc = 0\nfor r in range(4):\n    for i in range(len(s)):\n        acc += ord(s[i])\n", "acc"),
    # s[i] over a string with two-byte characters.
    'index_utf8': (2500, "s = 'ab\u00e9d' * (N // 4)\n",
                   "acc = 0\nfor r in range(4):\n    for i in range(len(s)):\n        acc += ord(s[i])\n", "acc"),
    # A dict with string keys growing to thousands of entries, then lookups.
    'dict_str': (250, "keys = ['key%d' % i for i in range(N)]\n",
                 "d = {}\nfor k in keys:\n    d[k] = len(d)\nacc = 0\nfor k in keys:\n    acc += d[k]\n"
                 "for i in range(N):\n    if ('nokey%d' % i) in d:\n        acc += 1\n", "acc"),
    # list append up to 40,000 entries.
    'list_append': (2500, "", "l = []\nfor i in range(N):\n    l.append(i)\n", "len(l) + l[-1]"),
    # ''.join of many pieces.
    'join': (1500, "words = ['ab', 'cde', 'f', 'ghij', 'kl']\npieces = [words[i % 5] for i in range(N)]\n",
             "for r in range(10):\n    s = ''.join(pieces)\n", "len(s)"),
}

TEMPLATE = """import time
N = {n}
{setup}

def work():
{body}
    return {check}

t0 = time.monotonic_ns()
r = work()
t1 = time.monotonic_ns()
print('result', r)
print('ns', t1 - t0)
"""


def run_case(argv_prefix, name, n, timeout, repeat):
    base, setup, body, check = CASES[name]
    body = ''.join('    ' + line + '\n' for line in body.splitlines())
    text = TEMPLATE.format(n=n, setup=setup, body=body, check=check)
    fd, path = tempfile.mkstemp(prefix='growth_%s_' % name, suffix='.py')
    try:
        with os.fdopen(fd, 'w') as f:
            f.write(text)
        best = None
        result = None
        for _ in range(repeat):
            try:
                proc = subprocess.run(argv_prefix + [path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      timeout=timeout)
            except subprocess.TimeoutExpired:
                return None, 'timeout after %g s' % timeout
            out = proc.stdout.decode('utf-8', 'replace').replace('\r', '')
            lines = dict(l.split(' ', 1) for l in out.splitlines() if ' ' in l)
            if proc.returncode != 0 or 'ns' not in lines:
                tail = (out.strip() or proc.stderr.decode('utf-8', 'replace').strip()).splitlines()[-1:]
                return None, 'failed (status %d): %s' % (proc.returncode, ' '.join(tail))
            ns = int(lines['ns'])
            result = lines['result']
            best = ns if best is None else min(best, ns)
        return (best / 1e9, result), None
    finally:
        os.unlink(path)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('sim', nargs='?', default=DEFAULT_SIM)
    ap.add_argument('-k', action='append', default=[], help='run only the named cases')
    ap.add_argument('--repeat', type=int, default=3)
    ap.add_argument('--timeout', type=float, default=120)
    args = ap.parse_args()
    if not os.access(args.sim, os.X_OK):
        print('not an executable: %s' % args.sim, file=sys.stderr)
        return 2
    names = args.k or list(CASES)
    for name in names:
        if name not in CASES:
            print('unknown case: %s' % name, file=sys.stderr)
            return 2
    runners = [('kestrun', [args.sim, '--run']), ('cpython', [CPYTHON])]
    ok = True
    print('%-12s %-8s %10s %10s %10s %7s %7s' % ('case', 'runner', 't(N) s', 't(4N) s', 't(16N) s', '4N/N', '16N/4N'))
    for name in names:
        base = CASES[name][0]
        results = {}
        for label, prefix in runners:
            times = []
            for step in STEPS:
                outcome, err = run_case(prefix, name, base * step, args.timeout, args.repeat)
                if err:
                    print('%-12s %-8s N=%d %s' % (name, label, base * step, err))
                    ok = False
                    break
                times.append(outcome[0])
                results.setdefault(step, {})[label] = outcome[1]
            if len(times) == len(STEPS):
                g = [times[i + 1] / times[i] if times[i] > 0 else float('inf') for i in range(len(times) - 1)]
                print('%-12s %-8s %10.4f %10.4f %10.4f %7.1f %7.1f' % (name, label, *times, *g))
        for step, by in results.items():
            if len(by) == 2 and by['kestrun'] != by['cpython']:
                print('%-12s checksum differs at N=%d: %s against %s' % (name, base * step, by['kestrun'],
                                                                          by['cpython']))
                ok = False
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
