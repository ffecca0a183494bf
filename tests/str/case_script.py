"""Case tables for the text-method tests.

make CASES SCRIPT: writes a Python script that evaluates each expression of
CASES (one per line; blank lines and lines starting with '#' are skipped;
lines starting with 'import ' are copied as statements) and prints the
expression, then the repr of its value or the name of the
exception it raised. Only the exception's class name is printed, because
the messages of the two interpreters differ.

diff WANT GOT: prints the lines that differ between two outputs.
"""
import sys

PRELUDE = '''\
def run(f):
    try:
        r = f()
    except Exception as e:
        return type(e).__name__
    return repr(r)
'''


def make(cases_path, script_path):
    out = [PRELUDE]
    with open(cases_path, encoding='utf-8') as f:
        for line in f:
            expr = line.strip()
            if not expr or expr.startswith('#'):
                continue
            if expr.startswith('import '):
                out.append(expr + '\n')
                continue
            out.append('print(%r, "->", run(lambda: %s))\n' % (expr, expr))
    with open(script_path, 'w', encoding='utf-8') as f:
        f.writelines(out)


def diff(want_path, got_path):
    want = open(want_path, encoding='utf-8', errors='replace').read().splitlines()
    got = open(got_path, encoding='utf-8', errors='replace').read().splitlines()
    for i in range(max(len(want), len(got))):
        w = want[i] if i < len(want) else '<missing>'
        g = got[i] if i < len(got) else '<missing>'
        if w != g:
            print('python: %s\nrunner: %s' % (w, g))


if __name__ == '__main__':
    if sys.argv[1] == 'make':
        make(sys.argv[2], sys.argv[3])
    else:
        diff(sys.argv[2], sys.argv[3])
