// Character positions: indexing and slicing str over UTF-8, bytes indexing,
// iteration of both, and length.
#include "str_support.h"

namespace {

using namespace strtest;
using objtest::raises;

// The characters start at bytes 0, 1, 3, 4 and 5, so from index 2 on a character index and a byte
// offset differ.
static const char HELLO[] = "h\xc3\xa9llo";   // 'héllo': 5 characters, 6 bytes

TEST_F(StrTest, IndexWalksUtf8AndInterns) {
    om_obj_t s = str(HELLO);
    ASSERT_TRUE(om_obj_is_obj(s));
    // Negative indexes count characters from the end: -4 is 5 - 4 = 1, the e acute. Counted in
    // bytes it would be 6 - 4 = 2, the middle of that character.
    struct { om_int_t index; const char *ch; } cases[] = {
        {0, "h"}, {1, "\xc3\xa9"}, {2, "l"}, {4, "o"}, {-1, "o"}, {-4, "\xc3\xa9"}, {-5, "h"},
    };
    for (const auto &c : cases) {
        om_obj_t ch = load(s, small(c.index));
        EXPECT_TRUE(om_obj_is_qstr(ch)) << c.index;
        EXPECT_EQ(text(ch), c.ch) << c.index;
    }
    EXPECT_EQ(load(s, small(-4)), load(s, small(1)));   // the same qstr word
    EXPECT_EQ(load(s, om_const_true), load(s, small(1)));
    // The load comes first because it interns the character; qstr_find_strn only looks up, so it
    // depends on the word being there already.
    om_obj_t c = load(heap_str("abc"), small(2));
    EXPECT_EQ(c, om_obj_new_qstr(qstr_find_strn("c", 1)));
}

TEST_F(StrTest, IndexOutOfRangeAndWrongKinds) {
    // 5 and -6 are the nearest misses. Both would be accepted if the limit were the 6 bytes
    // instead of the 5 characters.
    for (om_int_t i : {5, 6, 100, -6, -100}) {
        EXPECT_EQ(raises([i] { load(str(HELLO), small(i)); }), &om_type_IndexError) << i;
    }
    EXPECT_EQ(raises([] { load(str("abc"), small(3)); }), &om_type_IndexError);
    EXPECT_EQ(raises([] { load(str("abc"), small(-4)); }), &om_type_IndexError);
    EXPECT_EQ(raises([] { load(om_obj_new_qstr(OM_QSTR_), small(0)); }), &om_type_IndexError);
    EXPECT_EQ(raises([] { load(str("abc"), str("x")); }), &om_type_TypeError);
    EXPECT_EQ(raises([] { load(str("abc"), om_const_none); }), &om_type_TypeError);
    // Immutable: stores and deletes are refused.
    EXPECT_EQ(raises([] { om_obj_subscr(str("abc"), small(0), str("x")); }), &om_type_TypeError);
    // OM_OBJ_NULL as the value asks for a delete, just as the sentinel in load() asks for a read.
    EXPECT_EQ(raises([] { om_obj_subscr(bytes("abc"), small(0), OM_OBJ_NULL); }), &om_type_TypeError);
}

TEST_F(StrTest, SlicesClampAndNeedStepOne) {
    om_obj_t s = str(HELLO);
    om_obj_t none = om_const_none;
    // Bounds are clamped, never an error. For example -4 to -2 becomes 1 to 3 and gives two
    // characters in three bytes, and a stop before the start gives the empty text.
    struct { om_obj_t start, stop; const char *out; } cases[] = {
        {small(1), small(100), "\xc3\xa9llo"},
        {small(-100), small(2), "h\xc3\xa9"},
        {small(-4), small(-2), "\xc3\xa9l"},
        {small(3), small(1), ""},
        {small(5), none, ""},
        {small(100), small(200), ""},
        {none, small(-3), "h\xc3\xa9"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(text(load(s, slice(c.start, c.stop))), c.out) << c.out;
    }
    EXPECT_EQ(load(s, slice(small(3), small(1))), om_obj_new_qstr(OM_QSTR_));
    EXPECT_EQ(load(s, slice(none, none)), s);                                  // the whole text is itself
    EXPECT_EQ(load(s, slice(none, none, small(1))), s);
    EXPECT_EQ(load(str("xlenx"), slice(small(1), small(4))), om_obj_new_qstr(OM_QSTR_len));   // existing qstr

    // Only steps other than 1 are refused, for bytes as well as str; an explicit step of 1 was
    // accepted above.
    EXPECT_EQ(raises([] { load(str("abc"), slice(om_const_none, om_const_none, small(2))); }),
              &om_type_NotImplementedError);
    EXPECT_EQ(raises([] { load(str("abc"), slice(om_const_none, om_const_none, small(-1))); }),
              &om_type_NotImplementedError);
    EXPECT_EQ(raises([] { load(bytes("abc"), slice(om_const_none, om_const_none, small(2))); }),
              &om_type_NotImplementedError);
}

TEST_F(StrTest, BytesIndexGivesIntegers) {
    // The literal is split because a hex escape takes in all the hex digits that follow, and 'c'
    // is one of them.
    om_obj_t b = bytes("a\xff" "c");
    EXPECT_EQ(load(b, small(0)), small('a'));
    // The item is 255 and not -1: bytes are read as unsigned.
    EXPECT_EQ(load(b, small(1)), small(0xff));
    EXPECT_EQ(load(b, small(-1)), small('c'));
    EXPECT_EQ(raises([] { load(bytes("abc"), small(3)); }), &om_type_IndexError);
    EXPECT_EQ(raises([] { load(bytes("abc"), small(-4)); }), &om_type_IndexError);
    EXPECT_EQ(raises([] { load(bytes("abc"), str("0")); }), &om_type_TypeError);
    EXPECT_EQ(text(load(b, slice(small(1), small(50)))), "\xff" "c");
    EXPECT_EQ(om_obj_get_type(load(b, slice(small(1), small(50)))), &om_type_bytes);
    // An empty result is the shared empty bytes object, as the empty qstr is for str.
    EXPECT_EQ(load(b, slice(small(2), small(1))), om_const_empty_bytes_obj);
}

TEST_F(StrTest, IterationYieldsInternedCharacters) {
    // The iterator may live in this storage, so buf has to stay in scope for as long as the
    // iterator is used.
    om_obj_iter_buf_t buf;
    om_obj_t it = om_getiter(str(HELLO), &buf);
    const char *expect[] = {"h", "\xc3\xa9", "l", "l", "o"};
    om_obj_t got[5];
    for (int i = 0; i < 5; ++i) {
        got[i] = om_iternext(it);
        ASSERT_NE(got[i], OM_OBJ_STOP_ITERATION) << i;
        EXPECT_TRUE(om_obj_is_qstr(got[i])) << i;
        EXPECT_EQ(text(got[i]), expect[i]) << i;
    }
    // Equal characters yield the same word, because each one is interned.
    EXPECT_EQ(got[2], got[3]);
    EXPECT_EQ(om_iternext(it), OM_OBJ_STOP_ITERATION);
    // An exhausted iterator stays exhausted when it is asked again.
    EXPECT_EQ(om_iternext(it), OM_OBJ_STOP_ITERATION);

    // Without caller storage the iterator is allocated.
    om_obj_t heap_it = om_getiter(bytes("\x01\xfe"), nullptr);
    EXPECT_EQ(om_iternext(heap_it), small(1));
    EXPECT_EQ(om_iternext(heap_it), small(0xfe));
    EXPECT_EQ(om_iternext(heap_it), OM_OBJ_STOP_ITERATION);
    // buf can be used again here since the first iterator is finished with.
    EXPECT_EQ(om_iternext(om_getiter(om_obj_new_qstr(OM_QSTR_), &buf)), OM_OBJ_STOP_ITERATION);
}

TEST_F(StrTest, LengthAndTruth) {
    EXPECT_EQ(om_obj_len(str(HELLO)), small(5));
    EXPECT_EQ(om_obj_len(str("len")), small(3));
    // bytes have no unary_op: the generic length reads their length field.
    om_obj_t blen = OM_OBJ_NULL, elen = OM_OBJ_NULL;
    // raises() gives nullptr when nothing was raised. The lambda captures by reference to carry
    // the length out for the check that follows.
    EXPECT_EQ(raises([&] { blen = om_obj_len(bytes(HELLO)); }), nullptr);
    // Bytes count bytes, so the same text that has 5 characters as a str has length 6 here.
    EXPECT_EQ(blen, small(6));
    EXPECT_EQ(raises([&] { elen = om_obj_len(om_const_empty_bytes_obj); }), nullptr);
    EXPECT_EQ(elen, small(0));
    EXPECT_TRUE(om_obj_is_true(heap_str("x")));
    EXPECT_FALSE(om_obj_is_true(om_obj_new_qstr(OM_QSTR_)));
    // Truth depends on the length and not on the content: a single NUL byte is true. The explicit
    // count of 1 is needed to get that byte into the std::string.
    EXPECT_TRUE(om_obj_is_true(bytes(std::string("\0", 1))));
    EXPECT_FALSE(om_obj_is_true(om_const_empty_bytes_obj));
}

}   // namespace
