// Construction and access: qstr reuse, copies and vstr take-over, UTF-8
// checks, hashing, equality, the implicit-conversion errors and interning.
#include "str_support.h"

#include "py/gc.h"
#include "py/misc.h"

namespace {

using namespace strtest;
using objtest::raises;

TEST_F(StrTest, ConstructorsReuseQstrsButDoNotIntern) {
    om_obj_t s = str("len");
    ASSERT_TRUE(om_obj_is_qstr(s));
    EXPECT_EQ(om_obj_qstr_value(s), (qstr)OM_QSTR_len);
    EXPECT_EQ(str(""), om_obj_new_qstr(OM_QSTR_));

    om_obj_t fresh = str("zz not a name");
    ASSERT_TRUE(om_obj_is_obj(fresh));
    EXPECT_EQ(qstr_find_strn("zz not a name", 13), (qstr)OM_QSTRnull);
    EXPECT_EQ(text(fresh), "zz not a name");
    EXPECT_EQ(om_obj_str_get_str(fresh)[13], '\0');

    // Interning a str object makes the next construction find the qstr.
    om_obj_t interned = om_obj_str_intern_checked(fresh);
    ASSERT_TRUE(om_obj_is_qstr(interned));
    EXPECT_EQ(str("zz not a name"), interned);
    EXPECT_EQ(om_obj_str_get_qstr(heap_str("zz not a name")), om_obj_qstr_value(interned));

    // bytes are never qstrs; empty bytes is the shared object.
    EXPECT_TRUE(om_obj_is_obj(bytes("len")));
    EXPECT_EQ(bytes(""), om_const_empty_bytes_obj);
    EXPECT_EQ(om_obj_get_type(bytes("x")), &om_type_bytes);
}

TEST_F(StrTest, Utf8IsChecked) {
    static const char *const bad[] = {"\xff", "a\xc3", "\x80", "\xe2\x82", "ok\xf0\x9f\x98"};
    for (const char *b : bad) {
        EXPECT_EQ(raises([b] { str(b); }), &om_type_UnicodeError) << b;
        EXPECT_EQ(raises([b] {
                      vstr_t v;
                      vstr_init(&v, 4);
                      vstr_add_str(&v, b);
                      om_obj_new_str_from_vstr(&v);
                  }),
                  &om_type_UnicodeError)
            << b;
    }
    EXPECT_EQ(text(str("\xf0\x9f\x98\x80")), "\xf0\x9f\x98\x80");
}

TEST_F(StrTest, VstrBufferIsTakenOverAndShrunk) {
    vstr_t v;
    vstr_init(&v, 200);
    vstr_add_str(&v, "taken over text");
    const char *buf = v.buf;
    om_obj_t s = om_obj_new_str_from_vstr(&v);
    ASSERT_TRUE(om_obj_is_obj(s));
    om_obj_str_t *o = om_obj_to_ptr<om_obj_str_t>(s);
    EXPECT_EQ(reinterpret_cast<const char *>(o->data), buf);   // no copy
    EXPECT_EQ(o->len, 15u);
    EXPECT_EQ(o->data[15], 0);
    EXPECT_LE(gc_nbytes(o->data), 16u);   // 16 bytes: one block
    EXPECT_EQ(o->hash, qstr_compute_hash(o->data, 15));
    EXPECT_EQ(v.buf, nullptr);
    EXPECT_EQ(v.len, 0u);

    // A buffer filled exactly to its size gets room for the NUL.
    vstr_t full;
    vstr_init(&full, 16);
    vstr_add_strn(&full, "0123456789abcdef", 16);
    ASSERT_EQ(full.alloc, 16u);
    om_obj_t b = om_obj_new_bytes_from_vstr(&full);
    EXPECT_EQ(text(b), "0123456789abcdef");
    EXPECT_EQ(om_obj_to_ptr<om_obj_str_t>(b)->data[16], 0);

    // Text that is a qstr gives the qstr word.
    vstr_t q;
    vstr_init(&q, 8);
    vstr_add_str(&q, "print");
    EXPECT_EQ(om_obj_new_str_from_vstr(&q), om_obj_new_qstr(OM_QSTR_print));

    // A caller's fixed buffer is copied, never adopted.
    char stack_buf[8];
    vstr_t fixed;
    vstr_init_fixed_buf(&fixed, sizeof(stack_buf), stack_buf);
    vstr_add_str(&fixed, "fix me");
    om_obj_t f = om_obj_new_bytes_from_vstr(&fixed);
    stack_buf[0] = 'X';
    EXPECT_EQ(text(f), "fix me");
}

TEST_F(StrTest, HashesOfEqualTextsAgree) {
    om_obj_t q = str("len");
    om_obj_t h = heap_str("len");
    om_obj_t b = bytes("len");
    ASSERT_TRUE(om_obj_is_qstr(q));
    ASSERT_TRUE(om_obj_is_obj(h));
    om_obj_t hq = om_unary_op(OM_UNARY_OP_HASH, q);
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_HASH, h), hq);
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_HASH, b), hq);
    EXPECT_TRUE(om_obj_equal(q, h));
    EXPECT_TRUE(om_obj_equal(h, q));
    // The one-byte text "a": ((5 * 33) ^ 97) & 255.
    EXPECT_EQ(om_obj_str_get_hash(heap_str("a")), 196u);
    for (const char *t : {"", "abc", "a longer text than any name", "\xc3\xa9"}) {
        om_int_t v = om_obj_small_int_value(om_unary_op(OM_UNARY_OP_HASH, heap_str(t)));
        EXPECT_GE(v, 1) << t;
        EXPECT_LE(v, 255) << t;
    }
}

// A constant object has no stored hash: equality must compare its bytes
// instead of trusting a hash mismatch.
OM_DEFINE_STR_OBJ(const_text, "const text");
OM_DEFINE_BYTES_OBJ(const_bytes, "const text");

TEST_F(StrTest, EqualityWithUnknownHash) {
    om_obj_t c = om_obj_from_ptr(&const_text);
    EXPECT_TRUE(om_obj_str_equal(c, heap_str("const text")));
    EXPECT_TRUE(om_obj_str_equal(heap_str("const text"), c));
    EXPECT_FALSE(om_obj_str_equal(c, heap_str("const texT")));
    EXPECT_FALSE(om_obj_str_equal(c, heap_str("const tex")));
    EXPECT_EQ(om_obj_str_get_hash(c), qstr_compute_hash(reinterpret_cast<const uint8_t *>("const text"), 10));
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_HASH, om_obj_from_ptr(&const_bytes)),
              om_unary_op(OM_UNARY_OP_HASH, c));
    // Different texts that share a hash are still told apart by their bytes.
    om_obj_t a = heap_str("a"), other = OM_OBJ_NULL;
    for (char ch = 'b'; ch <= 'z' && other == OM_OBJ_NULL; ++ch) {
        for (char ch2 = 'a'; ch2 <= 'z'; ++ch2) {
            char t[3] = {ch, ch2, 0};
            if (qstr_compute_hash(reinterpret_cast<const uint8_t *>(t), 2) == 196) {
                other = heap_str(t);
                break;
            }
        }
    }
    ASSERT_NE(other, OM_OBJ_NULL);
    EXPECT_FALSE(om_obj_str_equal(a, other));
    EXPECT_FALSE(om_obj_equal(str("a"), bytes("a")));
    EXPECT_FALSE(om_obj_equal(bytes("a"), str("a")));
}

TEST_F(StrTest, ImplicitConversionErrors) {
    EXPECT_EQ(raises([] { size_t l; om_obj_str_get_data(small(1), &l); }), &om_type_TypeError);
    EXPECT_EQ(raises([] { om_obj_str_get_qstr(bytes("len")); }), &om_type_TypeError);
    EXPECT_EQ(raises([] { om_obj_str_get_qstr(om_const_none); }), &om_type_TypeError);
    EXPECT_EQ(raises([] { om_obj_str_intern_checked(bytes("x")); }), &om_type_TypeError);
    EXPECT_TRUE(om_obj_is_str_or_bytes(bytes("x")));
    EXPECT_TRUE(om_obj_is_str_or_bytes(om_obj_new_qstr(OM_QSTR_len)));
    EXPECT_FALSE(om_obj_is_str_or_bytes(small(3)));
    EXPECT_EQ(text(bytes("raw")), "raw");
}

// Every string made survives collections triggered by the very allocations
// that build the next one. The stack top recorded at set-up lies in a
// sibling frame, so it is moved up to this frame for its locals to be scanned.
TEST_F(StrTest, StringsSurviveStressCollection) {
    om_stack_set_top(__builtin_frame_address(0));
    om_obj_t keep[8];
    gc_stress_set(true);
    for (int i = 0; i < 8; ++i) {
        char t[16];
        std::snprintf(t, sizeof(t), "kept %d text", i);
        vstr_t v;
        vstr_init(&v, 4);
        vstr_add_str(&v, t);
        keep[i] = om_binary_op(OM_BINARY_OP_ADD, om_obj_new_str_from_vstr(&v), str("!"));
    }
    gc_stress_set(false);
    gc_collect();
    for (int i = 0; i < 8; ++i) {
        char t[16];
        std::snprintf(t, sizeof(t), "kept %d text!", i);
        EXPECT_EQ(text(keep[i]), t);
    }
}

}   // namespace

namespace strtest {
namespace {

om_obj_t add(om_obj_t a, om_obj_t b) { return om_binary_op(OM_BINARY_OP_ADD, a, b); }

// A long concatenation leaves room after its text; a later concatenation of
// that string appends in place. The shorter string then has no NUL after it
// in the buffer, and om_obj_str_get_str must still give its own text only.
TEST_F(StrTest, InPlaceConcatenationKeepsEveryHolderText) {
    std::string base(300, 'x');
    om_obj_t a = add(str(base), str("A"));
    om_obj_t b = add(a, str("BC"));
    const om_obj_str_t *ao = om_obj_to_ptr<om_obj_str_t>(a);
    const om_obj_str_t *bo = om_obj_to_ptr<om_obj_str_t>(b);
    ASSERT_TRUE(ao->hash & OM_STR_EXTENDABLE);
    EXPECT_EQ(ao->data, bo->data) << "the second concatenation should have appended in place";
    EXPECT_EQ(text(a), base + "A");
    EXPECT_EQ(text(b), base + "ABC");
    EXPECT_EQ(std::string(om_obj_str_get_str(a)), base + "A");
    EXPECT_EQ(std::string(om_obj_str_get_str(b)), base + "ABC");
    // a no longer ends the used part: its next concatenation copies, and b's
    // bytes stay what they were.
    om_obj_t c = add(a, str("Z"));
    EXPECT_NE(om_obj_to_ptr<om_obj_str_t>(c)->data, ao->data);
    EXPECT_EQ(text(c), base + "AZ");
    EXPECT_EQ(text(b), base + "ABC");
    // The hash is computed on request and equals that of a plain copy.
    EXPECT_EQ(om_obj_str_get_hash(b), om_obj_str_get_hash(heap_str(base + "ABC")));
    // Filling the buffer moves the text to a larger one; the old holders keep theirs.
    om_obj_t s = b;
    std::string expect = base + "ABC";
    for (int i = 0; i < 200; ++i) {
        s = add(s, str("pq"));
        expect += "pq";
    }
    EXPECT_EQ(text(s), expect);
    EXPECT_EQ(text(b), base + "ABC");
    EXPECT_EQ(std::string(om_obj_str_get_str(b)), base + "ABC");
}

// The cached character count and ASCII flag follow slicing, concatenation
// and late computation, and never describe another text.
TEST_F(StrTest, CachedCharacterInformation) {
    std::string ascii(400, 'q');
    std::string wide;
    for (int i = 0; i < 150; ++i) {
        wide += "\xc3\xa9";   // U+00E9, two bytes
    }
    om_obj_t w = str(wide);
    EXPECT_EQ(om_obj_str_char_count(w), 150u);
    EXPECT_EQ(om_obj_str_char_count(w), 150u);   // now from the cache
    om_obj_t a = str(ascii);
    EXPECT_EQ(om_obj_str_char_count(a), 400u);
    om_obj_t aw = add(a, w);
    EXPECT_EQ(om_obj_str_char_count(aw), 550u);
    EXPECT_EQ(text(load(aw, small(400))), "\xc3\xa9");
    EXPECT_EQ(text(load(aw, small(399))), "q");
    EXPECT_EQ(text(load(aw, small(-1))), "\xc3\xa9");
    om_obj_t aa = add(a, str("rs"));
    EXPECT_TRUE(om_obj_to_ptr<om_obj_str_t>(aa)->hash & OM_STR_ASCII);
    EXPECT_EQ(om_obj_str_char_count(aa), 402u);
    // A slice of ASCII text is ASCII with its own count; of wide text, its own count.
    om_obj_t piece = load(aa, slice(small(10), small(300)));
    EXPECT_EQ(om_obj_str_char_count(piece), 290u);
    om_obj_t wpiece = load(aw, slice(small(390), small(420)));
    EXPECT_EQ(om_obj_str_char_count(wpiece), 30u);
    EXPECT_EQ(text(wpiece), std::string(10, 'q') + wide.substr(0, 40));
    // Walking a wide text by index, forward and backward, in any order.
    for (int i : {0, 149, 75, 76, 74, 10, 140, 0}) {
        EXPECT_EQ(text(load(w, small(i))), "\xc3\xa9") << i;
    }
    om_obj_t mixed = str("a\xc3\xa9" "b\xc3\xa9" "c");
    const char *expect[] = {"a", "\xc3\xa9", "b", "\xc3\xa9", "c"};
    for (int i : {4, 0, 3, 1, 2, 4, 2}) {
        EXPECT_EQ(text(load(mixed, small(i))), expect[i]) << i;
    }
}

}   // namespace
}   // namespace strtest
