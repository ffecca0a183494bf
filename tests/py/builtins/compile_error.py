# A syntax error found by compile() is a SyntaxError whose traceback names
# the file name given to compile(); eval and exec of text name "<string>".
for src, mode in [('1 +', 'eval'), ('def f(:\n  pass', 'exec'), ('x = = 1', 'single'), ('  x = 1', 'exec')]:
    try:
        compile(src, 'given.py', mode)
    except SyntaxError as e:
        print(type(e).__name__, repr(src), mode)
for name, run in (('eval', eval), ('exec', exec)):
    try:
        run('(((')
    except SyntaxError as e:
        print(name, type(e).__name__)
g = globals()
try:
    exec('ok = 1\n1 +', g)
except SyntaxError:
    print('nothing ran', 'ok' in g)
compile('a = 1\nb = (2 +\n', 'given.py', 'exec')
