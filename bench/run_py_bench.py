#!/usr/bin/python3
"""Runs the Python benchmark programs of bench/py/ under the host runner and
under CPython, and compares them.

Each program prints one checksum line last. For every program the script
runs it once (or --repeat times, keeping the fastest) under
`kestrun-sim --run` and under /usr/bin/python3, checks that both printed the
same checksum, and prints the two times and their ratio (runner / CPython).
A program that fails under the runner (an exception, a crash, a timeout)
or whose checksum differs is reported with the reason, and the others still
run. The geometric mean of the ratios covers the programs that ran on both
with equal checksums.

It builds nothing: point it at a built kestrun-sim (an optimised build, for
meaningful times):

    bench/run_py_bench.py [SIM] [-k NAME ...] [--repeat N] [--timeout S]

Exit status: 0 when every checksum that could be compared agreed, 1 when a
checksum differed (a wrong result), 2 for bad arguments.
"""

import argparse
import math
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PROGRAMS = os.path.join(HERE, 'py')
DEFAULT_SIM = os.path.join(ROOT, 'build', 'sim', 'ports', 'zephyr-ks', 'kestrun-sim')
CPYTHON = '/usr/bin/python3'


class Outcome:
    """One run of a program: the best time, the checksum, or why it failed."""

    def __init__(self, seconds=None, checksum=None, error=None):
        self.seconds = seconds
        self.checksum = checksum
        self.error = error


def last_line(text):
    lines = [l.rstrip('\r') for l in text.splitlines() if l.strip()]
    return lines[-1] if lines else ''


def run_once(argv, timeout):
    start = time.perf_counter()
    try:
        proc = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=timeout, cwd=PROGRAMS)
    except subprocess.TimeoutExpired:
        return Outcome(error='timeout after %g s' % timeout)
    elapsed = time.perf_counter() - start
    out = proc.stdout.decode('utf-8', 'replace')
    if proc.returncode != 0:
        # The last line of a traceback names the exception; a signal has no
        # output of its own.
        if proc.returncode < 0:
            reason = 'killed by signal %d' % -proc.returncode
        else:
            reason = 'exit %d' % proc.returncode
        detail = last_line(out) or last_line(proc.stderr.decode('utf-8', 'replace'))
        return Outcome(error=reason + (': ' + detail if detail else ''))
    return Outcome(seconds=elapsed, checksum=last_line(out))


def run_best(argv, repeat, timeout):
    best = None
    for _ in range(repeat):
        o = run_once(argv, timeout)
        if o.error is not None:
            return o
        if best is not None and o.checksum != best.checksum:
            return Outcome(error='checksum changed between runs')
        if best is None or o.seconds < best.seconds:
            best = o
    return best


def select(names):
    files = sorted(f for f in os.listdir(PROGRAMS) if f.endswith('.py'))
    if not names:
        return files
    chosen = [f for f in files if f[:-3] in names or f in names]
    missing = set(names) - {f[:-3] for f in chosen} - set(chosen)
    if missing:
        sys.exit('run_py_bench: no program named ' + ', '.join(sorted(missing)))
    return chosen


def main():
    ap = argparse.ArgumentParser(description='bench/py programs: host runner against CPython')
    ap.add_argument('sim', nargs='?', default=DEFAULT_SIM, help='path of kestrun-sim')
    ap.add_argument('-k', dest='names', action='append', default=[],
                    help='run only this program (repeatable)')
    ap.add_argument('--repeat', type=int, default=1, help='runs per program, fastest kept')
    ap.add_argument('--timeout', type=float, default=300.0, help='seconds per run')
    args = ap.parse_args()
    if not os.access(args.sim, os.X_OK):
        print('run_py_bench: %s is not an executable (build kestrun-sim first)' % args.sim,
              file=sys.stderr)
        return 2
    if args.repeat < 1:
        print('run_py_bench: --repeat must be at least 1', file=sys.stderr)
        return 2

    sim = os.path.abspath(args.sim)
    print('%-12s %10s %10s %8s  %s' % ('program', 'kestrun s', 'cpython s', 'ratio', 'note'))
    ratios = []
    failed = []
    mismatched = False
    for f in select(args.names):
        ours = run_best([sim, '--run', f], args.repeat, args.timeout)
        ref = run_best([CPYTHON, f], args.repeat, args.timeout)
        name = f[:-3]
        ks = '%10.3f' % ours.seconds if ours.error is None else '%10s' % '-'
        cp = '%10.3f' % ref.seconds if ref.error is None else '%10s' % '-'
        if ref.error is not None:
            note = 'cpython failed: ' + ref.error
        elif ours.error is not None:
            note = 'failed: ' + ours.error
        elif ours.checksum != ref.checksum:
            note = 'CHECKSUM DIFFERS: %r vs %r' % (ours.checksum, ref.checksum)
            mismatched = True
        else:
            note = ''
        if note:
            failed.append(name)
            print('%-12s %s %s %8s  %s' % (name, ks, cp, '-', note))
            continue
        ratio = ours.seconds / ref.seconds
        ratios.append(ratio)
        print('%-12s %s %s %8.2f' % (name, ks, cp, ratio))

    if ratios:
        geo = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
        print('geometric mean of %d ratios: %.2f' % (len(ratios), geo))
    else:
        print('no program ran on both')
    if failed:
        print('not compared: ' + ', '.join(failed))
    return 1 if mismatched else 0


if __name__ == '__main__':
    sys.exit(main())
