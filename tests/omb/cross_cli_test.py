#!/usr/bin/python3
"""kestrun-cross's command line: the table of invocations with their exit
status, standard error and the file they leave behind.

    cross_cli_test.py KESTRUN_CROSS
"""
import os
import subprocess
import sys
import tempfile

USAGE = 'usage: kestrun-cross [-O] [-o OUT] [-s NAME] FILE.py\n'


def main():
    cross = os.path.abspath(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory(prefix='cross_cli_') as tmp:
        def path(*parts):
            return os.path.join(tmp, *parts)
        with open(path('good.py'), 'w') as fh:
            fh.write('def f():\n    return 42\nprint(f())\n')
        with open(path('bad.py'), 'w') as fh:
            fh.write('x = 1\ny = (2,\nz = 3\n')
        # The parser's column counts a tab to the next multiple of eight.
        with open(path('tab.py'), 'w') as fh:
            fh.write('def f():\n\tif 1:\n\t\tx = = 2\n')
        # An error the compiler finds points at its statement.
        with open(path('ret.py'), 'w') as fh:
            fh.write('x = 1\nif x:\n    return 5\n')
        cases = [
            # arguments, status, standard error (a prefix when it ends in '...'), file that must exist, must not
            ([], 2, USAGE, None, None),
            (['-x', 'good.py'], 2, USAGE, None, None),
            (['good.py', 'bad.py'], 2, USAGE, None, None),
            (['-o'], 2, USAGE, None, None),
            (['good.py'], 0, '', 'good.omb', None),
            (['-o', 'out/x.omb', 'good.py'], 1, 'kestrun-cross: cannot write out/x.omb: No such file or directory\n',
             None, 'out/x.omb'),
            (['missing.py'], 1, 'kestrun-cross: cannot read missing.py: No such file or directory\n', None,
             'missing.omb'),
            (['bad.py'], 1, 'bad.py:3:3: SyntaxError: invalid syntax\n    z = 3\n      ^\n', None, 'bad.omb'),
            (['-s', '/lib/bad.py', '-o', 'b.omb', 'bad.py'], 1,
             '/lib/bad.py:3:3: SyntaxError: invalid syntax\n    z = 3\n      ^\n', None, 'b.omb'),
            (['tab.py'], 1, 'tab.py:3:21: SyntaxError: invalid syntax\n' + ' ' * 20 + 'x = = 2\n' + ' ' * 24 + '^\n',
             None, 'tab.omb'),
            (['ret.py'], 1, "ret.py:3:5: SyntaxError: 'return' outside function\n        return 5\n        ^\n", None,
             'ret.omb'),
            (['-O', 'good.py'], 0, '', 'good.omb', None),
            (['-s', '/lib/good.py', '-o', 'named.omb', 'good.py'], 0, '', 'named.omb', None),
        ]
        for args, status, err, made, not_made in cases:
            r = subprocess.run([cross] + args, cwd=tmp, capture_output=True, text=True, timeout=60)
            # The sanitizers' own report lines are not the program's.
            got_err = ''.join(l for l in r.stderr.splitlines(True) if not l.startswith('=='))
            if r.returncode != status or got_err != err:
                failures.append(f'{args}: status {r.returncode} (want {status}), stderr {got_err!r} (want {err!r})')
            if made and not os.path.isfile(path(made)):
                failures.append(f'{args}: {made} not written')
            if not_made and os.path.exists(path(not_made)):
                failures.append(f'{args}: {not_made} left behind')
        # The file is a .omb of this format with the source name stored.
        with open(path('good.omb'), 'rb') as fh:
            data = fh.read()
        if data[:4] != bytes([0x4B, 6, 3, 31]) or b'good.py\0' not in data:
            failures.append(f'good.omb starts {data[:16]!r}')
        with open(path('named.omb'), 'rb') as fh:
            if b'/lib/good.py\0' not in fh.read():
                failures.append('named.omb does not store /lib/good.py')
    if failures:
        sys.exit('\n'.join(failures))
    print('ok')


if __name__ == '__main__':
    main()
