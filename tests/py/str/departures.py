# Where the text methods and formatting operators depart from Python on
# purpose: each line prints the expression's repr or the exception's name.


def run(f):
    try:
        return repr(f())
    except Exception as e:
        return type(e).__name__


cases = [
    # Splitting at white space from the right is not supported.
    ("'a b c'.rsplit(None, 1)", lambda: 'a b c'.rsplit(None, 1)),
    ("'a b c'.rsplit(None, 0)", lambda: 'a b c'.rsplit(None, 0)),
    # Attribute and index access in format fields are not supported.
    ("'{a.b}'.format(a=1)", lambda: '{a.b}'.format(a=1)),
    ("'{0[0]}'.format([1])", lambda: '{0[0]}'.format([1])),
    ("'{.real}'.format(1)", lambda: '{.real}'.format(1)),
    ("'{a.b}'.format()", lambda: '{a.b}'.format()),
    # center takes no fill, measures bytes and puts the odd space right.
    ("'ab'.center(7)", lambda: 'ab'.center(7)),
    ("'ab'.center(5)", lambda: 'ab'.center(5)),
    ("'\u00e9'.center(4)", lambda: '\u00e9'.center(4)),
    ("'ab'.center(7, '*')", lambda: 'ab'.center(7, '*')),
    # Strip sets match byte by byte; a character goes only with all its bytes.
    ("'\u0129x'.lstrip('\u00e9\u0101')", lambda: '\u0129x'.lstrip('\u00e9\u0101')),
    ("'\u0129'.strip('\u00e9\u0101')", lambda: '\u0129'.strip('\u00e9\u0101')),
    ("'\u00e9a'.lstrip('\u00e8')", lambda: '\u00e9a'.lstrip('\u00e8')),
    ("'a\u0129'.rstrip('\u00e9')", lambda: 'a\u0129'.rstrip('\u00e9')),
    # %c takes a one-byte str or an integer printed as one byte.
    ("'%c' % '\u00e9'", lambda: '%c' % '\u00e9'),
    ("'%c' % 0x141", lambda: '%c' % 0x141),
    ("'%c' % 200", lambda: '%c' % 200),
    ("'%5c|%-3c|' % (65, 66)", lambda: '%5c|%-3c|' % (65, 66)),
    ("b'%c' % 0x141", lambda: b'%c' % 0x141),
    ("'{:c}'.format(0x141)", lambda: '{:c}'.format(0x141)),
    ("'{:c}'.format(200)", lambda: '{:c}'.format(200)),
    # A precision is ignored for integer presentations.
    ("'{:.2d}'.format(5)", lambda: '{:.2d}'.format(5)),
    ("'{:8.3x}|'.format(255)", lambda: '{:8.3x}|'.format(255)),
    # Floats are single precision: at most 9 significant digits, then zeros.
    ("'%.10f' % 0.1", lambda: '%.10f' % 0.1),
    ("'{:.12g}'.format(1 / 3)", lambda: '{:.12g}'.format(1 / 3)),
    ("'%.3e' % 123456789.0", lambda: '%.3e' % 123456789.0),
    ("'{:.15f}'.format(0.5)", lambda: '{:.15f}'.format(0.5)),
    # Non-text arguments with a spec must be str.
    ("'{:>5}'.format(None)", lambda: '{:>5}'.format(None)),
    ("'{:<5}'.format([1])", lambda: '{:<5}'.format([1])),
    # Start and end clamp as slices, even past the end.
    ("'abc'.find('', 4)", lambda: 'abc'.find('', 4)),
    ("'abc'.rfind('', 9)", lambda: 'abc'.rfind('', 9)),
    # A bytes left operand takes any buffer; bytes methods want text arguments.
    ("'ab' in b'abc'", lambda: 'ab' in b'abc'),
    ("b'a' + 'b'", lambda: b'a' + 'b'),
    ("b'abc'.find(99)", lambda: b'abc'.find(99)),
    ("b'a=b'.partition(bytearray(b'='))", lambda: b'a=b'.partition(bytearray(b'='))),
    ("b'{}-{}'.format(1, 'x')", lambda: b'{}-{}'.format(1, 'x')),
    ("b'%s' % 'ab'", lambda: b'%s' % 'ab'),
    ("b'\\x01\\x02'.hex('::')", lambda: b'\x01\x02'.hex('::')),
    ("b'\\x01\\x02'.hex(b'-')", lambda: b'\x01\x02'.hex(b'-')),
    ("b'\\x01\\x02'.hex('\u00e9')", lambda: b'\x01\x02'.hex('\u00e9')),
    # Widths count bytes; case and classes are ASCII only.
    ("'{:5}|'.format('\u00e9')", lambda: '{:5}|'.format('\u00e9')),
    ("'%4s|' % '\u00e9'", lambda: '%4s|' % '\u00e9'),
    ("'h\u00e9llo'.upper()", lambda: 'h\u00e9llo'.upper()),
    ("'\u00c9'.lower()", lambda: '\u00c9'.lower()),
    ("'\u00e9'.isalpha()", lambda: '\u00e9'.isalpha()),
    ("'\u00c9A'.isupper()", lambda: '\u00c9A'.isupper()),
    # Invalid UTF-8 raises UnicodeError itself.
    ("str(b'\\xff', 'utf-8')", lambda: str(b'\xff', 'utf-8')),
    ("b'\\xc3'.decode()", lambda: b'\xc3'.decode()),
    # Keywords are not taken by the constructors.
    ("str(b'a', encoding='utf-8')", lambda: str(b'a', encoding='utf-8')),
]
for text, f in cases:
    print(text, '->', run(f))

# A start beyond the end is clamped as a slice's is, so the empty string is
# found at the end (CPython: not found).
print('a'.find('', 2), 'abc'.count('', 5), 'abc'.rfind('', 4), 'abc'.index('', 7))
