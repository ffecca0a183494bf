// The str() and bytes() constructors (with data sharing between immutable
// objects and copying from mutable buffers), the binary operators and the
// buffer slot.
#include "str_support.h"

#include "py/objlist.h"

// A writable buffer, so constructors must copy rather than share.
static om_int_t test_buf_get_buffer(om_obj_t self, om_buffer_info_t *bufinfo, om_uint_t flags) {
    (void)flags;
    // The buffer points straight at the object's own storage, so a later write to data shows
    // through it. The tests rely on this: they change data after a constructor has run and see
    // whether the result changed too. The flags are ignored, so a request to write is granted as
    // well.
    test_buf_t *b = om_obj_to_ptr<test_buf_t>(self);
    bufinfo->buf = b->data;
    // The length is the used part, not the 16 bytes of the array.
    bufinfo->len = b->len;
    bufinfo->typecode = 'B';
    return 0;
}
OM_DEFINE_CONST_OBJ_TYPE(test_buf_type, OM_QSTR_object, OM_TYPE_FLAG_NONE, OM_SLOT(buffer, test_buf_get_buffer));

namespace {

using namespace strtest;
using objtest::raises;

// Comparing these pointers tells sharing from copying. The argument must be a real object: a qstr
// word has no om_obj_str_t behind it, which is why tests assert om_obj_is_obj first where a qstr
// could come back.
static const uint8_t *data_of(om_obj_t o) { return om_obj_to_ptr<om_obj_str_t>(o)->data; }
static om_obj_t utf8() { return om_obj_new_qstr(qstr_from_str("utf-8")); }

// Without an encoding str() gives the printed form of its argument; with one it decodes a buffer.
// Results are compared as words where identity matters and through text() where only the content
// does.
TEST_F(StrTest, StrConstructor) {
    EXPECT_EQ(make(&om_type_str, {}), om_obj_new_qstr(OM_QSTR_));
    om_obj_t s = heap_str("as is");
    EXPECT_EQ(make(&om_type_str, {s}), s);
    EXPECT_EQ(text(make(&om_type_str, {small(-123)})), "-123");
    EXPECT_EQ(text(make(&om_type_str, {om_const_none})), "None");
    EXPECT_EQ(make(&om_type_str, {om_const_ellipsis_obj}), om_obj_new_qstr(OM_QSTR_Ellipsis));   // an existing qstr
    // No encoding is given, so the bytes are printed, not decoded; the apostrophe inside makes the
    // repr choose double quotes.
    EXPECT_EQ(text(make(&om_type_str, {bytes("it's")})), "b\"it's\"");
    EXPECT_EQ(raises([] { make(&om_type_str, {bytes("\xff"), utf8()}); }), &om_type_UnicodeError);
    EXPECT_EQ(raises([] { make(&om_type_str, {small(1), utf8()}); }), &om_type_TypeError);
    // With n_kw = 1, make() counts the two words as one key and value pair: 2 - 2 * 1 = 0
    // positional arguments. An encoding with nothing to decode is refused.
    EXPECT_EQ(raises([] { make(&om_type_str, {om_obj_new_qstr(qstr_from_str("encoding")), utf8()}, 1); }),
              &om_type_TypeError);
    EXPECT_EQ(raises([] { make(&om_type_str, {small(1), small(2), small(3), small(4)}); }), &om_type_TypeError);
}

TEST_F(StrTest, StrFromBytesSharesButFromMutableBufferCopies) {
    // The text must not be an existing qstr, or str() would hand back a qstr word and there would
    // be no data pointer to compare.
    om_obj_t b = bytes("shared \xc3\xa9 bytes");
    om_obj_t s = make(&om_type_str, {b, utf8()});
    ASSERT_TRUE(om_obj_is_obj(s));
    EXPECT_EQ(om_obj_get_type(s), &om_type_str);
    EXPECT_EQ(data_of(s), data_of(b));
    // The 15 bytes hold 14 characters, since the e acute takes two bytes. The length is thus
    // counted in characters although the data is shared with the bytes object.
    EXPECT_EQ(om_obj_len(s), small(14));
    EXPECT_TRUE(om_obj_equal(s, str("shared \xc3\xa9 bytes")));
    // With the errors argument as well; and text that is a qstr comes back as it.
    EXPECT_EQ(data_of(make(&om_type_str, {b, utf8(), str("strict")})), data_of(b));
    EXPECT_EQ(make(&om_type_str, {bytes("len"), utf8()}), om_obj_new_qstr(OM_QSTR_len));

    test_buf_t *buf = new_test_buf("mutable");
    om_obj_t from_buf = make(&om_type_str, {om_obj_from_ptr(buf), utf8()});
    ASSERT_TRUE(om_obj_is_obj(from_buf));
    EXPECT_NE(data_of(from_buf), buf->data);
    // Writing after construction shows that the str holds its own copy; a shared buffer would now
    // read "Mutable".
    buf->data[0] = 'M';
    EXPECT_EQ(text(from_buf), "mutable");
    EXPECT_EQ(om_obj_str_get_hash(from_buf), qstr_compute_hash(reinterpret_cast<const uint8_t *>("mutable"), 7));

    buf->data[0] = 0xff;   // no longer UTF-8
    EXPECT_EQ(raises([buf] { make(&om_type_str, {om_obj_from_ptr(buf), utf8()}); }), &om_type_UnicodeError);
}

// The kind of the single argument decides the result: an integer is a count of zero bytes, a
// buffer is copied or shared, and an iterable gives one byte per item. A str needs an encoding
// beside it.
TEST_F(StrTest, BytesConstructor) {
    EXPECT_EQ(make(&om_type_bytes, {}), om_const_empty_bytes_obj);
    om_obj_t z = make(&om_type_bytes, {small(3)});
    // The expected value is built with an explicit count, because a plain C string would end at
    // its first NUL.
    EXPECT_EQ(text(z), std::string(3, '\0'));
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_HASH, z), om_unary_op(OM_UNARY_OP_HASH, bytes(std::string(3, '\0'))));
    EXPECT_EQ(make(&om_type_bytes, {small(0)}), om_const_empty_bytes_obj);
    EXPECT_EQ(raises([] { make(&om_type_bytes, {small(-1)}); }), &om_type_ValueError);
    EXPECT_EQ(raises([] { make(&om_type_bytes, {str("a")}); }), &om_type_TypeError);
    EXPECT_EQ(raises([] { make(&om_type_bytes, {small(1), utf8()}); }), &om_type_TypeError);
    EXPECT_EQ(raises([] { make(&om_type_bytes, {om_const_none}); }), &om_type_TypeError);

    // Both ends of the item range 0 to 255 are covered, and the zero comes last so that a result
    // cut at a NUL would be noticed.
    om_obj_t items[] = {small(1), small(255), small(0)};
    EXPECT_EQ(text(make(&om_type_bytes, {om_obj_new_list(3, items)})), std::string("\x01\xff\x00", 3));
    // 256 is the first value too large for a byte. The list is built outside the probe, so the
    // expected error can only come from the constructor.
    om_obj_t bad_items[] = {small(1), small(256)};
    om_obj_t bad = om_obj_new_list(2, bad_items);
    EXPECT_EQ(raises([bad] { make(&om_type_bytes, {bad}); }), &om_type_ValueError);
    om_obj_t neg_items[] = {small(-1)};
    om_obj_t neg = om_obj_new_list(1, neg_items);
    EXPECT_EQ(raises([neg] { make(&om_type_bytes, {neg}); }), &om_type_ValueError);
    om_obj_t str_items[] = {str("a")};
    om_obj_t strs = om_obj_new_list(1, str_items);
    EXPECT_EQ(raises([strs] { make(&om_type_bytes, {strs}); }), &om_type_TypeError);
}

TEST_F(StrTest, BytesFromStrSharesButFromMutableBufferCopies) {
    // heap_str guarantees an object even if the text were a qstr, so data_of may be used on it.
    om_obj_t s = heap_str("text to share");
    om_obj_t b = make(&om_type_bytes, {s, utf8()});
    EXPECT_EQ(om_obj_get_type(b), &om_type_bytes);
    EXPECT_EQ(data_of(b), data_of(s));
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_HASH, b), om_unary_op(OM_UNARY_OP_HASH, s));
    // A qstr's text is shared too.
    om_obj_t bq = make(&om_type_bytes, {om_obj_new_qstr(OM_QSTR_len), utf8()});
    // The bytes object points into the qstr's own text, so the pointers are equal and not just the
    // characters.
    EXPECT_EQ(reinterpret_cast<const char *>(data_of(bq)), qstr_str(OM_QSTR_len));
    EXPECT_EQ(make(&om_type_bytes, {om_obj_new_qstr(OM_QSTR_), utf8()}), om_const_empty_bytes_obj);

    test_buf_t *buf = new_test_buf("abc");
    om_obj_t copy = make(&om_type_bytes, {om_obj_from_ptr(buf)});
    buf->data[1] = 'X';
    EXPECT_EQ(text(copy), "abc");
    // bytes(bytes) holds the same bytes.
    EXPECT_TRUE(om_obj_equal(make(&om_type_bytes, {copy}), bytes("abc")));
}

TEST_F(StrTest, ConcatenationAndIdentityShortcuts) {
    // The operands are real objects, so the equalities below prove that an empty side returns the
    // other operand itself and no equal copy.
    om_obj_t s = heap_str("abc");
    om_obj_t empty = om_obj_new_qstr(OM_QSTR_);
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_ADD, empty, s), s);
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_ADD, s, empty), s);
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_INPLACE_ADD, s, empty), s);
    EXPECT_EQ(text(om_binary_op(OM_BINARY_OP_ADD, s, str("d\xc3\xa9"))), "abcd\xc3\xa9");
    // The joined text is looked up among the qstrs, so "le" + "n" comes back as the existing word
    // for "len".
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_ADD, str("le"), str("n")), om_obj_new_qstr(OM_QSTR_len));

    om_obj_t b = bytes("ab");
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_ADD, om_const_empty_bytes_obj, b), b);
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_ADD, b, om_const_empty_bytes_obj), b);
    // bytes take any buffer on the right; the result is bytes.
    om_obj_t tb = om_obj_from_ptr(new_test_buf("cd"));
    om_obj_t bc = om_binary_op(OM_BINARY_OP_ADD, b, tb);
    EXPECT_EQ(om_obj_get_type(bc), &om_type_bytes);
    EXPECT_EQ(text(bc), "abcd");
    // An empty left operand of another type does not hand back the right one.
    om_obj_t eb = om_binary_op(OM_BINARY_OP_ADD, om_const_empty_bytes_obj, tb);
    EXPECT_EQ(om_obj_get_type(eb), &om_type_bytes);

    // Neither str with bytes nor text with an integer is converted implicitly.
    EXPECT_EQ(raises([] { om_binary_op(OM_BINARY_OP_ADD, str("a"), bytes("b")); }), &om_type_TypeError);
    EXPECT_EQ(raises([] { om_binary_op(OM_BINARY_OP_ADD, str("a"), small(1)); }), &om_type_TypeError);
    EXPECT_EQ(raises([] { om_binary_op(OM_BINARY_OP_ADD, bytes("a"), small(1)); }), &om_type_TypeError);
}

TEST_F(StrTest, Repetition) {
    // Zero and negative counts both give the shared empty value of the operand's type.
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_MULTIPLY, str("ab"), small(0)), om_obj_new_qstr(OM_QSTR_));
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_MULTIPLY, str("ab"), small(-5)), om_obj_new_qstr(OM_QSTR_));
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_MULTIPLY, bytes("ab"), small(0)), om_const_empty_bytes_obj);
    EXPECT_EQ(text(om_binary_op(OM_BINARY_OP_MULTIPLY, str("\xc3\xa9-"), small(3))), "\xc3\xa9-\xc3\xa9-\xc3\xa9-");
    // True counts as the integer 1.
    EXPECT_EQ(text(om_binary_op(OM_BINARY_OP_MULTIPLY, bytes("xy"), om_const_true)), "xy");
    // The integer may also stand on the left.
    EXPECT_EQ(text(om_binary_op(OM_BINARY_OP_MULTIPLY, small(2), bytes("xy"))), "xyxy");
    om_obj_t once = heap_str("once");
    // One copy of an immutable text is the text itself, so no new object is made.
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_MULTIPLY, once, small(1)), once);
    // 0x3fffffff copies of eight bytes do not fit a 32-bit length.
    EXPECT_EQ(raises([] { om_binary_op(OM_BINARY_OP_MULTIPLY, str("12345678"), small(0x3fffffff)); }),
              &om_type_OverflowError);
    EXPECT_EQ(raises([] { om_binary_op(OM_BINARY_OP_MULTIPLY, str("ab"), str("2")); }), &om_type_TypeError);
}

TEST_F(StrTest, ContainsAndComparisons) {
    struct { om_obj_t needle, hay; bool in; } cases[] = {
        {str("bc"), str("abc"), true},
        {str(""), str("abc"), true},
        {str("abcd"), str("abc"), false},
        {str("x"), str("abc"), false},
        {str("\xc3\xa9"), str("h\xc3\xa9llo"), true},
        {bytes("b"), bytes("abc"), true},
        {str("a"), bytes("abc"), true},           // bytes take any buffer, a str's too
        {str("z"), bytes("abc"), false},
        {small('b'), bytes("abc"), true},          // an integer is looked for as an item
    };
    // The needle is the left operand and the container the right one, as in "needle in hay".
    for (const auto &c : cases) {
        EXPECT_EQ(om_binary_op(OM_BINARY_OP_IN, c.needle, c.hay), om_obj_new_bool(c.in)) << repr(c.needle);
    }
    EXPECT_EQ(raises([] { om_binary_op(OM_BINARY_OP_IN, bytes("a"), str("abc")); }), &om_type_TypeError);
    EXPECT_EQ(raises([] { om_binary_op(OM_BINARY_OP_IN, small(1), str("abc")); }), &om_type_TypeError);

    // A text that is a prefix of another sorts before it, so "ab" < "abc". Bytes compare as
    // unsigned: the e acute starts with 0xc3, which is above 'z' (0x7a), whereas as a signed char
    // it would be negative and sort first.
    struct { om_binary_op_t op; const char *a, *b; bool r; } cmp[] = {
        {OM_BINARY_OP_LESS, "abc", "abd", true},   {OM_BINARY_OP_LESS, "ab", "abc", true},
        {OM_BINARY_OP_LESS, "abc", "abc", false},  {OM_BINARY_OP_LESS_EQUAL, "abc", "abc", true},
        {OM_BINARY_OP_MORE, "b", "abc", true},     {OM_BINARY_OP_MORE_EQUAL, "a", "b", false},
        {OM_BINARY_OP_MORE, "\xc3\xa9", "z", true},
        {OM_BINARY_OP_EQUAL, "abc", "abc", true},  {OM_BINARY_OP_NOT_EQUAL, "abc", "abd", true},
    };
    // Each row runs for both types. heap_str keeps the operands apart as two objects, so the equal
    // rows cannot pass merely because both sides are the same word.
    for (const auto &c : cmp) {
        EXPECT_EQ(om_binary_op(c.op, heap_str(c.a), heap_str(c.b)), om_obj_new_bool(c.r)) << c.a << " " << c.b;
        EXPECT_EQ(om_binary_op(c.op, bytes(c.a), bytes(c.b)), om_obj_new_bool(c.r)) << c.a << " " << c.b;
    }
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_LESS, bytes("ab"), om_obj_from_ptr(new_test_buf("ac"))), om_const_true);
    // Equality between str and bytes is simply false in either order, while ordering them, below,
    // raises.
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_EQUAL, str("a"), bytes("a")), om_const_false);
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_EQUAL, bytes("a"), str("a")), om_const_false);
    EXPECT_EQ(raises([] { om_binary_op(OM_BINARY_OP_LESS, str("a"), bytes("b")); }), &om_type_TypeError);
    // The % operator formats through the slot, keeping the format's type.
    EXPECT_EQ(text(om_obj_str_binary_op(OM_BINARY_OP_MODULO, str("<%d>"), small(1))), "<1>");
    EXPECT_EQ(om_obj_get_type(om_obj_str_binary_op(OM_BINARY_OP_MODULO, bytes("%s"), bytes("ab"))), &om_type_bytes);
}

TEST_F(StrTest, BufferIsReadOnly) {
    // The three representations are a str object, a bytes object and a qstr word, all three bytes
    // long so that one set of checks fits.
    for (om_obj_t o : {heap_str("abc"), bytes("abc"), om_obj_new_qstr(OM_QSTR_len)}) {
        om_buffer_info_t bi;
        ASSERT_TRUE(om_get_buffer(o, &bi, OM_BUFFER_READ));
        EXPECT_EQ(bi.typecode, 'B');
        EXPECT_EQ(bi.len, 3u);
        EXPECT_EQ(std::memcmp(bi.buf, om_obj_str_get_str(o), 3), 0);
        // Without the raise flag a refused request is reported by the return value; the probe
        // below adds the flag and gets a TypeError for the same request.
        EXPECT_FALSE(om_get_buffer(o, &bi, OM_BUFFER_WRITE));
        EXPECT_FALSE(om_get_buffer(o, &bi, OM_BUFFER_RW));
    }
    EXPECT_EQ(raises([] {
                  om_buffer_info_t bi;
                  om_get_buffer(bytes("x"), &bi, OM_BUFFER_WRITE | OM_BUFFER_RAISE_IF_UNSUPPORTED);
              }),
              &om_type_TypeError);
}

}   // namespace
