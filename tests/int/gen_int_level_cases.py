#!/usr/bin/env python3
"""Writes the int-level case tables of the int tests: operators, integer
text, byte conversions, formatted printing and float truncation, with the
expected results computed by this interpreter's unbounded integers.

Deterministic (fixed seed); the output is rewritten only when it changes, so
an unchanged table does not rebuild the tests.

usage: gen_int_level_cases.py OUTPUT_HEADER
"""
import random
import struct
import sys

SMALL_MIN, SMALL_MAX = -(1 << 30), (1 << 30) - 1

SPECIALS = [
    0, 1, -1, 2, -2, 3, 7, -7, 255, 65535, 65536, -65536,
    SMALL_MAX, SMALL_MAX + 1, SMALL_MIN, SMALL_MIN - 1,
    (1 << 31) - 1, 1 << 31, -(1 << 31), -(1 << 31) - 1,
    (1 << 32) - 1, 1 << 32, -(1 << 32), (1 << 48) + 12345,
    (1 << 64) - 1, 1 << 64, -(1 << 64), 3 ** 40, -(7 ** 50), 10 ** 30,
    (1 << 96) - (1 << 48), -(1 << 100),
]

BINARY = ["ADD", "SUBTRACT", "MULTIPLY", "FLOOR_DIVIDE", "MODULO", "DIVMOD", "AND", "OR", "XOR",
          "LSHIFT", "RSHIFT", "POWER", "LESS", "MORE", "LESS_EQUAL", "MORE_EQUAL", "EQUAL", "NOT_EQUAL",
          "INPLACE_ADD", "INPLACE_FLOOR_DIVIDE", "INPLACE_AND"]


def rand_value(rng):
    kind = rng.random()
    if kind < 0.3:
        bits = rng.randint(1, 40)
    elif kind < 0.6:
        bits = rng.randint(56, 72)
    else:
        bits = rng.randint(90, 320)
    v = rng.getrandbits(bits) | (1 << (bits - 1))
    return -v if rng.random() < 0.5 else v


def apply(op, a, b):
    """The expected text of a op b, or None to leave the pair out."""
    base = op[len("INPLACE_"):] if op.startswith("INPLACE_") else op
    if base in ("FLOOR_DIVIDE", "MODULO", "DIVMOD") and b == 0:
        return "!ZeroDivisionError"
    if base in ("LSHIFT", "RSHIFT"):
        if b < 0:
            return "!ValueError"
        if b > 400:
            return None
    if base == "POWER":
        if b < 0 or b.bit_length() > 12 or abs(a).bit_length() * b > 4000:
            return None
    r = {
        "ADD": lambda: a + b, "SUBTRACT": lambda: a - b, "MULTIPLY": lambda: a * b,
        "FLOOR_DIVIDE": lambda: a // b, "MODULO": lambda: a % b, "DIVMOD": lambda: divmod(a, b),
        "AND": lambda: a & b, "OR": lambda: a | b, "XOR": lambda: a ^ b,
        "LSHIFT": lambda: a << b, "RSHIFT": lambda: a >> b, "POWER": lambda: a ** b,
        "LESS": lambda: a < b, "MORE": lambda: a > b, "LESS_EQUAL": lambda: a <= b,
        "MORE_EQUAL": lambda: a >= b, "EQUAL": lambda: a == b, "NOT_EQUAL": lambda: a != b,
    }[base]()
    return str(r)


def shift_operand(rng):
    return rng.choice([0, 1, 15, 16, 17, 29, 30, 31, 32, 33, 47, 63, 64, 65, 100, 200, -1, -40])


def op_cases(rng):
    cases = []
    for op in BINARY:
        base = op[len("INPLACE_"):] if op.startswith("INPLACE_") else op
        pairs = [(rng.choice(SPECIALS), rng.choice(SPECIALS)) for _ in range(60)]
        pairs += [(rand_value(rng), rand_value(rng)) for _ in range(60)]
        pairs += [(rand_value(rng), rng.choice(SPECIALS)) for _ in range(30)]
        pairs += [(rng.choice(SPECIALS), rand_value(rng)) for _ in range(30)]
        if base in ("LSHIFT", "RSHIFT"):
            pairs = [(a, shift_operand(rng)) for a, _ in pairs]
        if base == "POWER":
            pairs = [(a, rng.randint(0, 40)) for a, _ in pairs]
        if base in ("EQUAL", "NOT_EQUAL", "LESS_EQUAL"):
            pairs += [(v, v) for v in rng.sample(SPECIALS, 8)]
        if base in ("ADD", "SUBTRACT", "MULTIPLY", "FLOOR_DIVIDE", "MODULO", "DIVMOD"):
            # Every sign pairing around the three-digit limit below which the
            # arithmetic is done in a long long, and around the small range.
            pairs += [(a, b) for a in FEW_DIGIT_EDGES for b in FEW_DIGIT_EDGES]
        for a, b in pairs:
            e = apply(op, a, b)
            if e is not None:
                cases.append((str(a), "OM_BINARY_OP_" + op, str(b), e))
    return cases


FEW_DIGIT_EDGES = [v for m in (1, 3, 1 << 30, (1 << 31) + 5, 99999 ** 2, (1 << 47) + 1, (1 << 48) - 1, 1 << 48)
                   for v in (m, -m)]


def unary_cases(rng):
    values = SPECIALS + [rand_value(rng) for _ in range(60)]
    cases = []
    for v in values:
        cases.append((str(v), "OM_UNARY_OP_NEGATIVE", str(-v)))
        cases.append((str(v), "OM_UNARY_OP_INVERT", str(~v)))
        cases.append((str(v), "OM_UNARY_OP_ABS", str(abs(v))))
        cases.append((str(v), "OM_UNARY_OP_BOOL", str(bool(v))))
    return cases


DIGITS = "0123456789abcdefghijklmnopqrstuvwxyz"


def to_base(v, base, upper=False):
    if v == 0:
        return "0"
    out = []
    n = abs(v)
    while n:
        out.append(DIGITS[n % base])
        n //= base
    s = "".join(reversed(out))
    s = s.upper() if upper else s
    return ("-" if v < 0 else "") + s


def text_cases(rng):
    """(text, base, expected decimal); texts that Python itself accepts."""
    cases = []
    for _ in range(150):
        base = rng.randint(2, 36)
        v = rand_value(rng)
        s = to_base(v, base, upper=rng.random() < 0.3)
        if rng.random() < 0.4:
            # underscores between digits
            sign, digits = (s[0], s[1:]) if s[0] == "-" else ("", s)
            chunks = [digits[i:i + 3] for i in range(0, len(digits), 3)]
            s = sign + "_".join(chunks)
        if rng.random() < 0.3:
            s = " " * rng.randint(1, 2) + s + "\t" * rng.randint(0, 2)
        assert int(s, base) == v
        cases.append((s, base, str(v)))
    for _ in range(60):
        v = rand_value(rng)
        prefix, base = rng.choice([("0x", 16), ("0X", 16), ("0o", 8), ("0b", 2)])
        sign = "-" if v < 0 else rng.choice(["", "+"])
        s = sign + prefix + to_base(abs(v), base)
        for requested in (0, base):
            assert int(s, requested) == v
            cases.append((s, requested, str(v)))
    return cases


def bytes_cases(rng):
    """to_bytes: (value, length, little, signed, expected hex or !Error)."""
    values = SPECIALS + [rand_value(rng) for _ in range(60)]
    to_cases = []
    for v in values:
        need = max(1, (abs(v).bit_length() + 8) // 8)
        for length in sorted({0, 1, 2, 4, need - 1, need, need + 3}):
            if length < 0:
                continue
            for little in (False, True):
                for signed in (False, True):
                    # The range rule decides; Python's own to_bytes agrees
                    # except that it lets -1 pass as zero signed bytes.
                    if length == 0:
                        lo, hi = 0, 1
                    elif signed:
                        lo, hi = -(1 << (8 * length - 1)), 1 << (8 * length - 1)
                    else:
                        lo, hi = 0, 1 << (8 * length)
                    if lo <= v < hi:
                        e = v.to_bytes(length, "little" if little else "big", signed=signed).hex()
                    else:
                        e = "!OverflowError"
                    to_cases.append((str(v), length, little, signed, e))
    from_cases = []
    for _ in range(60):
        n = rng.choice([0, 1, 2, 3, 4, 5, 8, 9, 16, 33])
        data = bytes(rng.getrandbits(8) for _ in range(n))
        for little in (False, True):
            from_cases.append((data.hex(), little, str(int.from_bytes(data, "little" if little else "big"))))
    for data in (b"\xff" * 8, b"\x00\x00\x01", b"\x3f\xff\xff\xff", b"\x40\x00\x00\x00", b"\xff\xff\xff\xff"):
        from_cases.append((data.hex(), False, str(int.from_bytes(data, "big"))))
    return to_cases, from_cases


def format_cases(rng):
    """(value, base, upper, prefix, comma, expected) through the integer printer."""
    values = SPECIALS + [rand_value(rng) for _ in range(40)]
    cases = []
    spec_of = {10: "d", 16: "x", 8: "o", 2: "b"}
    for v in values:
        for base in (10, 16, 8, 2):
            for comma in ("", ",", "_"):
                if comma == "," and base != 10:
                    continue
                upper = base == 16 and rng.random() < 0.5
                prefix = base != 10 and rng.random() < 0.5
                spec = ("#" if prefix else "") + comma + spec_of[base]
                text = format(v, spec)
                if upper:
                    text = text.upper()   # digits and prefix letter, as '#X'

                cases.append((str(v), base, upper, prefix, comma, text))
    return cases


def boxable(f):
    """f with its two lowest mantissa bits as the object word restores them
    (copies of bits 2 and 3), so that a float object holds exactly f."""
    bits = struct.unpack("<I", struct.pack("<f", f))[0]
    bits = (bits & ~3) | ((bits >> 2) & 3)
    return struct.unpack("<f", struct.pack("<I", bits))[0]


def float_cases(rng):
    """(float bits, expected): int() of single-precision values of any size."""
    cases = []
    exps = list(range(0, 128, 3)) + [29, 30, 31, 32, 40, 41, 63, 64, 100, 126, 127]
    for e in exps:
        for _ in range(2):
            m = 1.0 + rng.random()
            f = struct.unpack("<f", struct.pack("<f", m * 2.0 ** e))[0]
            if f == float("inf"):
                continue
            f = boxable(-f if rng.random() < 0.5 else f)
            bits = struct.unpack("<I", struct.pack("<f", f))[0]
            cases.append((bits, str(int(f))))
    for f in (0.5, -0.5, 0.999, -1.5, 1073741824.0, -1073741824.0, 2.0 ** 40, -(2.0 ** 40) - 2 ** 17):
        f32 = boxable(struct.unpack("<f", struct.pack("<f", f))[0])
        bits = struct.unpack("<I", struct.pack("<f", f32))[0]
        cases.append((bits, str(int(f32))))
    return cases


def c_str(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"').replace("\t", "\\t") + '"'


def c_bool(b):
    return "true" if b else "false"


def render():
    rng = random.Random(20261220)
    out = ["// Generated by tests/int/gen_int_level_cases.py: do not edit.", "#pragma once", ""]
    out.append("static const int_op_case int_op_cases[] = {")
    for a, op, b, e in op_cases(rng):
        out.append("    {%s, %s, %s, %s}," % (c_str(a), op, c_str(b), c_str(e)))
    out.append("};")
    out.append("static const int_unary_case int_unary_cases[] = {")
    for a, op, e in unary_cases(rng):
        out.append("    {%s, %s, %s}," % (c_str(a), op, c_str(e)))
    out.append("};")
    out.append("static const int_text_case int_text_cases[] = {")
    for s, base, e in text_cases(rng):
        out.append("    {%s, %d, %s}," % (c_str(s), base, c_str(e)))
    out.append("};")
    to_cases, from_cases = bytes_cases(rng)
    out.append("static const int_to_bytes_case int_to_bytes_cases[] = {")
    for v, length, little, signed, e in to_cases:
        out.append("    {%s, %d, %s, %s, %s}," % (c_str(v), length, c_bool(little), c_bool(signed), c_str(e)))
    out.append("};")
    out.append("static const int_from_bytes_case int_from_bytes_cases[] = {")
    for data, little, e in from_cases:
        out.append("    {%s, %s, %s}," % (c_str(data), c_bool(little), c_str(e)))
    out.append("};")
    out.append("static const int_format_case int_format_cases[] = {")
    for v, base, upper, prefix, comma, e in format_cases(rng):
        out.append("    {%s, %d, %s, %s, %s, %s}," % (c_str(v), base, c_bool(upper), c_bool(prefix),
                                                   "'%s'" % comma if comma else "0", c_str(e)))
    out.append("};")
    out.append("static const int_float_case int_float_cases[] = {")
    for bits, e in float_cases(rng):
        out.append("    {0x%08xu, %s}," % (bits, c_str(e)))
    out.append("};")
    return "\n".join(out) + "\n"


def main():
    path = sys.argv[1]
    text = render()
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
