#!/usr/bin/env python3
"""Integer test cases with results computed by this Python's own integers.

Writes a C++ header of case tables for the big-integer tests. Every value is
an entry of one pool (kNums) that the case tables refer to by index, so a
value shared by many cases is stored once. The pool's form depends on --kind:

  --kind mpz   values as sign + base-65536 digits, least significant first
               (kDigits / kNums), for tests of the digit layer;
  --kind int   values as decimal text (kNums[i].text, with a leading "-"),
               for tests at the int-object level.

The case tables are the same for both kinds (see CATEGORIES). Output is
deterministic for a given --seed and is only rewritten when it changes, so
the build does not recompile the tests for nothing. Standard library only.
"""

import argparse
import os
import random
import struct
import sys

DIG_BITS = 16
DIG_MASK = (1 << DIG_BITS) - 1

BINARY_OPS = ["add", "sub", "mul", "floordiv", "mod", "and", "or", "xor"]
UNARY_OPS = ["neg", "not", "abs"]
SHIFT_OPS = ["shl", "shr"]
BASES = [2, 3, 8, 10, 16, 36]


def binary(op, a, b):
    if op == "add":
        return a + b
    if op == "sub":
        return a - b
    if op == "mul":
        return a * b
    if op == "floordiv":
        return a // b
    if op == "mod":
        return a % b
    if op == "and":
        return a & b
    if op == "or":
        return a | b
    return a ^ b


def digits(v):
    """Magnitude of v as base-65536 digits, least significant first."""
    m, out = abs(v), []
    while m:
        out.append(m & DIG_MASK)
        m >>= DIG_BITS
    return out


def from_digits(ds):
    return sum(d << (DIG_BITS * i) for i, d in enumerate(ds))


def to_base(v, base, rng):
    """Text of |v| in base, letters in a random case per character."""
    if v == 0:
        return "0"
    m, out = abs(v), []
    while m:
        m, d = divmod(m, base)
        c = "0123456789abcdefghijklmnopqrstuvwxyz"[d]
        out.append(c.upper() if rng.random() < 0.5 else c)
    return "".join(reversed(out))


def f32_bits(x):
    """Bits of x rounded to single precision; infinity beyond the range."""
    try:
        return struct.unpack("<I", struct.pack("<f", x))[0]
    except OverflowError:
        return 0xFF800000 if x < 0 else 0x7F800000


def f32(x):
    return struct.unpack("<f", struct.pack("<I", f32_bits(x)))[0]


def accumulated_float_bits(v):
    """Single-precision result of val = val * 65536 + digit over the digits
    from the most significant, then the sign: each step rounds once (the
    product by 65536 is exact, and a double holds the sum exactly whenever
    the rounding to single precision can depend on it)."""
    val = 0.0
    for d in reversed(digits(v)):
        val = f32(f32(val * 65536.0) + d)
    return f32_bits(-val if v < 0 else val)


def knuth_adds_back(u, v):
    """True when long division of |u| by |v| in base 65536 (normalised,
    two-digit estimate corrected by the second divisor digit) needs an
    add-back step: the rare path worth covering on purpose."""
    u, v = abs(u), abs(v)
    vd = digits(v)
    n = len(vd)
    if n < 2 or u < v:
        return False
    s = DIG_BITS - vd[-1].bit_length()
    vn = digits(v << s)
    un = digits(u << s)
    m = len(digits(u)) - n
    un += [0] * (m + n + 1 - len(un))
    for j in range(m, -1, -1):
        num = (un[j + n] << DIG_BITS) | un[j + n - 1]
        qhat, rhat = divmod(num, vn[n - 1])
        if qhat > DIG_MASK:
            qhat, rhat = DIG_MASK, num - DIG_MASK * vn[n - 1]
        while rhat <= DIG_MASK and qhat * vn[n - 2] > ((rhat << DIG_BITS) | un[j + n - 2]):
            qhat -= 1
            rhat += vn[n - 1]
        window = from_digits(un[j:j + n + 1])
        rest = window - qhat * from_digits(vn)
        if rest < 0:
            return True
        rd = digits(rest) + [0] * (n + 1)
        un[j:j + n + 1] = rd[:n + 1]
    return False


# ---- Values ------------------------------------------------------------------------


def boundary_values():
    mags = [0, 1, 2, 3, 10, 2**15 - 1, 2**15, 2**16 - 1, 2**16, 2**16 + 1, 2**30 - 1, 2**30,
            2**31 - 1, 2**31, 2**31 + 1, 2**32 - 1, 2**32, 2**48 - 1, 2**63, 2**64 - 1, 2**64,
            2**64 + 1, 2**128 - 1, 2**128 - 2**64]
    out = []
    for m in mags:
        out.append(m)
        if m:
            out.append(-m)
    return out


def random_value(rng, bits, extreme=False):
    """A value of exactly `bits` bits; `extreme` draws every digit from the
    ones that stress carries and estimates."""
    if extreme:
        n = max(1, (bits + DIG_BITS - 1) // DIG_BITS)
        ds = [rng.choice([0, 1, 0x7FFF, 0x8000, 0xFFFF]) for _ in range(n - 1)]
        ds.append(rng.choice([1, 0x7FFF, 0x8000, 0xFFFF]))
        v = from_digits(ds)
    else:
        v = rng.getrandbits(bits) | (1 << (bits - 1))
    return -v if rng.random() < 0.5 else v


DECIMAL_SIZES = [1, 4, 5, 9, 10, 19, 20, 40, 80, 160, 320, 640, 1000]


def bits_for_decimal(n):
    return max(1, int(n * 3.3219280948873626))


def random_values(rng, count):
    out = []
    for _ in range(count):
        out.append(random_value(rng, bits_for_decimal(rng.choice(DECIMAL_SIZES)), rng.random() < 0.3))
    return out


# ---- Cases ----------------------------------------------------------------------------


def build_cases(seed):
    rng = random.Random(seed)
    bvals = boundary_values()
    rvals = random_values(rng, 60)
    cases = {name: [] for name, _ in CATEGORIES}

    pairs = [(a, b) for a in bvals for b in bvals]
    pairs += [(rng.choice(rvals), rng.choice(rvals)) for _ in range(300)]
    pairs += [(rng.choice(rvals), rng.choice(bvals)) for _ in range(200)]
    pairs += [(rng.choice(bvals), rng.choice(rvals)) for _ in range(100)]
    pairs += [(a, a) for a in bvals + rvals]             # same value on both sides
    pairs += [(a, -a) for a in rvals]
    # Dividends just around multiples of the divisor.
    for _ in range(80):
        v = rng.choice(rvals) or 1
        q = random_value(rng, rng.randint(1, 700))
        pairs.append((v * q + rng.choice([-1, 0, 1]), v))
    # Divisions that take the add-back path.
    found = 0
    while found < 40:
        v = random_value(rng, rng.randint(17, 400), extreme=True)
        u = random_value(rng, abs(v).bit_length() + rng.randint(1, 300), extreme=True)
        if knuth_adds_back(u, v):
            pairs.append((u, v))
            found += 1
    for a, b in pairs:
        for op in BINARY_OPS:
            if op in ("floordiv", "mod") and b == 0:
                continue
            cases["binary"].append((op, a, b, binary(op, a, b)))
        cases["cmp"].append((a, b, (a > b) - (a < b)))

    for a in [0, 1, -1, 2, -2, 3, 10, -10, 2**15, 2**16 - 1, -(2**16), 2**31, -(2**32 + 5)] + rvals[:8]:
        for e in [0, 1, 2, 3, 5, 8, 13, 32, 64]:
            if abs(a).bit_length() * e <= 12000:
                cases["pow"].append((a, e, a ** e))

    for a in bvals + rvals:
        for n in [0, 1, 2, 7, 15, 16, 17, 31, 32, 33, 48, 63, 64, 65, 100, 1000, 5000]:
            cases["shift"].append(("shl", a, n, a << n))
            cases["shift"].append(("shr", a, n, a >> n))
        for op in UNARY_OPS:
            cases["unary"].append((op, a, {"neg": -a, "not": ~a, "abs": abs(a)}[op]))
        m = abs(a) & 0xFFFFFFFF
        trunc = (-m if a < 0 else m) & 0xFFFFFFFF
        fits = -(2**31) <= a < 2**31
        cases["info"].append((a, abs(a).bit_length(), trunc, int(fits), a if fits else 0,
                              accumulated_float_bits(a)))
        for length in sorted({max(1, (a.bit_length() + 8) // 8) + k for k in (0, 1, 3)} |
                             {max(1, (a.bit_length() + 7) // 8)}):
            for big in (True, False):
                for signed in (True, False):
                    try:
                        bs = a.to_bytes(length, "big" if big else "little", signed=signed)
                    except OverflowError:
                        continue
                    cases["to_bytes"].append((a, length, big, signed, bs))
    for v in [2**127, 2**128 - 1, 2**200, 3**100]:
        cases["info"].append((v, v.bit_length(), v & 0xFFFFFFFF, 0, 0, accumulated_float_bits(v)))

    for length in [0, 1, 2, 3, 4, 5, 7, 8, 9, 16, 33, 100, 417]:
        for _ in range(3):
            bs = bytes(rng.getrandbits(8) for _ in range(length))
            if length > 2 and rng.random() < 0.5:
                bs = b"\x00" * rng.randint(1, length - 1) + bs[:length // 2]
            for big in (True, False):
                cases["from_bytes"].append((bs, big, int.from_bytes(bs, "big" if big else "little")))

    for a in bvals + rvals:
        for base in BASES:
            text = to_base(a, base, rng)
            cases["from_str"].append((base, text, a < 0, len(text), a))
    # Text ends at the first character that is not a digit of the base.
    for base, text in [(10, "123_456"), (10, "98765432109876543210!x"), (8, "1234567123456712345678"),
                       (2, "1012"), (16, "ffffffffffffffffffffg"), (36, "zz:"), (10, ""), (10, "-1"),
                       (36, "Kestrun"), (16, "0x10"), (10, " 1")]:
        used = 0
        while used < len(text) and text[used].lower() in "0123456789abcdefghijklmnopqrstuvwxyz"[:base]:
            used += 1
        cases["from_str"].append((base, text, False, used, int(text[:used], base) if used else 0))

    floats = [0.0, -0.0, 0.5, -0.99, 1.0, -1.0, 1.5, 65535.75, 65536.0, 2.0**24 + 2, 2.0**31, -(2.0**31),
              2.0**32, 2.0**40 + 2.0**17, 2.0**64, -(2.0**100), f32(3.4028234663852886e38)]
    for _ in range(60):
        e = rng.randint(100, 254)
        bits = (rng.getrandbits(1) << 31) | (e << 23) | rng.getrandbits(23)
        floats.append(struct.unpack("<f", struct.pack("<I", bits))[0])
    for f in floats:
        cases["from_float"].append((f32_bits(f), int(f)))
    return cases


# Category name -> (C++ record fields, how a case becomes its initialiser).
# Integers named "num" below are pool indices.
CATEGORIES = [
    ("binary", "op_t op; uint32_t a, b, r;"),
    ("cmp", "uint32_t a, b; int sign;"),
    ("pow", "uint32_t a; uint32_t exp; uint32_t r;"),
    ("shift", "op_t op; uint32_t a; uint32_t n; uint32_t r;"),
    ("unary", "op_t op; uint32_t a, r;"),
    # bit length, low 32 bits (two's complement), fits 32 signed, that value,
    # bits of the digit-accumulated single-precision value
    ("info", "uint32_t a; uint32_t bit_length; uint32_t truncated; bool fits; int32_t value; uint32_t float_bits;"),
    ("to_bytes", "uint32_t a; uint32_t length; bool big_endian; bool is_signed; const char *bytes;"),
    ("from_bytes", "const char *bytes; uint32_t length; bool big_endian; uint32_t r;"),
    # text (not NUL-free in general: use length), sign flag given to the
    # parser, characters it uses, resulting value
    ("from_str", "uint32_t base; const char *text; uint32_t length; bool neg; uint32_t used; uint32_t r;"),
    ("from_float", "uint32_t bits; uint32_t r;"),
]


class Pool:
    def __init__(self):
        self.index = {}
        self.values = []

    def __call__(self, v):
        if v not in self.index:
            self.index[v] = len(self.values)
            self.values.append(v)
        return self.index[v]


def c_bytes(bs):
    return '"' + "".join("\\x%02x" % b for b in bs) + '"'


def c_text(s):
    return '"' + "".join(c if c.isalnum() or c in "_!: -" else "\\x%02x" % ord(c) for c in s) + '"'


def op_name(op):
    return "OP_" + op.upper()


def initialiser(name, case, num):
    if name == "binary":
        op, a, b, r = case
        return "{%s, %d, %d, %d}" % (op_name(op), num(a), num(b), num(r))
    if name == "cmp":
        a, b, s = case
        return "{%d, %d, %d}" % (num(a), num(b), s)
    if name == "pow":
        a, e, r = case
        return "{%d, %d, %d}" % (num(a), e, num(r))
    if name == "shift":
        op, a, n, r = case
        return "{%s, %d, %d, %d}" % (op_name(op), num(a), n, num(r))
    if name == "unary":
        op, a, r = case
        return "{%s, %d, %d}" % (op_name(op), num(a), num(r))
    if name == "info":
        a, bl, trunc, fits, value, fbits = case
        return "{%d, %d, 0x%08xu, %s, %d, 0x%08xu}" % (num(a), bl, trunc, "true" if fits else "false",
                                                       value, fbits)
    if name == "to_bytes":
        a, length, big, signed, bs = case
        return "{%d, %d, %s, %s, %s}" % (num(a), length, str(big).lower(), str(signed).lower(), c_bytes(bs))
    if name == "from_bytes":
        bs, big, r = case
        return "{%s, %d, %s, %d}" % (c_bytes(bs), len(bs), str(big).lower(), num(r))
    if name == "from_str":
        base, text, neg, used, r = case
        return "{%d, %s, %d, %s, %d, %d}" % (base, c_text(text), len(text), str(neg).lower(), used, num(r))
    if name == "from_float":
        bits, r = case
        return "{0x%08xu, %d}" % (bits, num(r))
    raise ValueError(name)


def emit(kind, seed, cases):
    num = Pool()
    bodies = []
    for name, fields in CATEGORIES:
        rows = [initialiser(name, c, num) for c in cases[name]]
        bodies.append("struct %s_case_t { %s };\n" % (name, fields) +
                      "inline constexpr %s_case_t k%sCases[] = {\n" % (name, name.title().replace("_", "")) +
                      "".join("    %s,\n" % r for r in rows) + "};\n")
    ops = BINARY_OPS + UNARY_OPS + SHIFT_OPS
    out = ["// Generated by tools/gen_int_cases.py --kind %s --seed %d: do not edit.\n" % (kind, seed),
           "// Results computed by Python's integers.\n",
           "#pragma once\n\n#include <cstdint>\n\nnamespace int_cases {\n\n",
           "enum op_t : uint8_t { %s };\n\n" % ", ".join(op_name(o) for o in ops)]
    if kind == "mpz":
        flat, nums = [], []
        for v in num.values:
            ds = digits(v)
            nums.append("{%s, %d, %d}" % ("true" if v < 0 else "false", len(flat), len(ds)))
            flat += ds
        out.append("// A value: sign and len digits of kDigits from off, least significant first.\n")
        out.append("struct num_t { bool neg; uint32_t off; uint32_t len; };\n")
        out.append("inline constexpr uint16_t kDigits[] = {\n")
        for i in range(0, len(flat), 16):
            out.append("    " + ", ".join("%d" % d for d in flat[i:i + 16]) + ",\n")
        out.append("    0};\n")
    else:
        nums = ['{"%d"}' % v for v in num.values]
        out.append("// A value as decimal text.\nstruct num_t { const char *text; };\n")
    out.append("inline constexpr num_t kNums[] = {\n" + "".join("    %s,\n" % n for n in nums) + "};\n\n")
    out += [b + "\n" for b in bodies]
    out.append("}   // namespace int_cases\n")
    return "".join(out)


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--kind", choices=["mpz", "int"], required=True)
    ap.add_argument("--seed", type=int, default=1606)
    ap.add_argument("--out", required=True)
    args = ap.parse_args(argv)
    write_if_changed(args.out, emit(args.kind, args.seed, build_cases(args.seed)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
