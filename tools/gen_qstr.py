#!/usr/bin/env python3
"""Generate the built-in interned-string tables.

Output: a header with the enum of every OM_QSTR_<name> and a source file with
the two constant pools and their hash and length tables.

- The static pool is the fixed list below (its numbers are part of the
  precompiled-file format and must never change).
- The main pool is the sorted set of every OM_QSTR_<name> the scanned sources
  use, plus the texts of the extra list (Q("text") lines), minus those already
  in the static pool.

Names are texts with every character that is not valid in an identifier
spelled out (MANGLE below); a scanned name is mapped back to its text through
the known texts (static pool and extra list), otherwise the name is its own
text. The output is deterministic: files are read in sorted order and the pool
is sorted by the bytes of its texts.
"""

import argparse
import os
import re
import sys

STATIC_POOL = [
    "", "", "__dir__", "\n", " ", "*", "/", "<module>", "_", "__call__", "__class__",
    "__delitem__", "__enter__", "__exit__", "__getattr__", "__getitem__", "__hash__",
    "__init__", "__int__", "__iter__", "__len__", "__main__", "__module__", "__name__",
    "__new__", "__next__", "__qualname__", "__repr__", "__setitem__", "__str__",
    "ArithmeticError", "AssertionError", "AttributeError", "BaseException", "EOFError",
    "Ellipsis", "Exception", "GeneratorExit", "ImportError", "IndentationError",
    "IndexError", "KeyError", "KeyboardInterrupt", "LookupError", "MemoryError",
    "NameError", "NoneType", "NotImplementedError", "OSError", "OverflowError",
    "RuntimeError", "StopIteration", "SyntaxError", "SystemExit", "TypeError",
    "ValueError", "ZeroDivisionError", "abs", "all", "any", "append", "args", "bool",
    "builtins", "bytearray", "bytecode", "bytes", "callable", "chr", "classmethod",
    "clear", "close", "const", "copy", "count", "dict", "dir", "divmod", "end",
    "endswith", "eval", "exec", "extend", "find", "format", "from_bytes", "get",
    "getattr", "globals", "hasattr", "hash", "id", "index", "insert", "int", "isalpha",
    "isdigit", "isinstance", "islower", "isspace", "issubclass", "isupper", "items",
    "iter", "join", "key", "keys", "len", "list", "little", "locals", "lower", "lstrip",
    "main", "map", "ombrel", "next", "object", "open", "ord", "pop", "popitem", "pow",
    "print", "range", "read", "readinto", "readline", "remove", "replace", "repr",
    "reverse", "rfind", "rindex", "round", "rsplit", "rstrip", "self", "send", "sep",
    "set", "setattr", "setdefault", "sort", "sorted", "split", "start", "startswith",
    "staticmethod", "step", "stop", "str", "strip", "sum", "super", "throw", "to_bytes",
    "tuple", "type", "update", "upper", "utf-8", "value", "values", "write", "zip",
    "<dictcomp>", "<genexpr>", "<lambda>", "<listcomp>", "<setcomp>", "__abs__",
    "__add__", "__and__", "__bool__", "__complex__", "__contains__", "__delete__",
    "__divmod__", "__eq__", "__float__", "__floordiv__", "__ge__", "__get__", "__gt__",
    "__iadd__", "__invert__", "__isub__", "__le__", "__lshift__", "__lt__",
    "__matmul__", "__mod__", "__mul__", "__ne__", "__neg__", "__or__", "__pos__",
    "__pow__", "__radd__", "__rand__", "__rfloordiv__", "__rlshift__", "__rmatmul__",
    "__rmod__", "__rmul__", "__ror__", "__rpow__", "__rrshift__", "__rshift__",
    "__rsub__", "__rtruediv__", "__rxor__", "__set__", "__sub__", "__truediv__",
    "__xor__",
]
STATIC_POOL_SIZE = 217

# Printable characters that are not valid in identifiers. Control characters
# become _0xNN_; anything else (bytes from 0x80) cannot be named.
MANGLE = {
    " ": "space", "!": "bang", '"': "dquote", "#": "hash", "$": "dollar",
    "%": "percent", "&": "amp", "'": "squote", "(": "paren_open", ")": "paren_close",
    "*": "star", "+": "plus", ",": "comma", "-": "dash", ".": "dot", "/": "slash",
    ":": "colon", ";": "semicolon", "<": "lt", "=": "equal", ">": "gt",
    "?": "question", "@": "at", "[": "bracket_open", "\\": "backslash",
    "]": "bracket_close", "^": "caret", "`": "backquote", "{": "brace_open",
    "|": "pipe", "}": "brace_close", "~": "tilde",
}

SCAN_SUFFIXES = (".c", ".cpp", ".h", ".hpp")
NAME_RE = re.compile(r"\bOM_QSTR_(\w*)")
EXTRA_RE = re.compile(r'^\s*Q\(\s*"((?:[^"\\]|\\.)*)"\s*\)\s*(//.*)?$')


class GenError(Exception):
    pass


def mangle(text):
    out = []
    for ch in text:
        if ch.isascii() and (ch.isalnum() or ch == "_"):
            out.append(ch)
        elif ch in MANGLE:
            out.append("_" + MANGLE[ch] + "_")
        elif ord(ch) < 0x20 or ord(ch) == 0x7F:
            out.append("_0x%02x_" % ord(ch))
        else:
            raise GenError("cannot name the text %r: character %r has no spelling" % (text, ch))
    return "".join(out)


def unescape_c(s, where):
    out = []
    i = 0
    simple = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"', "'": "'", "0": "\0"}
    while i < len(s):
        c = s[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        if i + 1 >= len(s):
            raise GenError("%s: dangling backslash" % where)
        e = s[i + 1]
        if e == "x":
            m = re.match(r"[0-9a-fA-F]{2}", s[i + 2:])
            if not m:
                raise GenError("%s: bad \\x escape" % where)
            out.append(chr(int(m.group(0), 16)))
            i += 4
        elif e in simple:
            out.append(simple[e])
            i += 2
        else:
            raise GenError("%s: unknown escape \\%s" % (where, e))
    return "".join(out)


def read_extra(path):
    texts = []
    in_block_comment = False
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            stripped = line.strip()
            if in_block_comment:
                if "*/" in stripped:
                    in_block_comment = False
                continue
            if stripped.startswith("/*"):
                in_block_comment = "*/" not in stripped
                continue
            if not stripped or stripped.startswith("//") or stripped.startswith("#"):
                continue
            m = EXTRA_RE.match(stripped)
            if not m:
                raise GenError("%s:%d: expected Q(\"text\")" % (path, n))
            texts.append(unescape_c(m.group(1), "%s:%d" % (path, n)))
    return texts


def scan_sources(root, dirs, files):
    names = set()
    paths = []
    for d in dirs:
        top = os.path.join(root, d)
        for dirpath, dirnames, filenames in os.walk(top):
            dirnames.sort()
            for fn in sorted(filenames):
                if fn.endswith(SCAN_SUFFIXES):
                    paths.append(os.path.join(dirpath, fn))
    for fn in files:
        p = os.path.join(root, fn)
        if os.path.exists(p):
            paths.append(p)
    for p in paths:
        with open(p, encoding="utf-8", errors="replace") as f:
            for m in NAME_RE.finditer(f.read()):
                names.add(m.group(1))
    return names


def c_string(text):
    out = ['"']
    data = text.encode("utf-8")
    for i, b in enumerate(data):
        ch = chr(b)
        if ch == '"' or ch == "\\":
            out.append("\\" + ch)
        elif 0x20 <= b < 0x7F:
            # A hex escape must not swallow a following hex digit.
            if i > 0 and (data[i - 1] < 0x20 or data[i - 1] >= 0x7F) and ch in "0123456789abcdefABCDEF":
                out.append('""')
            out.append(ch)
        else:
            out.append("\\x%02x" % b)
    out.append('"')
    return "".join(out)


def compute_hash(data):
    h = 5
    for c in data:
        h = ((h * 33) ^ c) & 0xFF
    return h or 1


def build(static, extra, scanned):
    if len(static) != STATIC_POOL_SIZE:
        raise GenError("static pool has %d entries, expected %d" % (len(static), STATIC_POOL_SIZE))
    by_name = {}
    for text in static[1:] + extra:
        name = mangle(text)
        if name in by_name and by_name[name] != text:
            raise GenError("texts %r and %r both become OM_QSTR_%s" % (by_name[name], text, name))
        by_name[name] = text
    static_texts = set(static)
    main = set(t for t in extra if t not in static_texts)
    for name in scanned:
        text = by_name.get(name, name)
        if text not in static_texts:
            main.add(text)
    for text in main:
        if len(text.encode("utf-8")) > 255:
            raise GenError("text %r is longer than 255 bytes" % text)
    return sorted(main, key=lambda t: t.encode("utf-8"))


def write_if_changed(path, content):
    """Writes content to path (atomically) unless the file already holds it,
    so that unchanged generated files keep their time stamps."""
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == content:
                return
    except FileNotFoundError:
        pass
    d = os.path.dirname(path)
    if d:
        os.makedirs(d, exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(content)
    os.replace(tmp, path)


def emit_header(static, main):
    lines = ["// Generated by tools/gen_qstr.py: do not edit.", "#pragma once", "", "enum {",
             "    OM_QSTRnull,"]
    for text in static[1:] + main:
        lines.append("    OM_QSTR_%s," % mangle(text))
    lines += ["    OM_QSTRnumber_of,", "};", "",
              "enum { OM_QSTRnumber_of_static = %d };" % STATIC_POOL_SIZE,
              "#define OM_QSTR_POOL_STATIC_LEN (%d)" % STATIC_POOL_SIZE,
              "#define OM_QSTR_POOL_MAIN_LEN (%d)" % len(main),
              "static_assert(OM_QSTR___xor__ == OM_QSTRnumber_of_static - 1);"]
    return "\n".join(lines) + "\n"


def emit_pool(lines, sym, texts, prev, total_prev_len, is_sorted, alloc, suffix):
    n = len(texts)
    lines.append("const qstr_hash_t om_qstr_const_hashes%s[%d] = {" % (suffix, n))
    for text in texts:
        lines.append("    %d," % compute_hash(text.encode("utf-8")))
    lines.append("};")
    lines.append("const qstr_len_t om_qstr_const_lengths%s[%d] = {" % (suffix, n))
    for text in texts:
        lines.append("    %d," % len(text.encode("utf-8")))
    lines.append("};")
    lines.append("extern const qstr_pool_def_t<%d> %s_def;" % (n, sym))
    lines.append("constexpr qstr_pool_def_t<%d> %s_def = {" % (n, sym))
    lines.append("    %s, %d, %d, %d, %d," % (prev, total_prev_len, is_sorted, alloc, n))
    lines.append("    const_cast<qstr_hash_t *>(om_qstr_const_hashes%s)," % suffix)
    lines.append("    const_cast<qstr_len_t *>(om_qstr_const_lengths%s)," % suffix)
    lines.append("    {")
    for text in texts:
        lines.append("        %s," % c_string(text))
    lines.append("    },")
    lines.append("};")
    lines.append("")


def emit_source(static, main):
    lines = ["// Generated by tools/gen_qstr.py: do not edit.", '#include "py/qstr.h"', ""]
    emit_pool(lines, "om_qstr_const_pool_static", static, "nullptr", 0, 0, len(static), "_static")
    # The main pool reports a capacity of 10: it is always full, and the first
    # run-time pool takes twice the newest pool's capacity.
    emit_pool(lines, "om_qstr_const_pool", main, "&om_qstr_const_pool_static_def", len(static), 1, 10, "")
    return "\n".join(lines) + "\n"


def main_():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--root", required=True)
    ap.add_argument("--extra", required=True)
    ap.add_argument("--header", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--dir", action="append", default=[], help="directory to scan (repeatable)")
    ap.add_argument("--file", action="append", default=[], help="single file to scan (repeatable)")
    args = ap.parse_args()
    try:
        extra = read_extra(args.extra)
        scanned = scan_sources(args.root, args.dir, args.file)
        main = build(STATIC_POOL, extra, scanned)
        write_if_changed(args.header, emit_header(STATIC_POOL, main))
        write_if_changed(args.source, emit_source(STATIC_POOL, main))
    except GenError as e:
        print("gen_qstr: error: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main_())
