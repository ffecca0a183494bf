#!/usr/bin/env python3
"""Size of the board build's libraries against the code partition.

Runs the cross toolchain's `size` over each static library of the board
build (compile-only: no link, so every object counts in full, inline
functions once per object that keeps a copy) and prints, per layer, the
code and read-only data (`text`) and the initialised data (`data`), both of
which the firmware image carries in flash. Fails when the whole portable
set exceeds the budget (the code partition).

usage: board_size.py --size arm-none-eabi-size --budget BYTES NAME=LIB.a ...
"""
import argparse
import subprocess
import sys


def library_totals(size_tool, lib):
    """(text, data, bss) summed over the members of one static library."""
    out = subprocess.run([size_tool, '-t', lib], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f'board size: {size_tool} failed on {lib}: {out.stderr.strip()}')
    for line in out.stdout.splitlines():
        if '(TOTALS)' in line:
            text, data, bss = (int(f) for f in line.split()[:3])
            return text, data, bss
    return 0, 0, 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--size', required=True, help='the cross toolchain size tool')
    ap.add_argument('--budget', required=True, type=int, help='bytes of flash for code and read-only data')
    ap.add_argument('libs', nargs='+', metavar='NAME=LIB')
    args = ap.parse_args()

    rows = []
    for spec in args.libs:
        name, _, lib = spec.partition('=')
        rows.append((name, *library_totals(args.size, lib)))
    total_text = sum(r[1] for r in rows)
    total_data = sum(r[2] for r in rows)
    used = total_text + total_data

    width = max(len(r[0]) for r in rows + [('portable set, in flash',)])
    print('Board build (Cortex-M33, Thumb-2): bytes of code and read-only data (text) and initialised data (data)')
    print(f'  {"":{width}}  {"text":>9}  {"data":>7}')
    for name, text, data, _ in rows:
        print(f'  {name:{width}}  {text:>9}  {data:>7}')
    print(f'  {"portable set":{width}}  {total_text:>9}  {total_data:>7}')
    pct = 100.0 * used / args.budget
    print(f'  {"portable set, in flash":{width}}  {used:>9}  = {pct:.1f}% of the {args.budget}-byte code partition')
    if used > args.budget:
        print(f'board size: the portable code needs {used} bytes of flash, over the code partition of '
              f'{args.budget} bytes by {used - args.budget}', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
