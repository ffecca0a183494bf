# traceback.print_exception and format_exception: the traceback chosen by
# tb and limit, chained exceptions, chain=False, the file argument, and the
# exception left exactly as it was.
import io
import traceback

def inner():
    raise ValueError("inner problem")

def outer():
    inner()

try:
    outer()
except ValueError as e:
    err = e

lines = traceback.format_exception(err)
print(type(lines).__name__, len(lines), lines[0].endswith("ValueError: inner problem\n"))
print(lines[0], end="")
print(traceback.format_exception(err, limit=1)[0], end="")
print(traceback.format_exception(err, limit=-1)[0], end="")
print(traceback.format_exception(err, tb=None)[0], end="")
print(traceback.format_exception(None, err, err.__traceback__)[0], end="")
print(traceback.format_exception(err, err, err.__traceback__, 0)[0], end="")
print(traceback.format_exception(err, limit=0)[0] == lines[0])

traceback.print_exception(err, limit=0)
traceback.print_exception(err, tb=err.__traceback__, limit=0)
s = io.StringIO()
traceback.print_exception(err, file=s)
print(s.getvalue() == lines[0])

# Chained exceptions come first; chain=False hides them for the call only.
try:
    try:
        inner()
    except ValueError as first:
        raise KeyError("second") from first
except KeyError as e:
    chained = e
print(traceback.format_exception(chained)[0], end="")
print(traceback.format_exception(chained, chain=False)[0], end="")
print(chained.__cause__ is not None, chained.__cause__.args)
try:
    try:
        1 / 0
    except ZeroDivisionError:
        raise OSError(5)
except OSError as e:
    ctx = e
print(traceback.format_exception(ctx, tb=None)[0], end="")

before = (err.__traceback__, err.__cause__, err.__context__)
traceback.format_exception(err, tb=None, chain=False)
print((err.__traceback__, err.__cause__, err.__context__) == before)

for call in [
    'traceback.print_exception(1)', 'traceback.format_exception("x")', 'traceback.format_exception(err, file=s)',
    'traceback.print_exception(err, tb=5)', 'traceback.print_exception(err, file=5)',
    'traceback.print_exception()', 'traceback.format_exception(err, limit="1")',
    'traceback.format_exception(err, bogus=1)',
]:
    try:
        eval(call)
        print(call, '-> no error')
    except Exception as x:
        print(call, '->', type(x).__name__, x)
print(sorted(k for k in dir(traceback) if not k.startswith("_")))
