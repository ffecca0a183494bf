# Where json departs from CPython: non-ASCII text and DEL are written as
# they are, control characters other than newline, return and tab as \uXXXX,
# non-finite floats as inf/-inf/nan, floats with single-precision digits;
# the reader is lenient (commas and colons carry no meaning, either bracket
# closes, any scalar is a key, a NUL ends the input) and every syntax error
# is a plain ValueError.
import json

def show(expr):
    try:
        print(expr, '->', repr(eval(expr)))
    except Exception as e:
        print(expr, '->', type(e).__name__, e)

for expr in [
    'json.dumps("é中😀")', 'json.dumps("\\x7f")', 'json.dumps("\\b\\f")', 'json.dumps("\\x1b")',
    'json.dumps(float("inf"))', 'json.dumps(float("-inf"))', 'json.dumps(float("nan"))',
    'json.dumps(1 / 3)', 'json.dumps(1e20)', 'json.dumps(123456789.0)', 'json.dumps([1.0e-7])',
    'json.dumps(x, separators=(",",))', 'json.dumps(x, separators=(",", ":", "!"))', 'json.dumps(x, separators=(1, 2))',
    'json.dumps(x, separators=",:")', 'json.dumps(x, ",")', 'json.dumps(x, indent=2)', 'json.dumps()',
    'json.dumps(x, separators=["|", "~"])',
    'json.loads("[1 2,,3]")', 'json.loads(\'{"a" 1}\')', 'json.loads("[1}")', 'json.loads(\'{"a": [1]]\')',
    'json.loads(":,[:1,]")', 'json.loads("{1: 2}")', 'json.loads("{null: 1}")', 'json.loads("{1.5: true}")',
    'json.loads("-0")', 'json.loads("012")', 'json.loads("1e3")', 'json.loads("+1")', 'json.loads("0.1")',
    'json.loads(\'"\\\\q"\')', 'json.loads(\'"\\\\uzzzz"\')', 'json.loads(\'"\\\\ud83d"\')', 'json.loads(\'"\\\\ud83dx"\')',
    'json.loads(\'"\\\\ude00"\')', 'json.loads(\'"\\\\ud83d\\\\n"\')', 'json.loads(\'"\\\\u12\')', 'json.loads(\'"\\\\\')',
    'json.loads(\'{"a": }\')', 'json.loads(\'{"a"}\')', 'json.loads(\'"tab\\there"\')',
    'json.loads(b"[1]\\x00junk")', 'json.loads(b"\\x00")', 'json.loads(b\'"\\xff"\')', 'json.loads("[1] \\v\\f")',
    'json.loads("")', 'json.loads("[1, 2")', 'json.loads("]")', 'json.loads("nul")', 'json.loads("1 2")',
    'json.loads("{[1]: 2}")', 'json.loads("{{}: 2}")', 'json.loads("@")', 'json.loads("True")', 'json.loads("NaN")',
    'json.loads("-")', 'json.loads("1-2")', 'json.loads("1.2.3")', 'json.loads("1e")',
    'json.loads(5)', 'json.loads(memoryview(b"[7]"))', 'json.loads(bytearray(b"{\\"k\\": 1}"))',
    'sorted(k for k in dir(json) if not k.startswith("_"))',
]:
    x = [1]
    show(expr)

# A thousand nested lists parse with heap only; printing a structure nested
# beyond the machine-stack limit raises RuntimeError and leaves no trace.
x = json.loads("[" * 1000 + "]" * 1000)
depth = 0
while x:
    x = x[0]
    depth += 1
print('parsed depth', depth + 1)
deep = ()
for _ in range(14000):
    deep = (deep,)
try:
    json.dumps(deep)
except RuntimeError as e:
    print('RuntimeError', e)
deep = None
print(json.dumps({"after": [1, 2]}))
