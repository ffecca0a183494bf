#!/usr/bin/python3
"""The board build's size check at its boundary: a portable set that fills
the budget exactly passes, one byte more fails and says by how much. Runs
tools/board_size.py with the host's `size` over host libraries (the cross
toolchain's `size` reads its archives the same way).

usage: board_size_test.py ROOT SIZE_TOOL LIB.a [LIB.a ...]
"""
import subprocess
import sys


def run(root, size_tool, budget, libs):
    cmd = [sys.executable, f'{root}/tools/board_size.py', '--size', size_tool, '--budget', str(budget)]
    cmd += [f'lib{i}={lib}' for i, lib in enumerate(libs)]
    return subprocess.run(cmd, capture_output=True, text=True)


def flash_bytes(size_tool, libs):
    """text + data over every member of the libraries, straight from `size`."""
    total = 0
    for lib in libs:
        out = subprocess.run([size_tool, lib], capture_output=True, text=True, check=True).stdout
        for line in out.splitlines()[1:]:
            fields = line.split()
            if len(fields) >= 3 and fields[0].isdigit():
                total += int(fields[0]) + int(fields[1])
    return total


def main():
    root, size_tool, libs = sys.argv[1], sys.argv[2], sys.argv[3:]
    used = flash_bytes(size_tool, libs)
    failures = []
    if used == 0:
        failures.append('the libraries have no code: nothing to check')

    fits = run(root, size_tool, used, libs)
    if fits.returncode != 0:
        failures.append(f'exactly full ({used} bytes) should pass: {fits.returncode} {fits.stderr}')
    if f'{used}  = 100.0% of the {used}-byte code partition' not in fits.stdout:
        failures.append(f'the report should show {used} bytes as 100.0%:\n{fits.stdout}')

    over = run(root, size_tool, used - 1, libs)
    if over.returncode != 1:
        failures.append(f'one byte over should fail with status 1, got {over.returncode}')
    if f'over the code partition of {used - 1} bytes by 1' not in over.stderr:
        failures.append(f'one byte over should say so:\n{over.stderr}')

    for f in failures:
        print('FAIL:', f)
    if not failures:
        print(f'board size check: {used} bytes pass as exactly full, {used - 1} fail as one byte over')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
