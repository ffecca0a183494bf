// The binary value codec: integers of every code in both byte orders
// (bytes as Python's struct module gives them), range checks, alignment,
// single and double precision, and half precision both ways.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "py/binary.h"
#include "py/objint.h"
#include "tests/obj/obj_test_support.h"

namespace {

// Checks that values packed into raw bytes come out exactly as expected and read back unchanged.
// Tables of cases drive the tests: each row becomes an object, is stored through the codec, and
// the buffer is compared as hex text before the value is decoded again. Two kinds of access are
// covered, one taking a byte order and a moving cursor, the other taking an element index. The
// object heap is brought up before each test and taken down after it, so no object may outlive the
// test that made it. Half precision is also checked on its conversion functions directly.
class Codec : public ::testing::Test {
   protected:
    void SetUp() override { objtest::heap_up(); }
    void TearDown() override { objtest::heap_down(); }
};

// A Python int from decimal text (big when it leaves the small range).
om_obj_t int_of(const char *text) {
    // The sign is split off and passed separately, so the parser sees digits only: "-128" becomes
    // neg = true with the three characters "128".
    bool neg = text[0] == '-';
    const char *p = text + (neg ? 1 : 0);
    return om_obj_new_int_from_str_len(&p, std::strlen(p), neg, 10);
}

std::string hex_of(const uint8_t *p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        // The high nibble goes first, so the text reads in memory order: the bytes ef be give
        // "efbe".
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Comparing integers as text lets values such as 18446744073709551615 be checked without first
// squeezing them into a machine type.
std::string repr_of(om_obj_t o) { return objtest::print_to_string(o, PRINT_REPR); }

// The value text is both the input and the expected repr, so it must be in the form Python prints:
// no plus sign, no leading zeros.
struct IntCase {
    char order;
    char code;
    const char *value;
    const char *bytes;   // struct.pack(order + code, value).hex()
};
// The second half repeats the first with '>' and the bytes reversed: 48879 is 0xbeef, so "efbe"
// becomes "beef". The value -2147483648 appears under both 'i' and 'q' to show the sign filling
// the upper four bytes of the wider code. A new row belongs in both halves.
const IntCase int_cases[] = {
    {'<', 'b', "-128", "80"},
    {'<', 'b', "127", "7f"},
    {'<', 'B', "255", "ff"},
    {'<', 'h', "-2", "feff"},
    {'<', 'H', "48879", "efbe"},
    {'<', 'i', "-2147483648", "00000080"},
    {'<', 'I', "4294967295", "ffffffff"},
    {'<', 'l', "123456789", "15cd5b07"},
    {'<', 'L', "2147483648", "00000080"},
    {'<', 'q', "-1", "ffffffffffffffff"},
    {'<', 'q', "-9223372036854775808", "0000000000000080"},
    {'<', 'q', "1099511627781", "0500000000010000"},
    {'<', 'Q', "18446744073709551615", "ffffffffffffffff"},
    {'<', 'Q', "9223372036854775815", "0700000000000080"},
    {'<', 'i', "1073741824", "00000040"},
    {'<', 'q', "-2147483648", "00000080ffffffff"},
    {'>', 'b', "-128", "80"},
    {'>', 'b', "127", "7f"},
    {'>', 'B', "255", "ff"},
    {'>', 'h', "-2", "fffe"},
    {'>', 'H', "48879", "beef"},
    {'>', 'i', "-2147483648", "80000000"},
    {'>', 'I', "4294967295", "ffffffff"},
    {'>', 'l', "123456789", "075bcd15"},
    {'>', 'L', "2147483648", "80000000"},
    {'>', 'q', "-1", "ffffffffffffffff"},
    {'>', 'q', "-9223372036854775808", "8000000000000000"},
    {'>', 'q', "1099511627781", "0000010000000005"},
    {'>', 'Q', "18446744073709551615", "ffffffffffffffff"},
    {'>', 'Q', "9223372036854775815", "8000000000000007"},
    {'>', 'i', "1073741824", "40000000"},
    {'>', 'q', "-2147483648", "ffffffff80000000"},
};

TEST_F(Codec, IntegersInBothOrdersMatchStructAndReadBack) {
    for (const IntCase &c : int_cases) {
        SCOPED_TRACE(std::string(1, c.order) + c.code + " " + c.value);
        uint8_t buf[16];
        // The filler makes an overrun visible: items take at most 8 of the 16 bytes, so buf[n] is
        // always inside the buffer and must still hold 0xaa.
        std::memset(buf, 0xaa, sizeof(buf));
        uint8_t *p = buf;
        // The store gets the start of the buffer and a cursor, and moves the cursor past the item;
        // the distance moved is the size checked next.
        om_binary_set_val(c.order, c.code, int_of(c.value), buf, &p);
        size_t n = (size_t)(p - buf);
        EXPECT_EQ(n, om_binary_get_size(c.order, c.code, nullptr));
        EXPECT_EQ(hex_of(buf, n), c.bytes);
        EXPECT_EQ(buf[n], 0xaa) << "wrote past the item";
        uint8_t *q = buf;
        om_obj_t back = om_binary_get_val(c.order, c.code, buf, &q);
        EXPECT_EQ(q, p);
        EXPECT_EQ(repr_of(back), c.value);
        // Native order is little-endian.
        if (c.order == '<') {
            EXPECT_EQ(repr_of(om_binary_get_val_array(c.code, buf, 0)), c.value);
            uint8_t arr[24] = {};
            // The index counts items, not bytes: index 2 of an 8-byte code covers bytes 16 to 23,
            // exactly the end of arr.
            om_binary_set_val_array(c.code, arr, 2, int_of(c.value));
            EXPECT_EQ(hex_of(arr + 2 * n, n), c.bytes);
        }
    }
}

// Values one past each end of a code's range, and the ends themselves.
TEST_F(Codec, IntegerStoresCheckTheRangeOfTheirCode) {
    // Some refused values would look harmless if merely cut to 64 bits: -18446744073709551615
    // would leave 1, and 340282366920938463463374607431768211456, which is 2^128, would leave 0.
    // They show that the whole big integer is checked, not just its low part.
    const struct {
        char code;
        const char *value;
        bool fits;
    } cases[] = {
        {'B', "256", false}, {'B', "-1", false}, {'B', "255", true}, {'B', "0", true},
        {'b', "128", false}, {'b', "-129", false}, {'b', "-128", true},
        {'H', "65536", false}, {'h', "32768", false}, {'h', "-32768", true}, {'H', "-1", false},
        {'I', "4294967296", false}, {'I', "4294967295", true}, {'I', "-1", false},
        {'i', "2147483648", false}, {'i', "-2147483649", false}, {'i', "-2147483648", true},
        {'L', "4294967296", false}, {'l', "2147483647", true},
        {'Q', "18446744073709551616", false}, {'Q', "18446744073709551615", true}, {'Q', "-1", false},
        {'Q', "-18446744073709551615", false},
        {'q', "9223372036854775808", false}, {'q', "-9223372036854775809", false},
        {'q', "-9223372036854775808", true}, {'q', "340282366920938463463374607431768211456", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(1, c.code) + " " + c.value);
        uint8_t buf[8];
        std::memset(buf, 0x55, sizeof(buf));
        om_obj_t v = int_of(c.value);
        // The helper yields the type of the exception raised, or null when the store went through.
        const om_obj_type_t *raised = objtest::raises([&] { om_binary_set_val_array(c.code, buf, 0, v); });
        if (c.fits) {
            EXPECT_EQ(raised, nullptr);
            EXPECT_EQ(repr_of(om_binary_get_val_array(c.code, buf, 0)), c.value);
        } else {
            EXPECT_EQ(raised, &om_type_OverflowError);
            EXPECT_EQ(buf[0], 0x55) << "a refused value must not be written";
        }
        uint8_t *p = buf;
        // The same value goes through the cursor form, which must accept and refuse alike. This
        // comes last because an accepted store overwrites the bytes checked above.
        EXPECT_EQ(objtest::raises([&] { om_binary_set_val('>', c.code, v, buf, &p); }) == nullptr, c.fits);
    }
    // Machine integers go through the same checks.
    uint8_t b[4] = {};
    EXPECT_EQ(objtest::raises([&] { om_binary_set_val_array_from_int('B', b, 0, 256); }), &om_type_OverflowError);
    EXPECT_EQ(objtest::raises([&] { om_binary_set_val_array_from_int('h', b, 0, -32769); }), &om_type_OverflowError);
    EXPECT_EQ(objtest::raises([&] { om_binary_set_val_array_from_int('I', b, 0, -1); }), &om_type_OverflowError);
    om_binary_set_val_array_from_int('h', b, 1, -2);
    // Index 1 of 'h' is bytes 2 and 3. The leading zeros also show that the refused 'h' and 'I'
    // stores at index 0 left nothing behind.
    EXPECT_EQ(hex_of(b, 4), "0000feff");
    // A float is no integer.
    EXPECT_EQ(objtest::raises([&] { om_binary_set_val_array('i', b, 0, om_obj_new_float(1.0f)); }),
              &om_type_TypeError);
}

TEST_F(Codec, SizesAlignmentAndOrders) {
    const struct {
        char code;
        size_t size;
    } sizes[] = {{'b', 1}, {'B', 1}, {OM_BYTEARRAY_TYPECODE, 1}, {'x', 1}, {'h', 2}, {'H', 2}, {'e', 2},
                 {'i', 4}, {'I', 4}, {'l', 4}, {'L', 4}, {'f', 4}, {'q', 8}, {'Q', 8}, {'d', 8}, {'z', 0}};
    for (const auto &c : sizes) {
        // 99 is no valid answer, so an alignment that was never filled in shows up.
        size_t align = 99;
        EXPECT_EQ(om_binary_get_size('@', c.code, &align), c.size) << c.code;
        // Native alignment equals the item size; the unknown code 'z' has size 0 but must still
        // report 1, not 0.
        EXPECT_EQ(align, c.size == 0 ? 1 : c.size) << c.code;
        EXPECT_EQ(om_binary_get_size('<', c.code, &align), c.size) << c.code;
        EXPECT_EQ(align, 1u) << c.code;
    }
    EXPECT_EQ(objtest::raises([] { om_binary_get_size('!', 'i', nullptr); }), &om_type_ValueError);
    // '@' aligns relative to the base, '<' packs.
    uint8_t buf[16] = {};
    // From offset 1 the 4-byte item moves up to offset 4 and ends at 8; the skipped bytes 1 to 3
    // keep their zeros.
    uint8_t *p = buf + 1;
    om_binary_set_val('@', 'i', om_obj_new_small_int(0x01020304), buf, &p);
    EXPECT_EQ(p, buf + 8);
    EXPECT_EQ(hex_of(buf, 8), "0000000004030201");
    p = buf + 1;
    om_binary_set_val('<', 'h', om_obj_new_small_int(0x0102), buf, &p);
    EXPECT_EQ(p, buf + 3);
    EXPECT_EQ(hex_of(buf, 3), "000201");
    // get_int / set_int sign extension and order.
    const uint8_t raw[] = {0xff, 0x7f, 0x80};
    // The arguments are size, signedness, big-endian flag and source. The same bytes ff 7f are
    // 0x7fff read low byte first, but 0xff7f, or -129, read high byte first. With three bytes the
    // sign is bit 23: 0x807fff - 0x1000000 = -0x7f8001.
    EXPECT_EQ(om_binary_get_int(2, true, false, raw), 0x7fff);
    EXPECT_EQ(om_binary_get_int(2, true, true, raw), -129);
    EXPECT_EQ(om_binary_get_int(3, true, false, raw), -0x7f8001);
    EXPECT_EQ(om_binary_get_int(3, false, false, raw), 0x807fff);
    uint8_t out[3];
    om_binary_set_int(3, true, out, 0x123456u);
    EXPECT_EQ(hex_of(out, 3), "123456");
}

// "f" keeps single precision; "d" holds the double of the single value and
// reads back rounded to single precision.
TEST_F(Codec, SingleAndDoublePrecision) {
    // Each value is exact in both widths, so the comparisons need no tolerance; the first is
    // 1234.5.
    const struct {
        float value;
        const char *f_bytes;   // struct.pack('<f', value).hex()
        const char *d_bytes;   // struct.pack('<d', value).hex()
    } cases[] = {
        {0x1.34ap+10f, "00509a44", "00000000004a9340"},
        {-0x1.4p-3f, "000020be", "000000000000c4bf"},
        {0x1p+100f, "00008071", "0000000000003046"},
        {INFINITY, "0000807f", "000000000000f07f"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        uint8_t buf[8];
        om_binary_set_val_array('d', buf, 0, om_obj_new_float(c.value));
        EXPECT_EQ(hex_of(buf, 8), c.d_bytes);
        EXPECT_EQ(om_obj_get_float(om_binary_get_val_array('d', buf, 0)), c.value);
        om_binary_set_val_array('f', buf, 0, om_obj_new_float(c.value));
        EXPECT_EQ(hex_of(buf, 4), c.f_bytes);
        EXPECT_EQ(om_obj_get_float(om_binary_get_val_array('f', buf, 0)), c.value);
    }
    // A double beyond single precision reads back as the nearest single
    // (0.1 as a double: struct.pack('<d', 0.1)), and one beyond its range
    // as infinity.
    const uint8_t tenth[] = {0x9a, 0x99, 0x99, 0x99, 0x99, 0x99, 0xb9, 0x3f};
    // The expected value passes through a float object too, so the test does not assume that such
    // an object keeps every bit of 0.1f.
    EXPECT_EQ(om_obj_get_float(om_binary_get_val_array('d', tenth, 0)), om_obj_float_value(om_obj_new_float(0.1f)));
    const uint8_t huge[] = {0, 0, 0, 0, 0, 0, 0xf0, 0x4f};   // 2^256
    EXPECT_EQ(om_obj_get_float(om_binary_get_val_array('d', huge, 0)), INFINITY);
}

// Half precision from single precision: Python's struct results for values
// without a rounding tie; ties round half up; magnitudes from 65520 become
// infinity rather than an error.
TEST_F(Codec, HalfPrecisionEncoding) {
    // Near the top, 0x1.ffdep+15 is 65519 and still rounds down to 65504 (0x7bff), while 65520
    // lies halfway to 65536 and carries into the infinity pattern. For 2049 the neighbours are
    // 2048 and 2050; rounding ties to even would give 0x6800 instead of 0x6801.
    const struct {
        float value;
        uint16_t half;
    } cases[] = {
        // struct.pack('<e', v) of the single-precision v
        {0x0.0p+0f, 0x0000}, {-0x0.0p+0f, 0x8000}, {0x1p+0f, 0x3c00}, {-0x1p+1f, 0xc000}, {0x1p-1f, 0x3800},
        {0x1.ffcp+15f, 0x7bff}, {0x1.ffdep+15f, 0x7bff}, {0x1p-14f, 0x0400}, {-0x1p-14f, 0x8400},
        {0x1p-24f, 0x0001}, {0x1.8p-25f, 0x0001}, {0x1p-26f, 0x0000}, {0x1p-30f, 0x0000},
        {0x1.921fap+1f, 0x4248}, {0x1.99999ap-4f, 0x2e66}, {0x1.555556p-2f, 0x3555}, {0x1.4f8b58p-17f, 0x00a8},
        {0x1.f75104p-15f, 0x03ef}, {-0x1.ad7f2ap-24f, 0x8002}, {0x1.006p+11f, 0x6802}, {0x1.003p+10f, 0x6401},
        {-0x1.998p-4f, 0xae66}, {0x1.4ccccp-15f, 0x029a}, {0x1.0624dep-10f, 0x1419}, {0x1.81cd6cp+13f, 0x7207},
        // ties: half up (2049 -> 2050, 2^-25 -> the smallest subnormal)
        {2049.0f, 0x6801}, {0x1p-25f, 0x0001}, {0x1.002p+0f, 0x3c01},
        // beyond the range: infinity with the sign
        {65520.0f, 0x7c00}, {-65520.0f, 0xfc00}, {1e6f, 0x7c00}, {0x1p+16f, 0x7c00},
        {INFINITY, 0x7c00}, {-INFINITY, 0xfc00}, {NAN, 0x7e00},
        // single-precision subnormals are a signed zero
        {-0x1p-140f, 0x8000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.value));
        EXPECT_EQ(om_binary_float_to_half(c.value), c.half);
        uint8_t buf[2];
        uint8_t *p = buf;
        om_binary_set_val('>', 'e', om_obj_new_float(c.value), buf, &p);
        // Stored with '>', the high byte comes first, so 1.0 gives 3c 00 and joins to 0x3c00.
        EXPECT_EQ((unsigned)(buf[0] << 8 | buf[1]), c.half);
    }
    // A NaN whose rounding would carry out of the mantissa stays a NaN of
    // the same sign.
    const uint32_t nan_bits[] = {0x7fffffffu, 0xffffffffu, 0x7f800001u};
    // With all mantissa bits set, rounding up would carry into the exponent and sign. In
    // 0x7f800001 only the lowest bit is set, so plain truncation would leave a zero mantissa,
    // which means infinity.
    for (uint32_t bits : nan_bits) {
        float f;
        std::memcpy(&f, &bits, sizeof(f));
        uint16_t h = om_binary_float_to_half(f);
        EXPECT_EQ(h & 0x7c00, 0x7c00) << std::hex << bits;
        EXPECT_NE(h & 0x3ff, 0) << std::hex << bits;
        EXPECT_EQ(h >> 15, bits >> 31) << std::hex << bits;
    }
}

TEST_F(Codec, HalfPrecisionDecodingIsExact) {
    // A subnormal half becomes a normal single: 0x0001 is 2^-24, whose exponent field is 127 - 24
    // = 103, giving 0x33800000.
    const struct {
        uint16_t half;
        uint32_t single;   // struct.unpack('<e') as single-precision bits
    } cases[] = {
        {0x0001, 0x33800000}, {0x03ff, 0x387fc000}, {0x0400, 0x38800000}, {0x8001, 0xb3800000},
        {0x7c00, 0x7f800000}, {0xfc00, 0xff800000}, {0x7e00, 0x7fc00000}, {0x3555, 0x3eaaa000},
        {0x7bff, 0x477fe000}, {0x0200, 0x38000000}, {0x8000, 0x80000000}, {0x0000, 0x00000000},
    };
    for (const auto &c : cases) {
        float f = om_binary_half_to_float(c.half);
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof(bits));
        // Bits are compared rather than floats because -0 equals +0 and a NaN equals nothing,
        // which would hide a lost sign or fail a correct NaN.
        EXPECT_EQ(bits, c.single) << std::hex << c.half;
    }
    // Every finite half survives a round trip through single precision.
    for (uint32_t h = 0; h < 0x10000; ++h) {
        // An exponent field of all ones marks infinities and NaNs, which are left out here.
        if ((h & 0x7c00) == 0x7c00) {
            continue;
        }
        // An assertion ends the test at the first mismatch instead of reporting up to 63488 of
        // them.
        ASSERT_EQ(om_binary_float_to_half(om_binary_half_to_float((uint16_t)h)), h) << std::hex << h;
    }
}

}   // namespace
