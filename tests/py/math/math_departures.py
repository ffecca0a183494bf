# Where math departs from CPython: single precision, and no domain check
# outside sqrt and log (out-of-domain arguments give nan or inf).
import math

def show(expr):
    try:
        print(expr, '->', repr(eval(expr)))
    except Exception as e:
        print(expr, '->', type(e).__name__, e)

for expr in [
    'math.acos(2)', 'math.asin(-3)', 'math.fmod(1, 0)', 'math.pow(-1, 0.5)', 'math.pow(0, -1)',
    'math.cos(float("inf"))', 'math.exp(100)', 'math.ldexp(1, 1000000)', 'math.ldexp(1, 2.9)',
    'math.ldexp(1, -2.9)', 'math.ldexp(3, float("nan"))', 'math.ldexp(1, 1e30)', 'math.ldexp(1, -1e30)',
    'math.degrees(math.pi)', 'math.radians(180)', 'math.pi', 'math.e',
    'math.pi == 3.141592502593994', 'math.e == 2.7182819843292236',
    'math.sqrt(-0.0)', 'math.sqrt(-1e-30)', 'math.log(-1)', 'math.log(8, 0)', 'math.log(8, -2)',
    'math.log(float("nan"))', 'math.sqrt(float("nan"))',
    'math.floor(-0.5)', 'math.ceil(1e20)', 'math.floor(float("-inf"))', 'math.ceil(float("nan"))',
    'math.copysign(3, -0.0)', 'math.copysign(-2, 1)', 'math.fabs(-0.0)', 'math.fabs(-3)',
    'math.isfinite(3.4e38)', 'math.isinf(1e39)', 'math.isinf(-1e39)', 'math.isnan(float("nan"))',
    'math.isfinite(float("nan"))', 'math.isinf(float("nan"))',
    'math.sqrt("1")', 'math.sin(None)', 'math.floor(True)', 'math.sqrt(4)', 'math.frexp(0)', 'math.modf(3)',
    'math.log()', 'math.log(1, 2, 3)',
    'hasattr(math, "tau")', 'hasattr(math, "sinh")', 'hasattr(math, "log2")', 'hasattr(math, "gcd")',
    'sorted(k for k in dir(math) if not k.startswith("_"))',
]:
    show(expr)
