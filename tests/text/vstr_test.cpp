// Growable byte buffers: the growth rule, fixed buffers, size overflow,
// UTF-8 appends, insertion and cutting with clamping, printing into them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "py/misc.h"
#include "py/omprint.h"
#include "py/runtime.h"
#include "tests/obj/obj_test_support.h"

namespace {

using objtest::raises;

// Pins down how a byte buffer sizes itself, when it refuses to grow, and how text is appended,
// inserted and cut. Each test runs with the object heap brought up before it and taken down after
// it. A typical test initialises a vstr, changes it, checks its length, allocation or content, and
// clears it. Calls expected to fail run inside raises, whose result is compared with an exception
// type, so the buffer can be inspected afterwards.
class Vstr : public ::testing::Test {
  protected:
    void SetUp() override { objtest::heap_up(); }
    void TearDown() override { objtest::heap_down(); }
};

// Copies by length, so the buffer needs no terminator and may contain NUL bytes.
static std::string text(vstr_t *v) { return std::string(v->buf, v->len); }

TEST_F(Vstr, GrowthRule) {
    // Growth adds 16 to the needed size, rounds down to a multiple of 8, then adds 8. For the
    // fourth row, 2 + 23 = 25, 25 + 16 = 41, which rounds to 40, giving 48.
    struct {
        size_t init, len, add, alloc_after;
        bool moves_allowed;
    } cases[] = {
        {1, 0, 2, 24, true},     // ((0 + 2 + 16) & ~7) + 8
        {1, 0, 1, 1, false},     // fits: no reallocation
        {24, 2, 22, 24, false},  // exactly full
        {24, 2, 23, 48, true},   // ((25 + 16) & ~7) + 8
        {100, 99, 9, 128, true}, // ((108 + 16) & ~7) + 8
    };
    for (auto &c : cases) {
        vstr_t v;
        vstr_init(&v, c.init);
        EXPECT_EQ(v.alloc, c.init < 1 ? 1 : c.init);
        // Each starting length fits the initial allocation, so this call cannot grow the buffer
        // and the pointer saved next is the original one.
        vstr_add_len(&v, c.len);
        char *before = v.buf;
        vstr_add_len(&v, c.add);
        EXPECT_EQ(v.alloc, c.alloc_after) << c.init << " " << c.len << " " << c.add;
        EXPECT_EQ(v.len, c.len + c.add);
        // Growth may or may not relocate the buffer, so the address is checked only where no
        // reallocation is due.
        if (!c.moves_allowed) {
            EXPECT_EQ(v.buf, before);
        }
        vstr_clear(&v);
    }
    vstr_t v;
    vstr_init(&v, 0);
    EXPECT_EQ(v.alloc, 1u);
    vstr_clear(&v);
    vstr_init_len(&v, 5);
    EXPECT_EQ(v.len, 5u);
    // The extra byte over the length leaves room for a terminator.
    EXPECT_EQ(v.alloc, 6u);
    vstr_extend(&v, 10);
    // Extending adds the exact amount, 6 + 10 = 16, without the rounding used above.
    EXPECT_EQ(v.alloc, 16u);
    vstr_clear(&v);
}

TEST_F(Vstr, ContentSurvivesGrowth) {
    // Starting from one byte forces repeated reallocation during the loop.
    vstr_t *v = vstr_new(1);
    std::string expect;
    for (int i = 0; i < 500; ++i) {
        vstr_add_byte(v, (uint8_t)('a' + i % 26));
        expect += (char)('a' + i % 26);
    }
    vstr_add_str(v, "tail");
    expect += "tail";
    EXPECT_EQ(text(v), expect);
    EXPECT_STREQ(vstr_null_terminated_str(v), expect.c_str());
    vstr_free(v);
}

TEST_F(Vstr, FixedBufferNeverGrows) {
    char buf[4];
    vstr_t v;
    vstr_init_fixed_buf(&v, sizeof(buf), buf);
    vstr_add_strn(&v, "abcd", 4);
    EXPECT_EQ(text(&v), "abcd");
    EXPECT_EQ(raises([&] { vstr_add_byte(&v, 'e'); }), &om_type_RuntimeError);
    EXPECT_EQ(v.len, 4u);
    EXPECT_EQ(v.buf, buf);
    // The terminator would need a fifth byte, so even reading the text as a C string fails on a
    // full fixed buffer.
    EXPECT_EQ(raises([&] { vstr_null_terminated_str(&v); }), &om_type_RuntimeError);
    // The refusal must come before any bytes are shifted; the content check below would catch a
    // partial insert.
    EXPECT_EQ(raises([&] { vstr_ins_byte(&v, 0, 'x'); }), &om_type_RuntimeError);
    EXPECT_EQ(text(&v), "abcd");
    // Dropping one byte frees the slot that the terminator then takes.
    vstr_cut_tail_bytes(&v, 1);
    EXPECT_STREQ(vstr_null_terminated_str(&v), "abc");
    vstr_clear(&v);   // the caller's buffer is not freed
    EXPECT_EQ(buf[0], 'a');
}

TEST_F(Vstr, SizesThatWrapRaiseMemoryError) {
    vstr_t v;
    vstr_init(&v, 8);
    // The nonzero length matters to the sums below: 3 + SIZE_MAX wraps to 2, and 3 + (SIZE_MAX -
    // 2) wraps to 0.
    vstr_add_len(&v, 3);
    EXPECT_EQ(raises([&] { vstr_ensure_extra(&v, SIZE_MAX); }), &om_type_MemoryError);
    EXPECT_EQ(raises([&] { vstr_ensure_extra(&v, SIZE_MAX - 3); }), &om_type_MemoryError);   // + 16 wraps
    // The sum with 16 is SIZE_MAX - 1, which still fits; rounding gives SIZE_MAX - 7, and adding 8
    // wraps to 0.
    EXPECT_EQ(raises([&] { vstr_ensure_extra(&v, SIZE_MAX - 20); }), &om_type_MemoryError);  // + 8 wraps
    EXPECT_EQ(raises([&] { vstr_add_len(&v, SIZE_MAX - 2); }), &om_type_MemoryError);
    EXPECT_EQ(raises([&] { vstr_extend(&v, SIZE_MAX); }), &om_type_MemoryError);
    // A refused request must leave length and allocation as they were.
    EXPECT_EQ(v.len, 3u);
    EXPECT_EQ(v.alloc, 8u);
    vstr_clear(&v);
    vstr_t w;
    // The added terminator byte makes this size wrap to 0.
    EXPECT_EQ(raises([&] { vstr_init_len(&w, SIZE_MAX); }), &om_type_MemoryError);
    // Representable but larger than the heap: an ordinary MemoryError too.
    EXPECT_EQ(raises([&] { vstr_init_len(&w, 1u << 30); }), &om_type_MemoryError);
}

TEST_F(Vstr, AddCharEncodesUtf8) {
    // The code points straddle the steps in encoded length: 0x7f and 0x80, 0x7ff and 0x800, 0xffff
    // and 0x10000.
    struct {
        uint32_t cp;
        const char *bytes;
    } cases[] = {
        {0x41, "A"}, {0x7f, "\x7f"}, {0x80, "\xc2\x80"}, {0xe9, "\xc3\xa9"}, {0x7ff, "\xdf\xbf"},
        {0x800, "\xe0\xa0\x80"}, {0x20ac, "\xe2\x82\xac"}, {0xffff, "\xef\xbf\xbf"},
        {0x10000, "\xf0\x90\x80\x80"}, {0x1f600, "\xf0\x9f\x98\x80"}, {0x10ffff, "\xf4\x8f\xbf\xbf"},
    };
    for (auto &c : cases) {
        vstr_t v;
        vstr_init(&v, 1);
        vstr_add_char(&v, c.cp);
        EXPECT_EQ(text(&v), c.bytes) << std::hex << c.cp;
        EXPECT_EQ(utf8_get_char(reinterpret_cast<const uint8_t *>(vstr_null_terminated_str(&v))), c.cp);
        vstr_clear(&v);
    }
}

TEST_F(Vstr, InsertAndCutClampToTheEnd) {
    vstr_t v;
    vstr_init(&v, 4);
    vstr_add_str(&v, "hello");
    vstr_ins_byte(&v, 0, '[');
    // Position 100 is past the six bytes present, so the insert becomes an append.
    vstr_ins_byte(&v, 100, ']');
    EXPECT_EQ(text(&v), "[hello]");
    vstr_ins_char(&v, 3, 0xe9);   // the whole sequence goes in
    EXPECT_EQ(text(&v), "[he\xc3\xa9llo]");
    vstr_ins_char(&v, 99, '!');
    EXPECT_EQ(text(&v), "[he\xc3\xa9llo]!");
    // Offsets count bytes, not characters, so removing é takes both of its bytes, at 3 and 4.
    vstr_cut_out_bytes(&v, 3, 2);
    EXPECT_EQ(text(&v), "[hello]!");
    vstr_cut_head_bytes(&v, 1);
    EXPECT_EQ(text(&v), "hello]!");
    vstr_cut_tail_bytes(&v, 2);
    EXPECT_EQ(text(&v), "hello");
    vstr_cut_out_bytes(&v, 3, 100);
    EXPECT_EQ(text(&v), "hel");
    // A start beyond the end removes nothing.
    vstr_cut_out_bytes(&v, 10, 1);
    EXPECT_EQ(text(&v), "hel");
    vstr_cut_head_bytes(&v, 10);
    EXPECT_EQ(v.len, 0u);
    vstr_add_str(&v, "ab");
    // Cutting more than is there stops at 0 instead of letting the length wrap.
    vstr_cut_tail_bytes(&v, 10);
    EXPECT_EQ(v.len, 0u);
    vstr_clear(&v);
}

TEST_F(Vstr, NullTerminationGrowsByOneWhenFull) {
    vstr_t v;
    vstr_init(&v, 3);
    vstr_add_strn(&v, "abc", 3);
    EXPECT_EQ(v.alloc, 3u);
    EXPECT_STREQ(vstr_null_terminated_str(&v), "abc");
    // Termination grows by exactly one byte; the append rule would have given ((4 + 16) & ~7) + 8
    // = 24. The terminator is not counted in the length.
    EXPECT_EQ(v.alloc, 4u);
    EXPECT_EQ(v.len, 3u);
    vstr_clear(&v);
}

TEST_F(Vstr, PrintingAppends) {
    vstr_t v;
    om_print_t print;
    vstr_init_print(&v, 2, &print);
    om_printf(&print, "%d-%s", -12, "x");
    // The print object and this direct call append to the same buffer. The width of 5 pads the
    // three-letter "len" with two leading spaces.
    vstr_printf(&v, "|%5q|", (unsigned)OM_QSTR_len);
    EXPECT_EQ(text(&v), "-12-x|  len|");
    vstr_clear(&v);
}

}   // namespace
