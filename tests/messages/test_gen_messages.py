#!/usr/bin/env python3
"""Tests of tools/gen_messages.py: literal parsing, catalogue rules, and
round trips of the compressor through the decoder's algorithm."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import gen_messages as gm  # noqa: E402


def scan(src):
    return [t for t, _ in gm.scan_text(src, "x.cpp")]


class Literals(unittest.TestCase):
    def test_escapes(self):
        cases = [
            (r"plain", b"plain"),
            (r"a\nb\tc\rd", b"a\nb\tc\rd"),
            (r"\\ \" \' \?", b"\\ \" ' ?"),
            (r"\a\b\f\v", b"\x07\x08\x0c\x0b"),
            (r"\101\60\0017", b"A0\x017"),         # octal: at most three digits
            (r"\x41\x4a", b"AJ"),
            (r"\x4142", None),                      # hex digits run on: out of range
            (r"\u00e9\U000000ff", "éÿ".encode()),
            ("é", "é".encode()),                    # source text is UTF-8
            (r"\q", None),
            ("\\", None),
            (r"\x", None),
        ]
        for body, want in cases:
            with self.subTest(body=body):
                if want is None:
                    with self.assertRaises(gm.GenError):
                        gm.unescape(body)
                else:
                    self.assertEqual(gm.unescape(body), want)

    def test_concatenation_and_whitespace(self):
        src = 'x = OM_ERROR_TEXT ( "one, "\n    "two"   "\\n"\n\t"three" );'
        self.assertEqual(scan(src), [b"one, two\nthree"])

    def test_comments_and_definition_are_not_messages(self):
        src = ('// OM_ERROR_TEXT("in a line comment")\n'
               '/* OM_ERROR_TEXT("in a block\n comment") */\n'
               '#define OM_ERROR_TEXT(s) (om_message_lookup(s))\n'
               'const char *s = "OM_ERROR_TEXT(\\"in a string\\")";\n'
               "char c = '\"'; int n = 1'000;\n"
               'f(OM_ERROR_TEXT("real /* not a comment */ // either"));\n'
               'g(OM_ERROR_TEXT("a" /* between */ "b"));\n')
        self.assertEqual(scan(src), [b"real /* not a comment */ // either", b"ab"])

    def test_raw_string_literals_are_skipped_whole(self):
        # A raw literal may hold quotes, newlines and the macro's name.
        src = ('const char *a = R"d(say "OM_ERROR_TEXT("no")"\n\\)d";\n'
               'const char *b = u8R"x(two\nlines )" still in)x";\n'
               'int R = 1; f(OM_ERROR_TEXT("yes"));\n')
        self.assertEqual(scan(src), [b"yes"])
        with self.assertRaises(gm.GenError):
            scan('const char *c = R"(never closed;\n')

    def test_non_literal_argument_fails_loudly(self):
        cases = [
            'f(OM_ERROR_TEXT(msg));',
            '#define MSG(x) OM_ERROR_TEXT(x)\n',
            'f(OM_ERROR_TEXT("a" SUFFIX));',
            'f(OM_ERROR_TEXT(u8"a"));',
            'f(OM_ERROR_TEXT());',
            'f(OM_ERROR_TEXT("unterminated));\n',
        ]
        for src in cases:
            with self.subTest(src=src):
                with self.assertRaises(gm.GenError) as cm:
                    scan("int a;\n" + src)
                self.assertIn("x.cpp:2", str(cm.exception))

    def test_name_without_call_is_ignored(self):
        self.assertEqual(scan("#ifdef OM_ERROR_TEXT\n#endif\n"), [])


class Catalogue(unittest.TestCase):
    def test_rejected_texts(self):
        cases = [b"a\x00b", b"a\x01b", "Ä".encode(), "Ô".encode(), "€".encode(), b"\xff", b"x" * 256]
        for text in cases:
            with self.subTest(text=text):
                with self.assertRaises(gm.GenError):
                    gm.to_symbols(text, "x.cpp:1")

    def test_accepted_texts(self):
        self.assertEqual(gm.to_symbols("Õÿ\x02~".encode(), "x"), [0xD5, 0xFF, 2, 0x7E])
        self.assertEqual(len(gm.to_symbols(b"x" * 255, "x")), 255)

    def test_scan_skips_tests_and_build(self):
        with tempfile.TemporaryDirectory() as root:
            for d in ("py", "py/tests", "py/build", "py/sub"):
                os.makedirs(os.path.join(root, d), exist_ok=True)
            for d, text in (("py", "top"), ("py/sub", "sub"), ("py/tests", "test"), ("py/build", "built")):
                with open(os.path.join(root, d, "f.cpp"), "w") as f:
                    f.write('f(OM_ERROR_TEXT("%s"));\n' % text)
            cat = gm.collect(gm.source_paths(root, ["py"], []), root)
            self.assertEqual(sorted(cat), [b"sub", b"top"])


QSTRS = [b"", b"", b"value", b"NotImplementedError", b"__floordiv__", b"KeyError"]


def compressed(texts):
    cat = {t: "x.cpp:%d" % i for i, t in enumerate(texts)}
    c = gm.compress(cat, gm.qstr_numbers(QSTRS))
    gm.check(c, QSTRS)
    return c


def word_symbols(c):
    words = []
    off = 0
    for i, count in enumerate(c.wlencount):
        length = gm.WORD_MIN_LEN + i
        for k in range(count):
            words.append(list(c.words[off + k * length: off + (k + 1) * length]))
        off += count * length
    return words


class Compression(unittest.TestCase):
    TEXTS = ([("the value must be %s" % w).encode() for w in ("positive", "finite", "a str", "an int", "small")] +
             [b"value", b"bad value", b"no value here", b"", b"NotImplementedError in __floordiv__",
              "Größe über".encode(), b"x" * 255])

    def test_round_trip_and_features(self):
        c = compressed(self.TEXTS)
        for t in self.TEXTS:
            self.assertEqual(gm.decode(c.records[t], c, QSTRS), t)
            self.assertEqual(c.records[t][0], len(t))
        self.assertEqual(c.records[b""], b"\x00")
        self.assertTrue(c.features[b"NotImplementedError in __floordiv__"] & gm.FEATURE_QSTR)
        self.assertTrue(c.features["Größe über".encode()] & gm.FEATURE_LATIN1)
        self.assertTrue(any(f & gm.FEATURE_NESTED_WORD for f in c.features.values()))

    def test_tables_are_consistent(self):
        c = compressed(self.TEXTS)
        self.assertEqual(c.lengths[0], 0)
        self.assertEqual(sum(c.lengths), len(c.values))
        self.assertEqual(len(set(c.values)), len(c.values))
        # Kraft: the code lengths fit a prefix code.
        self.assertLessEqual(sum(n / 2 ** (i + 1) for i, n in enumerate(c.lengths)), 1.0)
        words = word_symbols(c)
        self.assertEqual(len(words), sum(c.wlencount))
        self.assertLessEqual(len(words), gm.MAX_WORDS)
        for k, w in enumerate(words):
            self.assertTrue(gm.WORD_MIN_LEN <= len(w) <= gm.WORD_MAX_LEN)
            # A word refers only to other words, never to itself.
            self.assertNotIn(gm.WORD_FIRST + k, w)
            self.assertNotIn(gm.QSTR_REF, w)

    def test_secondary_messages_use_the_tables_without_shaping_them(self):
        cat = {t: "x" for t in self.TEXTS}
        qn = gm.qstr_numbers(QSTRS)
        alone = gm.compress(cat, qn)
        extra = {"tëst with the value must be\x7f".encode(): "t", b"KeyError": "t"}
        both = gm.compress(cat, qn, extra)
        gm.check(both, QSTRS)
        self.assertEqual((alone.lengths, alone.values, alone.words), (both.lengths, both.values, both.words))
        for t in self.TEXTS:
            self.assertEqual(both.records[t], alone.records[t])
        self.assertTrue(both.features[b"KeyError"] & gm.FEATURE_QSTR)

    def test_single_symbol_and_empty_catalogues(self):
        for texts in ([b"aaaa"], [b""], []):
            with self.subTest(texts=texts):
                c = compressed(texts)
                self.assertEqual(c.lengths[0], 0)

    def test_output_is_deterministic(self):
        a = gm.emit_header(compressed(self.TEXTS), "p")
        b = gm.emit_header(compressed(list(reversed(self.TEXTS))), "p")
        self.assertEqual(a, b)

    def test_c_literal_round_trips(self):
        for t in (b"a\x01b", b"\xc3\xa9f", b'q"\\', b"\n0"):
            with self.subTest(t=t):
                lit = gm.c_literal(t)
                self.assertEqual(scan("OM_ERROR_TEXT(%s)" % lit), [t])


class Files(unittest.TestCase):
    def test_write_only_when_changed(self):
        with tempfile.TemporaryDirectory() as d:
            p = os.path.join(d, "sub", "h.h")
            gm.write_if_changed(p, "one\n")
            os.utime(p, (1, 1))
            gm.write_if_changed(p, "one\n")
            self.assertEqual(os.stat(p).st_mtime, 1)
            gm.write_if_changed(p, "two\n")
            with open(p) as f:
                self.assertEqual(f.read(), "two\n")

    def test_reads_generated_qstr_pools(self):
        src = ('constexpr qstr_pool_def_t<3> om_qstr_const_pool_static_def = {\n'
               '    nullptr, 0, 0, 3, 3,\n    a, b,\n    {\n        "",\n        "",\n'
               '        "x\\x0a" "y",\n    },\n};\n'
               'constexpr qstr_pool_def_t<2> om_qstr_const_pool_def = {\n'
               '    &s, 3, 1, 10, 2,\n    a, b,\n    {\n        "{",\n        "}\\"",\n    },\n};\n')
        with tempfile.TemporaryDirectory() as d:
            p = os.path.join(d, "pools.cpp")
            with open(p, "w") as f:
                f.write(src)
            self.assertEqual(gm.read_qstr_pools(p), [b"", b"", b"x\ny", b"{", b'}"'])

    def test_main_lists_and_fails_with_status(self):
        with tempfile.TemporaryDirectory() as d:
            good = os.path.join(d, "good.txt")
            bad = os.path.join(d, "bad.txt")
            pools = os.path.join(d, "pools.cpp")
            with open(good, "w") as f:
                f.write('OM_ERROR_TEXT("hello")\n')
            with open(bad, "w") as f:
                f.write('OM_ERROR_TEXT(hello)\n')
            with open(pools, "w") as f:
                f.write('constexpr qstr_pool_def_t<2> a_def = {\n 0,\n {\n "",\n "",\n },\n};\n'
                        'constexpr qstr_pool_def_t<0> b_def = {\n 0,\n {\n },\n};\n')
            header = os.path.join(d, "m.h")
            args = ["--root", d, "--no-scan", "--qstr-pools", pools, "--header", header]
            self.assertEqual(gm.main(args + ["--messages", good]), 0)
            with open(header) as f:
                self.assertIn('{"hello", 5, om_message_record_0', f.read())
            self.assertEqual(gm.main(args + ["--messages", bad]), 1)


if __name__ == "__main__":
    unittest.main()
