#!/usr/bin/env python3
"""Build the compressed message catalogue.

Every human-readable message of the firmware is written in the sources as
OM_ERROR_TEXT("literal"). This tool collects those literals, compresses each
one into a record (byte 0: decoded length in bytes; then a bit stream, most
significant bit of each byte first) and writes one header with the records,
the decoding tables and a sorted catalogue of the texts, which a consteval
lookup in py/translate.h uses to turn each
OM_ERROR_TEXT("literal") into the address of its record at compile time. The
texts themselves are only read by that lookup, so they are not kept in the
binary.

Compression, in this order:
1. Interned-string references: an identifier in a message that is a built-in
   qstr with a number below 2048 may become symbol 1 followed by the 11-bit
   qstr number (used when that is cheaper than its characters).
2. A dictionary of up to 85 frequent substrings (symbols 128..212), chosen
   greedily by estimated saving. A word is a sequence of 2..11 symbols and
   may contain earlier words, so the decoder expands words recursively; a
   contained word always decodes to a strictly shorter text, so there are
   no cycles, and the nesting depth is bounded by MAX_WORD_DEPTH.
3. A canonical Huffman code over the symbols of the message streams. The
   code-length table is stored shifted by one (entry i counts the codes of
   length i + 1; entry 0, for one-bit codes, is always 0), which is how the
   decoder reads it; so no code is shorter than two bits.

Characters: the decoder writes a symbol below 128 as itself and a symbol
above 212 as two-byte UTF-8. A message may therefore hold ASCII from 2 to 127
and the Latin-1 characters U+00D5..U+00FF; anything else (NUL, byte 1, the
characters U+0080..U+00D4, other code points, or bytes that are not UTF-8)
is a build error, as is a message longer than 255 bytes or an argument of
OM_ERROR_TEXT that is not a string literal.

The output is deterministic and written only when its content changes.
`--list` prints every message with its compressed size instead.
"""

import argparse
import bisect
import heapq
import os
import re
import sys

# The qstr generator sits beside this file: its tables give the interned-string
# references, and its writer keeps unchanged outputs untouched.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_qstr import write_if_changed  # noqa: E402

MAX_TEXT = 255
QSTR_REF = 1
QSTR_BITS = 11
WORD_FIRST = 128
WORD_LAST = 212
MAX_WORDS = WORD_LAST - WORD_FIRST + 1
WORD_MIN_LEN = 2
WORD_MAX_LEN = 11
MAX_WORD_DEPTH = 4
# Estimated cost of one symbol in bits, used to rank dictionary candidates
# and qstr references before the final code is known.
EST_SYMBOL_BITS = 5
MIN_CODE_LEN = 2

SCAN_SUFFIXES = (".c", ".cpp", ".h", ".hpp", ".inc")
SKIP_DIRS = ("build", "tests")
DEFAULT_DIRS = ["py", "extmod", "shared", "supervisor", "shared-bindings", "shared-module", "ports", "lib"]
DEFAULT_FILES = ["main.cpp", "main.h"]
MACRO = "OM_ERROR_TEXT"

# Characters a message may hold, as symbols.
STORABLE = list(range(2, 128)) + list(range(WORD_LAST + 1, 256))

# Provisional symbol spaces while compressing (final symbols are bytes).
TOK_WORD = 0x1000      # + provisional word id
TOK_QSTR = 0x10000     # + qstr number


class GenError(Exception):
    pass


# ---- Reading C and C++ source ---------------------------------------------------

def strip_comments(src, where=lambda pos: "offset %d" % pos):
    """Returns (code, literals): src with comments replaced by spaces
    (newlines kept) and the (start, end) spans of its string and character
    literals, which are left untouched."""
    out = []
    literals = []
    i = 0
    n = len(src)
    while i < n:
        c = src[i]
        if c == "/" and i + 1 < n and src[i + 1] == "/":
            j = src.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif c == "/" and i + 1 < n and src[i + 1] == "*":
            j = src.find("*/", i + 2)
            if j < 0:
                raise GenError("%s: unterminated comment" % where(i))
            j += 2
            out.append("".join(ch if ch == "\n" else " " for ch in src[i:j]))
            i = j
        elif c == '"' or (c == "'" and not (i > 0 and (src[i - 1].isalnum() or src[i - 1] == "_")
                                             and not _is_char_prefix(src, i))):
            try:
                j = _raw_literal_end(src, i) if c == '"' else None
                if j is None:
                    j = _skip_quoted(src, i, c)
            except GenError as e:
                raise GenError("%s: %s" % (where(i), e))
            literals.append((i, j))
            out.append(src[i:j])
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out), literals


def _is_char_prefix(src, i):
    # u'x', U'x', L'x', u8'x': an encoding prefix right before the quote.
    for p in ("u8", "u", "U", "L"):
        start = i - len(p)
        if start >= 0 and src[start:i] == p and (start == 0 or not (src[start - 1].isalnum() or src[start - 1] == "_")):
            return True
    return False


def _raw_literal_end(src, i):
    """When the quote at src[i] opens a raw string literal (R"delim(...)delim",
    with an optional u8/u/U/L before the R), the index just past it; else None."""
    if i == 0 or src[i - 1] != "R":
        return None
    start = i - 1
    for p in ("u8", "u", "U", "L"):
        if src[start - len(p):start] == p:
            start -= len(p)
            break
    if start > 0 and (src[start - 1].isalnum() or src[start - 1] == "_"):
        return None
    open_paren = src.find("(", i + 1)
    if open_paren < 0 or open_paren - i - 1 > 16:
        raise GenError("malformed raw string literal")
    delim = src[i + 1:open_paren]
    close = src.find(")" + delim + '"', open_paren + 1)
    if close < 0:
        raise GenError("unterminated raw string literal")
    return close + len(delim) + 2


def _skip_quoted(src, i, q):
    j = i + 1
    n = len(src)
    while j < n:
        if src[j] == "\\":
            j += 2
            continue
        if src[j] == q:
            return j + 1
        if src[j] == "\n":
            raise GenError("unterminated literal")
        j += 1
    raise GenError("unterminated literal")


SIMPLE_ESCAPES = {"n": 10, "t": 9, "r": 13, "a": 7, "b": 8, "f": 12, "v": 11,
                  "\\": 92, '"': 34, "'": 39, "?": 63}


def unescape(body):
    """The bytes of a C string literal's body (between the quotes)."""
    out = bytearray()
    i = 0
    n = len(body)
    while i < n:
        c = body[i]
        if c != "\\":
            out += c.encode("utf-8")
            i += 1
            continue
        if i + 1 >= n:
            raise GenError("dangling backslash")
        e = body[i + 1]
        if e in SIMPLE_ESCAPES:
            out.append(SIMPLE_ESCAPES[e])
            i += 2
        elif e in "01234567":
            m = re.match(r"[0-7]{1,3}", body[i + 1:])
            v = int(m.group(0), 8)
            if v > 0xFF:
                raise GenError("octal escape \\%s out of range" % m.group(0))
            out.append(v)
            i += 1 + len(m.group(0))
        elif e == "x":
            m = re.match(r"[0-9a-fA-F]+", body[i + 2:])
            if not m:
                raise GenError("\\x escape without digits")
            v = int(m.group(0), 16)
            if v > 0xFF:
                raise GenError("hex escape \\x%s out of range" % m.group(0))
            out.append(v)
            i += 2 + len(m.group(0))
        elif e in "uU":
            width = 4 if e == "u" else 8
            digits = body[i + 2:i + 2 + width]
            if not re.fullmatch(r"[0-9a-fA-F]{%d}" % width, digits):
                raise GenError("bad \\%s escape" % e)
            out += chr(int(digits, 16)).encode("utf-8")
            i += 2 + width
        else:
            raise GenError("unknown escape \\%s" % e)
    return bytes(out)


_WS = re.compile(r"\s*")
_DEFINE_SELF = re.compile(r"[ \t]*#\s*define\s+" + MACRO + r"\b")
_MACRO_USE = re.compile(r"\b" + MACRO + r"\b")


def _parse_argument(src, pos, where):
    """Parses the literal argument at src[pos] (just after the macro name).
    Returns (bytes, end) or None when the name is not followed by '('."""
    pos = _WS.match(src, pos).end()
    if pos >= len(src) or src[pos] != "(":
        return None
    pos = _WS.match(src, pos + 1).end()
    parts = []
    while pos < len(src) and src[pos] == '"':
        end = _skip_quoted(src, pos, '"')
        try:
            parts.append(unescape(src[pos + 1:end - 1]))
        except GenError as e:
            raise GenError("%s: %s" % (where(pos), e))
        pos = _WS.match(src, end).end()
    if not parts or pos >= len(src) or src[pos] != ")":
        snippet = src[pos:pos + 40].split("\n")[0]
        raise GenError("%s: the argument of %s must be string literals only, found %r"
                       % (where(pos), MACRO, snippet))
    return b"".join(parts), pos + 1


def scan_text(src, name):
    """Every OM_ERROR_TEXT literal of one source text, as (bytes, 'file:line')."""
    def where(p):
        return "%s:%d" % (name, src.count("\n", 0, p) + 1)
    code, literals = strip_comments(src, where)
    starts = [a for a, _ in literals]
    found = []
    for m in _MACRO_USE.finditer(code):
        k = bisect.bisect_right(starts, m.start()) - 1
        if k >= 0 and m.start() < literals[k][1]:
            continue   # inside a literal
        line_start = code.rfind("\n", 0, m.start()) + 1
        if _DEFINE_SELF.match(code, line_start, m.end()):
            continue   # the macro's own definition
        parsed = _parse_argument(code, m.end(), where)
        if parsed is not None:
            found.append((parsed[0], where(m.start())))
    return found


def source_paths(root, dirs, files, skip=SKIP_DIRS):
    paths = []
    for d in dirs:
        top = os.path.join(root, d)
        if not os.path.isdir(top):
            continue
        for dirpath, dirnames, filenames in os.walk(top):
            dirnames[:] = sorted(x for x in dirnames if x not in skip)
            for fn in sorted(filenames):
                if fn.endswith(SCAN_SUFFIXES):
                    paths.append(os.path.join(dirpath, fn))
    for f in files:
        p = os.path.join(root, f)
        if os.path.exists(p):
            paths.append(p)
    return paths


def collect(paths, root):
    """The catalogue: {text bytes: first location}."""
    catalogue = {}
    for p in paths:
        with open(p, encoding="utf-8") as f:
            src = f.read()
        for text, loc in scan_text(src, os.path.relpath(p, root)):
            catalogue.setdefault(text, loc)
    return catalogue


def to_symbols(text, loc):
    """Validates a message and returns its characters as symbols."""
    if len(text) > MAX_TEXT:
        raise GenError("%s: message is %d bytes long, at most %d are allowed" % (loc, len(text), MAX_TEXT))
    try:
        s = text.decode("utf-8")
    except UnicodeDecodeError:
        raise GenError("%s: message is not valid UTF-8: %r" % (loc, text))
    syms = []
    for ch in s:
        cp = ord(ch)
        if cp in (0, QSTR_REF):
            raise GenError("%s: message contains the byte %d, which cannot be stored" % (loc, cp))
        if WORD_FIRST <= cp <= WORD_LAST or cp > 0xFF:
            raise GenError("%s: character %r (U+%04X) cannot be stored in a message: only ASCII and "
                           "U+00D5..U+00FF are" % (loc, ch, cp))
        syms.append(cp)
    return syms


# ---- Interned strings ---------------------------------------------------------

_POOL_RE = re.compile(r"qstr_pool_def_t<(\d+)>\s+(\w+)\s*=\s*\{")


def read_qstr_pools(path):
    """Texts of the built-in qstrs in number order, from the generated pools
    source (the static pool first, then the main pool)."""
    with open(path, encoding="utf-8") as f:
        src = f.read()
    texts = []
    pools = list(_POOL_RE.finditer(src))
    if len(pools) != 2:
        raise GenError("%s: expected the two constant pools, found %d" % (path, len(pools)))
    for m in pools:
        count = int(m.group(1))
        # The pool's fields come first; the texts are the literals of the
        # brace block that follows them.
        pos = src.index("{", m.end())
        entries = []
        while True:
            pos = _WS.match(src, pos + 1).end()
            if src[pos] == "}":
                break
            parts = []
            while src[pos] == '"':
                end = _skip_quoted(src, pos, '"')
                parts.append(unescape(src[pos + 1:end - 1]))
                pos = _WS.match(src, end).end()
            if not parts or src[pos] not in ",}":
                raise GenError("%s: unexpected text in pool %s" % (path, m.group(2)))
            entries.append(b"".join(parts))
            if src[pos] == "}":
                break
        if len(entries) != count:
            raise GenError("%s: pool %s has %d texts, expected %d" % (path, m.group(2), len(entries), count))
        texts += entries
    return texts


def qstrs_from_sources(root):
    """The built-in qstr texts computed by the qstr generator itself (for
    --list when no generated pools are given)."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import gen_qstr
    extra = gen_qstr.read_extra(os.path.join(root, "py", "qstrdefs.h"))
    scanned = gen_qstr.scan_sources(root, ["py", "extmod", "shared", "supervisor", "shared-bindings",
                                           "shared-module", "ports"], ["main.cpp"])
    main = gen_qstr.build(gen_qstr.STATIC_POOL, extra, scanned)
    return [t.encode("utf-8") for t in gen_qstr.STATIC_POOL + main]


def qstr_numbers(texts):
    """{text: number} for the qstrs a message may refer to."""
    numbers = {}
    for q, t in enumerate(texts):
        if q >= 2 and q < (1 << QSTR_BITS) and t and t not in numbers:
            numbers[t] = q
    return numbers


# ---- Compression ----------------------------------------------------------------

def _is_ident(cp):
    return cp < 128 and (chr(cp).isalnum() or cp == ord("_"))


def ident_runs(seq, is_ident_tok):
    """(start, end) of maximal runs of identifier characters in seq."""
    runs = []
    i = 0
    while i < len(seq):
        if is_ident_tok(seq[i]):
            j = i
            while j < len(seq) and is_ident_tok(seq[j]):
                j += 1
            runs.append((i, j))
            i = j
        else:
            i += 1
    return runs


def place_qstr_refs(seqs, qnums, keep_frequent, cost=None):
    """Replaces identifiers that are built-in qstrs by references. With
    keep_frequent, identifiers that occur three or more times stay text (the
    dictionary may serve them better). cost(sym) estimates a symbol's bits."""
    cost = cost or (lambda s: EST_SYMBOL_BITS)
    counts = {}
    if keep_frequent:
        for seq in seqs:
            for a, b in ident_runs(seq, _is_ident_tok_plain):
                t = bytes(seq[a:b])
                counts[t] = counts.get(t, 0) + 1
    out = []
    for seq in seqs:
        # Runs bounded by anything but a raw identifier character; a word
        # symbol next to a run may itself continue the identifier, so runs
        # touching a word are left alone.
        new = []
        last = 0
        for a, b in ident_runs(seq, lambda t: t < TOK_WORD and _is_ident(t)):
            if (a > 0 and TOK_WORD <= seq[a - 1] < TOK_QSTR) or (b < len(seq) and TOK_WORD <= seq[b] < TOK_QSTR):
                continue
            t = bytes(seq[a:b])
            q = qnums.get(t)
            if q is None or (keep_frequent and counts.get(t, 0) >= 3):
                continue
            if cost(QSTR_REF) + QSTR_BITS >= sum(cost(s) for s in seq[a:b]):
                continue
            new += seq[last:a]
            new.append(TOK_QSTR + q)
            last = b
        new += seq[last:]
        out.append(new)
    return out


def _is_ident_tok_plain(t):
    return t < TOK_WORD and _is_ident(t)


def _windows(seq):
    n = len(seq)
    for i in range(n):
        if seq[i] >= TOK_QSTR:
            continue
        for L in range(WORD_MIN_LEN, WORD_MAX_LEN + 1):
            if i + L > n:
                break
            w = tuple(seq[i:i + L])
            if w[-1] >= TOK_QSTR:
                break
            yield w


def _score(count, w):
    return count * (len(w) - 1) * EST_SYMBOL_BITS - 8 * len(w) - 8


def _replace(seq, w, tok):
    out = []
    i = 0
    L = len(w)
    while i < len(seq):
        if tuple(seq[i:i + L]) == w:
            out.append(tok)
            i += L
        else:
            out.append(seq[i])
            i += 1
    return out


def build_dictionary(seqs):
    """Greedy dictionary: repeatedly takes the candidate substring with the
    best estimated saving and replaces it everywhere. Returns (seqs, words)
    with words[i] the symbols of provisional word TOK_WORD + i."""
    seqs = [list(s) for s in seqs]
    counts = {}
    for s in seqs:
        for w in _windows(s):
            counts[w] = counts.get(w, 0) + 1
    heap = [(-_score(c, w), w) for w, c in counts.items()]
    heapq.heapify(heap)
    words = []
    chosen = set()
    depth = {}
    while heap and len(words) < MAX_WORDS:
        neg, w = heapq.heappop(heap)
        c = counts.get(w, 0)
        if w in chosen:
            continue
        if -neg != _score(c, w):
            # Decrements are not pushed, increments are: a stale entry above
            # the true score stands for the true score.
            if -neg > _score(c, w) and c > 0:
                heapq.heappush(heap, (-_score(c, w), w))
            continue
        if -neg <= 0:
            break
        d = 1 + max((depth[t] for t in w if TOK_WORD <= t < TOK_QSTR), default=0)
        if d > MAX_WORD_DEPTH:
            counts[w] = 0
            continue
        tok = TOK_WORD + len(words)
        words.append(w)
        chosen.add(w)
        depth[tok] = d
        for k, s in enumerate(seqs):
            if not _contains(s, w):
                continue
            for x in _windows(s):
                counts[x] -= 1
            s = _replace(s, w, tok)
            seqs[k] = s
            touched = set()
            for x in _windows(s):
                counts[x] = counts.get(x, 0) + 1
                touched.add(x)
            for x in touched:
                heapq.heappush(heap, (-_score(counts[x], x), x))
    return seqs, words


def _contains(seq, w):
    L = len(w)
    first = w[0]
    for i in range(len(seq) - L + 1):
        if seq[i] == first and tuple(seq[i:i + L]) == w:
            return True
    return False


def huffman_lengths(freqs):
    """Code length per symbol; no code shorter than MIN_CODE_LEN (making the
    code shorter than complete is harmless: unused patterns never occur)."""
    if not freqs:
        return {}
    heap = [(f, s, (s,)) for s, f in sorted(freqs.items())]
    heapq.heapify(heap)
    lengths = {s: 0 for s in freqs}
    order = 1 << 20
    while len(heap) > 1:
        f1, _, a = heapq.heappop(heap)
        f2, _, b = heapq.heappop(heap)
        for s in a + b:
            lengths[s] += 1
        heapq.heappush(heap, (f1 + f2, order, a + b))
        order += 1
    return {s: max(L, MIN_CODE_LEN) for s, L in lengths.items()}


def canonical_code(lengths):
    """(values, count table, {symbol: (code, length)}). Count table entry i
    holds the number of codes of length i + 1."""
    values = sorted(lengths, key=lambda s: (lengths[s], s))
    max_len = max(lengths.values(), default=MIN_CODE_LEN)
    table = [0] * max_len
    for s in values:
        table[lengths[s] - 1] += 1
    codes = {}
    code = 0
    prev = 1
    for s in values:
        code <<= lengths[s] - prev
        prev = lengths[s]
        codes[s] = (code, lengths[s])
        code += 1
    return values, table, codes


class Compressed:
    """The result: records per text and the decoding tables."""

    def __init__(self, records, lengths, values, wlencount, words, features):
        self.records = records      # {text: bytes}
        self.lengths = lengths
        self.values = values
        self.wlencount = wlencount
        self.words = words          # flat bytes
        self.features = features    # {text: FEATURE_* bits}


FEATURE_QSTR = 1
FEATURE_NESTED_WORD = 2
FEATURE_LATIN1 = 4


def compress(catalogue, qnums, secondary=None):
    """catalogue: {text bytes: location}; secondary: more messages of the same
    form that are encoded with the tables but do not shape them (messages
    used only by tests). Returns a Compressed covering both."""
    texts = sorted(catalogue)
    seqs = [to_symbols(t, catalogue[t]) for t in texts]
    seqs = place_qstr_refs(seqs, qnums, keep_frequent=True)
    seqs, words = build_dictionary(seqs)
    # Identifiers the dictionary left whole become references when cheaper
    # under the code the messages would get without them.
    est = _estimate_costs(seqs)
    seqs = place_qstr_refs(seqs, qnums, keep_frequent=False, cost=est)
    n_primary = len(texts)
    extra = sorted(t for t in (secondary or {}) if t not in catalogue)
    for t in extra:
        seq = place_qstr_refs([to_symbols(t, secondary[t])], qnums, keep_frequent=False)[0]
        for i, w in enumerate(words):
            seq = _replace(seq, w, TOK_WORD + i)
        seqs.append(place_qstr_refs([seq], qnums, keep_frequent=False, cost=est)[0])
        texts.append(t)

    # Final word numbers: grouped by length (the decoder's lookup order).
    order = sorted(range(len(words)), key=lambda i: (len(words[i]), i))
    final = {TOK_WORD + old: WORD_FIRST + new for new, old in enumerate(order)}

    def sym(t):
        return final[t] if TOK_WORD <= t < TOK_QSTR else t
    word_syms = [[sym(t) for t in words[old]] for old in order]
    wlencount = [0] * (WORD_MAX_LEN - WORD_MIN_LEN + 1)
    for w in word_syms:
        wlencount[len(w) - WORD_MIN_LEN] += 1
    nests = {WORD_FIRST + i: any(WORD_FIRST <= s <= WORD_LAST for s in w) for i, w in enumerate(word_syms)}

    # Every storable character, every word and the reference get a code even
    # when unused (weight 0, so the longest codes), so any message can be
    # encoded with these tables.
    freqs = {x: 0 for x in STORABLE + [QSTR_REF] + list(range(WORD_FIRST, WORD_FIRST + len(words)))}
    streams = []
    for k, s in enumerate(seqs):
        stream = [(QSTR_REF, t - TOK_QSTR) if t >= TOK_QSTR else (sym(t), None) for t in s]
        streams.append(stream)
        if k < n_primary:
            for x, _ in stream:
                freqs[x] += 1
    values, table, codes = canonical_code(huffman_lengths(freqs))

    records = {}
    features = {}
    for text, stream in zip(texts, streams):
        bits = []
        for x, q in stream:
            code, n = codes[x]
            bits += [(code >> (n - 1 - k)) & 1 for k in range(n)]
            if q is not None:
                bits += [(q >> (QSTR_BITS - 1 - k)) & 1 for k in range(QSTR_BITS)]
        data = bytearray([len(text)])
        for k in range(0, len(bits), 8):
            chunk = bits[k:k + 8] + [0] * (8 - len(bits[k:k + 8]))
            data.append(int("".join(map(str, chunk)), 2))
        records[text] = bytes(data)
        f = 0
        if any(q is not None for _, q in stream):
            f |= FEATURE_QSTR
        if any(nests.get(x, False) for x, _ in stream):
            f |= FEATURE_NESTED_WORD
        if any(b >= 0x80 for b in text):
            f |= FEATURE_LATIN1
        features[text] = f
    flat_words = bytes(s for w in word_syms for s in w)
    return Compressed(records, table, values, wlencount, flat_words, features)


def _estimate_costs(seqs):
    freqs = {}
    for s in seqs:
        for t in s:
            k = QSTR_REF if t >= TOK_QSTR else t
            freqs[k] = freqs.get(k, 0) + 1
    freqs.setdefault(QSTR_REF, 1)
    lengths = huffman_lengths(freqs)
    return lambda s: lengths.get(s, 2 * EST_SYMBOL_BITS)


# ---- Decoding (the firmware's algorithm, to check every record) -------------------

def decode(record, c, qstr_texts):
    length = record[0]
    pos = [8]   # bit position, starting at byte 1

    def bit():
        b = (record[pos[0] >> 3] >> (7 - (pos[0] & 7))) & 1
        pos[0] += 1
        return b
    out = bytearray()

    def emit(s):
        if s < WORD_FIRST or s > WORD_LAST:
            out.extend(chr(s).encode("utf-8"))
            return
        n = s - WORD_FIRST
        off = 0
        for i, count in enumerate(c.wlencount):
            L = WORD_MIN_LEN + i
            if n < count:
                for x in c.words[off + n * L: off + (n + 1) * L]:
                    emit(x)
                return
            n -= count
            off += count * L
        raise GenError("word symbol %d beyond the dictionary" % s)

    while len(out) < length:
        code = limit = base = n = 0
        while True:
            code = 2 * code + bit()
            n += 1
            if code < limit:
                break
            if n >= len(c.lengths):
                raise GenError("bit stream does not decode")
            limit = 2 * limit + c.lengths[n]
            base += c.lengths[n]
        s = c.values[base + code - limit]
        if s == QSTR_REF:
            q = 0
            for _ in range(QSTR_BITS):
                q = 2 * q + bit()
            out += qstr_texts[q]
        else:
            emit(s)
    return bytes(out)


def check(c, qstr_texts):
    for text, record in c.records.items():
        got = decode(record, c, qstr_texts)
        if got != text:
            raise GenError("internal error: %r decodes as %r" % (text, got))


# ---- Output ----------------------------------------------------------------------

def c_literal(data):
    out = ['"']
    prev_hex = False
    for b in data:
        ch = chr(b)
        if ch in '"\\':
            out.append("\\" + ch)
            prev_hex = False
        elif 0x20 <= b < 0x7F:
            if prev_hex and ch in "0123456789abcdefABCDEF":
                out.append('" "')
            out.append(ch)
            prev_hex = False
        else:
            out.append("\\x%02x" % b)
            prev_hex = True
    out.append('"')
    return "".join(out)


def _bytes_init(data, per_line=16, indent="    "):
    rows = []
    for k in range(0, len(data), per_line):
        rows.append(indent + ", ".join("%d" % b for b in data[k:k + per_line]) + ",")
    return rows


def emit_header(c, prefix, tool="tools/gen_messages.py"):
    texts = sorted(c.records)
    lines = ["// Generated by %s: do not edit." % tool,
             "// Compressed message records, decoding tables and the catalogue the",
             "// compile-time lookup searches (sorted by the bytes of the texts).",
             "#pragma once",
             "",
             '#include "py/compressed_string.h"',
             ""]
    for i, t in enumerate(texts):
        rec = c.records[t]
        lines.append("inline constexpr compressed_string %s_record_%d[] = {%s};"
                     % (prefix, i, ", ".join("{%d}" % b for b in rec)))
    lines.append("")
    for name, data in (("lengths", c.lengths), ("values", c.values), ("wlencount", c.wlencount),
                       ("words", c.words)):
        lines.append("inline constexpr uint8_t %s_%s[%d] = {" % (prefix, name, max(len(data), 1)))
        lines += _bytes_init(data) if data else ["    0,"]
        lines.append("};")
    lines.append("inline constexpr om_message_tables_t %s_tables = {" % prefix)
    lines.append("    %s_lengths, %d, %s_values, %s_wlencount, %s_words," % (prefix, len(c.lengths), prefix, prefix, prefix))
    lines.append("};")
    lines.append("")
    lines.append("inline constexpr size_t %s_catalogue_len = %d;" % (prefix, len(texts)))
    lines.append("inline constexpr om_message_entry_t %s_catalogue[%d] = {" % (prefix, max(len(texts), 1)))
    for i, t in enumerate(texts):
        lines.append("    {%s, %d, %s_record_%d, %d}," % (c_literal(t), len(t), prefix, i, c.features[t]))
    if not texts:
        lines.append('    {"", 0, nullptr, 0},')
    lines.append("};")
    return "\n".join(lines) + "\n"


def print_list(c, catalogue, out):
    total = 0
    for t in sorted(c.records):
        size = len(c.records[t])
        total += size
        out.write("%4d %4d  %s  %s\n" % (size, len(t), c_literal(t), catalogue[t]))
    tables = len(c.lengths) + len(c.values) + len(c.wlencount) + len(c.words)
    out.write("%d messages: %d bytes of text, %d bytes of records, %d bytes of tables\n"
              % (len(c.records), sum(len(t) for t in c.records), total, tables))


def main(argv=None):
    root_default = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--root", default=root_default, help="source tree root")
    ap.add_argument("--dir", action="append", default=None, help="directory to scan (repeatable)")
    ap.add_argument("--file", action="append", default=None, help="single file to scan (repeatable)")
    ap.add_argument("--no-scan", action="store_true", help="catalogue only the --messages files")
    ap.add_argument("--messages", action="append", default=[],
                    help="extra file of OM_ERROR_TEXT(\"...\") entries (repeatable)")
    ap.add_argument("--test-dir", action="append", default=[],
                    help="directory of tests whose messages are encoded with the tables without "
                         "shaping them (repeatable)")
    ap.add_argument("--qstr-pools", help="generated qstr pools source (default: computed from the sources)")
    ap.add_argument("--header", help="header to write")
    ap.add_argument("--prefix", default="om_message", help="prefix of the generated names")
    ap.add_argument("--list", action="store_true", help="print every message with its compressed size")
    args = ap.parse_args(argv)
    try:
        paths = []
        if not args.no_scan:
            paths = source_paths(args.root, args.dir or DEFAULT_DIRS, args.file or DEFAULT_FILES)
        catalogue = collect(paths + [os.path.abspath(m) for m in args.messages], args.root)
        qtexts = read_qstr_pools(args.qstr_pools) if args.qstr_pools else qstrs_from_sources(args.root)
        secondary = collect(source_paths(args.root, args.test_dir, [], skip=("build",)), args.root)
        c = compress(catalogue, qstr_numbers(qtexts), secondary)
        check(c, qtexts)
        if args.list:
            print_list(c, {**secondary, **catalogue}, sys.stdout)
        if args.header:
            write_if_changed(args.header, emit_header(c, args.prefix))
        elif not args.list:
            raise GenError("nothing to do: give --header or --list")
    except GenError as e:
        print("gen_messages: error: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
