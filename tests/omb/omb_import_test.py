#!/usr/bin/python3
"""Precompiled modules on the simulated board's drive, end to end: sources
compiled by kestrun-cross into a package of .omb files under /lib, copied
onto a fresh drive with mtools, imported by a program run on that drive.
Checks the source-before-.omb rule in one directory, a package made only of
.omb files, __file__, a traceback that names the original source with its
line numbers, a damaged .omb file raising ValueError at import (and staying out of
sys.modules), and a module compiled with -O running without its asserts. The uncaught error ends the program with status 1.

    omb_import_test.py KESTRUN_SIM KESTRUN_CROSS
"""
import os
import shutil
import subprocess
import sys
import tempfile

PART_OFFSET = 0x181000

MODULES = {
    # name on the drive: source
    'lib/opkg/__init__.py': 'NAME = "opkg"\nfrom . import inner\n',
    'lib/opkg/inner.py': ('def f(x):\n'
                          '    y = x + 1\n'
                          '    return g(y)\n'
                          '\n'
                          'def g(y):\n'
                          '    return 10 // (y - y)\n'
                          'BIG = 123456789012345678901234567890\n'
                          'CONSTS = (1.5, b"raw", "a string longer than ten", 2j)\n'),
    'lib/both.py': 'WHICH = "source"\n',
    'lib/checked.py': 'def check(x):\n    assert x, "asserts are on"\n    return "passed"\n',
    'lib/unchecked.py': 'def check(x):\n    assert x, "asserts are on"\n    return "passed"\n',
}
# Compiled with -O: no assert statements.
OPTIMISED = {'lib/unchecked.py'}

PROGRAM = r'''
import sys
import opkg
print(opkg.NAME, opkg.__file__)
print(opkg.inner.__file__, opkg.inner.BIG, opkg.inner.CONSTS)
import both
print(both.WHICH, both.__file__)
try:
    import broken
except ValueError as e:
    print('ValueError', e)
print('broken' in sys.modules)
import checked, unchecked
print(unchecked.check(False))
try:
    checked.check(False)
except AssertionError as e:
    print('AssertionError', e)
opkg.inner.f(1)
'''

EXPECTED = '''opkg /lib/opkg/__init__.omb
/lib/opkg/inner.omb 123456789012345678901234567890 (1.5, b'raw', 'a string longer than ten', 2j)
source /lib/both.py
ValueError incompatible .omb file
False
passed
AssertionError asserts are on
Traceback (most recent call last):
  File "main.py", line 19, in <module>
  File "/lib/opkg/inner.py", line 3, in f
  File "/lib/opkg/inner.py", line 6, in g
ZeroDivisionError: division by zero
'''


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=60, **kw)


def main():
    sim, cross = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    env = dict(os.environ, MTOOLS_SKIP_CHECK='1')
    with tempfile.TemporaryDirectory(prefix='omb_import_') as tmp:
        src = os.path.join(tmp, 'src')
        tree = os.path.join(tmp, 'tree')
        for rel, text in MODULES.items():
            path = os.path.join(src, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w') as fh:
                fh.write(text)
            omb = os.path.join(tree, rel[:-3] + '.omb')
            os.makedirs(os.path.dirname(omb), exist_ok=True)
            r = run([cross] + (['-O'] if rel in OPTIMISED else []) + ['-s', '/' + rel, '-o', omb, path])
            if r.returncode != 0:
                sys.exit(f'kestrun-cross {rel} failed: {r.stderr}')
        # both.py beside both.omb: the source wins. broken.omb is cut short.
        shutil.copy(os.path.join(src, 'lib/both.py'), os.path.join(tree, 'lib/both.py'))
        with open(os.path.join(tree, 'lib/opkg/inner.omb'), 'rb') as fh:
            data = fh.read()
        with open(os.path.join(tree, 'lib/broken.omb'), 'wb') as fh:
            fh.write(data[:len(data) // 2])
        program = os.path.join(tmp, 'main.py')
        with open(program, 'w') as fh:
            fh.write(PROGRAM)
        image = os.path.join(tmp, 'flash.bin')
        empty = os.path.join(tmp, 'empty.py')
        open(empty, 'w').close()
        log = os.path.join(tmp, 'kernel.log')
        r = run([sim, '--run', empty, '--flash', image, '--log', log])
        if r.returncode != 0 or not os.path.exists(image):
            sys.exit(f'making a drive failed: {r.stdout}{r.stderr}')
        r = run(['mcopy', '-s', '-o', '-i', f'{image}@@{PART_OFFSET}', os.path.join(tree, 'lib'), '::/'], env=env)
        if r.returncode != 0:
            sys.exit(f'mcopy failed: {r.stdout}{r.stderr}')
        r = run([sim, '--run', 'main.py', '--flash', image, '--log', log], cwd=tmp)
        got = r.stdout + r.stderr
        if got != EXPECTED or r.returncode != 1:
            sys.exit(f'status {r.returncode}\n--- expected\n{EXPECTED}--- got\n{got}')
    print('ok')


if __name__ == '__main__':
    main()
