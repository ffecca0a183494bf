// The bytecode encodings: the instruction table, varints, signed small
// integers, jump forms, signatures and sizes, and the line-number table,
// checked against the format's byte examples and by round trips over ranges.
#include <gtest/gtest.h>

#include <vector>

#include "py/bc.h"

namespace {

// Each test pairs fixed byte strings, which pin the layout, with encode-then-decode loops, which
// check that the two directions agree. Decoders take the address of a cursor and move it, so the
// loops compare the cursor with the encoded length as well as comparing the value. Encoders return
// that length, and some also accept a null buffer just to measure. Two helpers wrap an encoder,
// check its length answer and hand back a vector for comparison. The tests share no state and can
// run in any order.
std::vector<uint8_t> sint_bytes(om_int_t v) {
    uint8_t buf[8];
    size_t n = om_encode_sint(buf, v);
    // The separate length function has to agree with the bytes really written, since a caller may
    // reserve space from it.
    EXPECT_EQ(n, om_encode_sint_len(v));
    return std::vector<uint8_t>(buf, buf + n);
}

// Groups of seven bits go most significant first, with 0x80 on all but the last, and bit 6 of the
// first group is the sign. That is why 64 needs two bytes: 0x40 alone reads as -64, so a zero
// group goes in front, giving 0x80 0x40. Likewise -65 is -1 * 128 + 63, giving 0xff 0x3f.
TEST(Encoding, SignedSmallIntExamples) {
    struct {
        om_int_t v;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {48, {0x30}},          {-17, {0x6f}},         {64, {0x80, 0x40}},  {-65, {0xff, 0x3f}},
        {63, {0x3f}},          {-64, {0x40}},         {0, {0x00}},         {-1, {0x7f}},
        {8191, {0xbf, 0x7f}},  {8192, {0x80, 0xc0, 0x00}},
        {OM_SMALL_INT_MAX, {0x83, 0xff, 0xff, 0xff, 0x7f}},
        {OM_SMALL_INT_MIN, {0xfc, 0x80, 0x80, 0x80, 0x00}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(sint_bytes(c.v), c.bytes) << c.v;
        const uint8_t *p = c.bytes.data();
        EXPECT_EQ(om_decode_sint(&p), c.v);
        EXPECT_EQ(p, c.bytes.data() + c.bytes.size());
    }
}

// Every value from a spread of ranges round-trips and uses the fewest
// groups whose top group's bit 6 is the sign.
TEST(Encoding, SignedAndUnsignedRoundTrips) {
    std::vector<int64_t> values;
    for (int64_t v = -20000; v <= 20000; v++) {
        values.push_back(v);
    }
    // Covers the neighbourhood of each power of two from 2^14 to 2^30, on both sides of zero,
    // where group counts and carries change.
    for (int shift = 14; shift < 31; shift++) {
        for (int64_t d = -2; d <= 2; d++) {
            values.push_back((int64_t(1) << shift) + d);
            values.push_back(-(int64_t(1) << shift) + d);
        }
    }
    for (int64_t v : values) {
        // The top shift overshoots on purpose: 2^30 - 1 and -2^30 are the limits, so 2^30 and
        // above, and anything below -2^30, are dropped here.
        if (v < OM_SMALL_INT_MIN || v > OM_SMALL_INT_MAX) {
            continue;
        }
        uint8_t buf[8];
        size_t n = om_encode_sint(buf, (om_int_t)v);
        size_t groups = 1;
        // Works out the shortest length independently of the encoder: one group holds -64..63, two
        // hold -8192..8191, and so on. For 64 the first test fails at 1 and passes at 2. The
        // bounds are 64-bit so that the shifts cannot overflow.
        while (v < -(int64_t(64) << (7 * (groups - 1))) || v >= (int64_t(64) << (7 * (groups - 1)))) {
            groups++;
        }
        ASSERT_EQ(n, groups) << v;
        const uint8_t *p = buf;
        ASSERT_EQ(om_decode_sint(&p), v);
        ASSERT_EQ(p, buf + n);
        // Unsigned varints have no sign bit, so they are checked apart from the signed length: 64
        // takes one byte here but two above.
        if (v >= 0) {
            n = om_encode_uint(buf, (om_uint_t)v);
            ASSERT_EQ(n, om_encode_uint_len((om_uint_t)v));
            // The continuation bit must be set on every byte but the last, because skipping finds
            // the end from that bit alone.
            for (size_t i = 0; i + 1 < n; i++) {
                ASSERT_TRUE(buf[i] & 0x80);
            }
            ASSERT_FALSE(buf[n - 1] & 0x80);
            p = buf;
            ASSERT_EQ(om_decode_uint(&p), (om_uint_t)v);
            ASSERT_EQ(om_decode_uint_skip(buf), buf + n);
        }
    }
    uint8_t buf[8];
    // 32 bits need five groups of seven. The small integers above stop at 30 bits, so this is the
    // only check of the full unsigned width.
    EXPECT_EQ(om_encode_uint(buf, 0xffffffffu), 5u);
    const uint8_t *p = buf;
    EXPECT_EQ(om_decode_uint(&p), 0xffffffffu);
    // 300 is 2 * 128 + 44, hence 0x80 | 2 followed by 0x2c.
    EXPECT_EQ(om_encode_uint(buf, 300), 2u);
    EXPECT_EQ(buf[0], 0x82);
    EXPECT_EQ(buf[1], 0x2c);
}

// One byte carries 7 bits and two bytes carry 15. Signed offsets are stored with half the range
// added, 64 or 0x4000, so they span -64..63 and -0x4000..0x3fff. Unsigned ones span 0..127 and
// 0..0x7fff, and a negative offset fits neither unsigned form.
TEST(Encoding, JumpForms) {
    struct {
        bool is_signed;
        om_int_t offset;
        bool fits1;
        bool fits2;
    } cases[] = {
        {true, -64, true, true},       {true, -65, false, true},    {true, 63, true, true},
        {true, 64, false, true},       {true, -0x4000, false, true}, {true, -0x4001, false, false},
        {true, 0x3fff, false, true},   {true, 0x4000, false, false}, {false, 0, true, true},
        {false, 127, true, true},      {false, 128, false, true},   {false, 0x7fff, false, true},
        {false, 0x8000, false, false}, {false, -1, false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(om_bc_jump_fits(c.is_signed, c.offset, 1), c.fits1) << c.offset;
        EXPECT_EQ(om_bc_jump_fits(c.is_signed, c.offset, 2), c.fits2) << c.offset;
        // Both widths are tried even when the short one is enough, because the long form must also
        // carry small offsets unchanged. The top bit of the first byte tells the decoder which
        // width it has.
        for (size_t n = 1; n <= 2; n++) {
            if (!om_bc_jump_fits(c.is_signed, c.offset, n)) {
                continue;
            }
            uint8_t buf[2];
            ASSERT_EQ(om_bc_encode_jump(buf, c.is_signed, c.offset, n), n);
            EXPECT_EQ((buf[0] & 0x80) != 0, n == 2);
            const uint8_t *p = buf;
            EXPECT_EQ(om_bc_decode_jump(&p, c.is_signed), c.offset);
            EXPECT_EQ(p, buf + n);
        }
    }
    uint8_t buf[2];
    om_bc_encode_jump(buf, true, -64, 1);
    EXPECT_EQ(buf[0], 0x00);
    om_bc_encode_jump(buf, true, -65, 2);
    // Unlike the varints, the low seven bits come first. Here 0x4000 - 65 is 0x3fbf, so the bytes
    // are 0x80 | 0x3f = 0xbf and then 0x7f.
    EXPECT_EQ(buf[0], 0x80 | ((0x4000 - 65) & 0x7f));
    EXPECT_EQ(buf[1], (0x4000 - 65) >> 7);
}

TEST(Encoding, SignatureExampleAndRoundTrips) {
    om_bc_signature_t sig = {3, 0, 0, 1, 0, 0};
    uint8_t buf[OM_BC_SIGNATURE_MAX_BYTES];
    ASSERT_EQ(om_bc_encode_signature(buf, &sig), 1u);
    EXPECT_EQ(buf[0], 0x11);
    // S = 1 and nothing else is the all-zero byte.
    sig = {1, 0, 0, 0, 0, 0};
    ASSERT_EQ(om_bc_encode_signature(buf, &sig), 1u);
    EXPECT_EQ(buf[0], 0x00);

    // The samples crowd around powers of two, where a field spills into another byte. The nested
    // loops combine them into 19 * 6 * 5 * 7 * 4 * 3 = 47880 signatures, so fields that share a
    // byte are also tested against each other.
    const om_uint_t samples[] = {0, 1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 31, 63, 64, 255, 256, 1000, 65535, 0x12345};
    size_t n_cases = 0;
    for (om_uint_t s : samples) {
        for (om_uint_t e : {0u, 1u, 2u, 3u, 9u, 300u}) {
            for (om_uint_t f : {0u, 1u, 0x02u, 0x05u, 0x1fu}) {
                for (om_uint_t a : {0u, 1u, 3u, 4u, 5u, 255u, 70000u}) {
                    for (om_uint_t k : {0u, 1u, 2u, 33u}) {
                        for (om_uint_t d : {0u, 1u, 6u}) {
                            // The state count is stored less one, so its smallest valid value is 1
                            // and each sample is raised by one.
                            om_bc_signature_t in = {s + 1, e, f, a, k, d};
                            size_t n = om_bc_encode_signature(buf, &in);
                            // A null buffer writes nothing and returns the same length, which lets
                            // a caller measure first and write afterwards.
                            ASSERT_EQ(n, om_bc_encode_signature(nullptr, &in));
                            ASSERT_LE(n, sizeof(buf));
                            for (size_t i = 0; i + 1 < n; i++) {
                                ASSERT_TRUE(buf[i] & 0x80);
                            }
                            ASSERT_FALSE(buf[n - 1] & 0x80);
                            om_bc_signature_t out;
                            const uint8_t *p = buf;
                            om_bc_decode_signature(&p, &out);
                            ASSERT_EQ(p, buf + n);
                            ASSERT_EQ(out.n_state, in.n_state);
                            ASSERT_EQ(out.n_exc_stack, e);
                            ASSERT_EQ(out.scope_flags, f);
                            ASSERT_EQ(out.n_pos_args, a);
                            ASSERT_EQ(out.n_kwonly_args, k);
                            ASSERT_EQ(out.n_def_pos_args, d);
                            n_cases++;
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(n_cases, 10000u);
}

TEST(Encoding, SizesExampleAndRoundTrips) {
    // The two spare bytes keep a result slightly over the maximum inside the array until the
    // length assertion reports it.
    uint8_t buf[OM_BC_SIZES_MAX_BYTES + 2];
    ASSERT_EQ(om_bc_encode_sizes(buf, 2, 0), 1u);
    EXPECT_EQ(buf[0], 0x04);
    ASSERT_EQ(om_bc_encode_sizes(buf, 0, 0), 1u);
    EXPECT_EQ(buf[0], 0x00);
    // The first count gets six bits per byte, so 63/64 and 4095/4096 lie on either side of a
    // length change. With a second count of 0, a first count of 2 is 2 << 1 = 0x04.
    for (om_uint_t i : {0u, 1u, 63u, 64u, 65u, 4095u, 4096u, 100000u}) {
        for (om_uint_t c : {0u, 1u, 2u, 3u, 200u, 255u}) {
            size_t n = om_bc_encode_sizes(buf, i, c);
            ASSERT_EQ(n, om_bc_encode_sizes(nullptr, i, c));
            ASSERT_LE(n, (size_t)OM_BC_SIZES_MAX_BYTES);
            om_uint_t i2;
            om_uint_t c2;
            const uint8_t *p = buf;
            om_bc_decode_sizes(&p, &i2, &c2);
            ASSERT_EQ(p, buf + n);
            ASSERT_EQ(i2, i);
            ASSERT_EQ(c2, c);
        }
    }
}

std::vector<uint8_t> line_step(size_t b, size_t l) {
    uint8_t buf[64];
    size_t n = om_bc_encode_line_step(buf, b, l);
    EXPECT_EQ(n, om_bc_encode_line_step(nullptr, b, l));
    return std::vector<uint8_t>(buf, buf + n);
}

// A one-byte entry holds up to 31 bytes and 3 lines; a two-byte entry, marked by 0x80, holds up to
// 15 bytes and 2047 lines, with the high three line bits in its first byte. When the bytes must be
// split, the lines wait for the last piece, otherwise offsets inside the step would already report
// the new line.
TEST(Encoding, LineStepExamples) {
    // 5 bytes, 999 lines: one two-byte entry.
    EXPECT_EQ(line_step(5, 999), (std::vector<uint8_t>{0x80 | (3 << 4) | 5, 999 & 0xff}));
    // 5 bytes, 3000 lines: 5 bytes with 2047 lines, then 0 bytes with 953.
    EXPECT_EQ(line_step(5, 3000),
              (std::vector<uint8_t>{0x80 | (7 << 4) | 5, 0xff, 0x80 | (3 << 4) | 0, 953 & 0xff}));
    // 40 bytes, 2 lines: 31 bytes with no line, then 9 bytes with 2.
    EXPECT_EQ(line_step(40, 2), (std::vector<uint8_t>{31, (2 << 5) | 9}));
    EXPECT_EQ(line_step(3, 1), (std::vector<uint8_t>{(1 << 5) | 3}));
    // Five lines go as 3 + 2 in two short entries, no longer than one long entry. No movement at
    // all gives no entries.
    EXPECT_EQ(line_step(0, 5), (std::vector<uint8_t>{(3 << 5), (2 << 5)}));
    EXPECT_EQ(line_step(0, 0), std::vector<uint8_t>{});
}

// Steps over a grid decode back to their sums, and om_bc_get_line answers the
// line of every offset from a table of several steps.
TEST(Encoding, LineTableRoundTrip) {
    // The grid sits on the field limits: 15/16 and 31/32 for bytes, 3/4 and 2047/2048 for lines,
    // and 6/7, where two short entries stop being enough.
    for (size_t b : {0, 1, 15, 16, 31, 32, 100, 1000}) {
        for (size_t l : {0, 1, 3, 4, 6, 7, 100, 2047, 2048, 5000}) {
            std::vector<uint8_t> bytes = line_step(b, l);
            size_t sb = 0;
            size_t sl = 0;
            const uint8_t *p = bytes.data();
            while (p < bytes.data() + bytes.size()) {
                size_t eb;
                size_t el;
                om_bc_decode_line_entry(&p, &eb, &el);
                sb += eb;
                sl += el;
            }
            ASSERT_EQ(sb, b) << b << "," << l;
            ASSERT_EQ(sl, l) << b << "," << l;
        }
    }
    // Lines 1 for offsets 0..9, 3 from 10, 4 from 50 and 1004 from 50 on
    // (two steps at one offset).
    std::vector<uint8_t> table = line_step(10, 2);
    // This step is itself split into 31 + 9 bytes, so looking up offset 49 crosses an entry that
    // adds no lines.
    for (uint8_t x : line_step(40, 1)) table.push_back(x);
    for (uint8_t x : line_step(0, 1000)) table.push_back(x);
    const uint8_t *t = table.data();
    const uint8_t *top = t + table.size();
    EXPECT_EQ(om_bc_get_line(t, top, 0), 1u);
    EXPECT_EQ(om_bc_get_line(t, top, 9), 1u);
    EXPECT_EQ(om_bc_get_line(t, top, 10), 3u);
    EXPECT_EQ(om_bc_get_line(t, top, 49), 3u);
    EXPECT_EQ(om_bc_get_line(t, top, 50), 1004u);
    EXPECT_EQ(om_bc_get_line(t, top, 5000), 1004u);
    EXPECT_EQ(om_bc_get_line(t, t, 7), 1u);
}

TEST(Encoding, InstructionTable) {
    // Unassigned bytes.
    const std::vector<std::pair<int, int>> unassigned = {{0x00, 0x0f}, {0x1d, 0x1f}, {0x38, 0x3f}, {0x41, 0x41},
                                                         {0x4c, 0x4f}, {0x60, 0x61}, {0x6a, 0x6f}, {0xd4, 0xd6},
                                                         {0xfa, 0xff}};
    for (int op = 0; op < 256; op++) {
        bool free = false;
        for (auto [lo, hi] : unassigned) {
            free |= op >= lo && op <= hi;
        }
        // Every byte has a table entry, and a null name marks it as unassigned. Comparing both
        // ways catches a missing opcode as well as a stray one.
        EXPECT_EQ(om_bc_opcode_info((uint8_t)op)->name == nullptr, free) << op;
    }
    // The stack figure is the net change when execution falls through: JUMP_IF_TRUE_OR_POP is -1
    // because it pops only when it does not jump. The MULTI opcodes carry their operand in the
    // opcode byte, so they have no argument.
    struct {
        uint8_t op;
        const char *name;
        om_bc_arg_kind_t arg;
        int stack;
    } cases[] = {
        {OM_BC_LOAD_CONST_STRING, "LOAD_CONST_STRING", OM_BC_ARG_QSTR, 1},
        {OM_BC_STORE_ATTR, "STORE_ATTR", OM_BC_ARG_QSTR, -2},
        {OM_BC_LOAD_CONST_SMALL_INT, "LOAD_CONST_SMALL_INT", OM_BC_ARG_SINT, 1},
        {OM_BC_LOAD_CONST_OBJ, "LOAD_CONST_OBJ", OM_BC_ARG_CONST, 1},
        {OM_BC_MAKE_FUNCTION, "MAKE_FUNCTION", OM_BC_ARG_CHILD, 1},
        {OM_BC_UNWIND_JUMP, "UNWIND_JUMP", OM_BC_ARG_JUMP, 0},
        {OM_BC_POP_JUMP_IF_FALSE, "POP_JUMP_IF_FALSE", OM_BC_ARG_JUMP, -1},
        {OM_BC_JUMP_IF_TRUE_OR_POP, "JUMP_IF_TRUE_OR_POP", OM_BC_ARG_FJUMP, -1},
        {OM_BC_FOR_ITER, "FOR_ITER", OM_BC_ARG_FJUMP, 1},
        {OM_BC_STORE_SUBSCR, "STORE_SUBSCR", OM_BC_ARG_NONE, -3},
        {OM_BC_GET_ITER_STACK, "GET_ITER_STACK", OM_BC_ARG_NONE, 3},
        {0xaf, "LOAD_CONST_SMALL_INT_MULTI", OM_BC_ARG_NONE, 1},
        {0xbf, "LOAD_FAST_MULTI", OM_BC_ARG_NONE, 1},
        {0xc0, "STORE_FAST_MULTI", OM_BC_ARG_NONE, -1},
        {0xd3, "UNARY_OP_MULTI", OM_BC_ARG_NONE, 0},
        {0xf9, "BINARY_OP_MULTI", OM_BC_ARG_NONE, -1},
    };
    for (const auto &c : cases) {
        const om_bc_opcode_info_t *info = om_bc_opcode_info(c.op);
        ASSERT_NE(info->name, nullptr);
        EXPECT_STREQ(info->name, c.name);
        EXPECT_EQ(info->arg, c.arg) << c.name;
        EXPECT_EQ(info->stack, c.stack) << c.name;
    }
    // The extra byte is counted on top of the argument kind: UNWIND_JUMP has both a jump operand
    // and this byte, and an instruction's length must include the two.
    EXPECT_TRUE(om_bc_opcode_info(OM_BC_MAKE_CLOSURE)->extra_byte);
    EXPECT_TRUE(om_bc_opcode_info(OM_BC_UNWIND_JUMP)->extra_byte);
    EXPECT_FALSE(om_bc_opcode_info(OM_BC_JUMP)->extra_byte);
    // Jump opcodes: signed up to 0x44, unsigned from 0x45.
    for (int op = 0x40; op <= 0x4b; op++) {
        if (op == 0x41) continue;
        EXPECT_TRUE(om_bc_is_jump((uint8_t)op));
        EXPECT_EQ(om_bc_jump_is_signed((uint8_t)op), op <= 0x44);
        EXPECT_EQ(om_bc_opcode_info((uint8_t)op)->arg, op <= 0x44 ? OM_BC_ARG_JUMP : OM_BC_ARG_FJUMP);
    }
}

// The operand is the stack distance shifted left by two, with the collection kind in the low two
// bits. A dict's distance is one more because a key and a value are both on the stack: 5 becomes
// (6 << 2) | 1 = 25.
TEST(Encoding, StoreCompOperandAndIteratorSlots) {
    // List at depth 0: 5 entries down; dict one more; set like a list.
    EXPECT_EQ(om_bc_store_comp_arg(OM_BC_STORE_COMP_LIST, 5), (5u << 2) | 0);
    EXPECT_EQ(om_bc_store_comp_arg(OM_BC_STORE_COMP_DICT, 5), (6u << 2) | 1);
    EXPECT_EQ(om_bc_store_comp_arg(OM_BC_STORE_COMP_SET, 9), (9u << 2) | 2);

    // In place: the slots are the iterator; separate: null, iterator, null, null.
    om_obj_t slots[4] = {0x1000, 0, 0, 0};
    om_bc_iter_slots_set(slots, om_obj_from_ptr(slots));
    EXPECT_EQ(slots[0], 0x1000u);
    EXPECT_EQ(om_bc_iter_slots_get(slots), om_obj_from_ptr(slots));
    om_obj_t other = 0x2000;
    // Filled with 7 so that the nulls checked below must have been written by the setter.
    om_obj_t slots2[4] = {7, 7, 7, 7};
    om_bc_iter_slots_set(slots2, other);
    EXPECT_EQ(slots2[0], OM_OBJ_NULL);
    EXPECT_EQ(slots2[1], other);
    EXPECT_EQ(slots2[2], OM_OBJ_NULL);
    EXPECT_EQ(slots2[3], OM_OBJ_NULL);
    EXPECT_EQ(om_bc_iter_slots_get(slots2), other);
}

}   // namespace
