// The int type against tables computed by the build machine's Python:
// every binary operator through om_binary_op (so the small-integer fast
// paths and the int type's slot both take part), the unary operators,
// integer text in all bases, the byte conversions, formatted printing and
// truncation of floats. Every int result must also be canonical: small
// exactly when its value fits a small integer.
#include <cstdio>

#include "int_test_support.h"
// after the record types it fills
#include "int_cases.generated.h"
#include "py/objstr.h"
#include "py/omprint.h"

using inttest::N;
using inttest::outcome;

namespace {

class IntOracle : public inttest::IntTest {};

TEST_F(IntOracle, BinaryOperators) {
    for (const int_op_case &c : int_op_cases) {
        SCOPED_TRACE(testing::Message() << c.a << " op " << (int)c.op << " " << c.b);
        EXPECT_EQ(outcome([&] { return om_binary_op(c.op, N(c.a), N(c.b)); }), c.expect);
    }
}

TEST_F(IntOracle, UnaryOperators) {
    for (const int_unary_case &c : int_unary_cases) {
        SCOPED_TRACE(testing::Message() << "op " << (int)c.op << " " << c.a);
        EXPECT_EQ(outcome([&] { return om_unary_op(c.op, N(c.a)); }), c.expect);
    }
}

TEST_F(IntOracle, TextInEveryBase) {
    for (const int_text_case &c : int_text_cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.text << "' base " << c.base);
        EXPECT_EQ(outcome([&] { return om_parse_num_integer(c.text, std::strlen(c.text), c.base, nullptr); }),
                  c.expect);
    }
}

std::string hex_of(om_obj_t bytes) {
    size_t len;
    const char *data = om_obj_str_get_data(bytes, &len);
    std::string out;
    for (size_t i = 0; i < len; ++i) {
        char two[3];
        std::snprintf(two, sizeof(two), "%02x", (unsigned char)data[i]);
        out += two;
    }
    return out;
}

// v.to_bytes(length, byteorder, signed=...) through the method lookup and call.
om_obj_t call_to_bytes(om_obj_t v, int length, bool little, bool is_signed) {
    om_obj_t m = om_load_attr(v, OM_QSTR_to_bytes);
    om_obj_t args[4] = {om_obj_new_small_int(length), om_obj_new_qstr(little ? OM_QSTR_little : OM_QSTR_big),
                        om_obj_new_qstr(OM_QSTR_signed), om_obj_new_bool(is_signed)};
    return om_call_function_n_kw(m, 2, 1, args);
}

// Hex of the bytes of c's call, or "!Error" for what it raised. Its own
// frame, so that no loop state lives across the jump.
std::string to_bytes_outcome(const int_to_bytes_case *c) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        om_obj_t r = call_to_bytes(N(c->value), c->length, c->little, c->is_signed);
        nlr_pop();
        return hex_of(r);
    }
    return std::string("!") + qstr_str(om_obj_get_type(nlr.ret_val)->name);
}

TEST_F(IntOracle, ToBytes) {
    for (const int_to_bytes_case &c : int_to_bytes_cases) {
        SCOPED_TRACE(testing::Message() << c.value << " length " << c.length << (c.little ? " little" : " big")
                                        << (c.is_signed ? " signed" : ""));
        EXPECT_EQ(to_bytes_outcome(&c), c.expect);
    }
}

std::vector<uint8_t> bytes_of_hex(const char *hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
        unsigned int b;
        std::sscanf(hex + i, "%2x", &b);
        out.push_back((uint8_t)b);
    }
    return out;
}

TEST_F(IntOracle, FromBytes) {
    for (const int_from_bytes_case &c : int_from_bytes_cases) {
        SCOPED_TRACE(testing::Message() << c.hex << (c.little ? " little" : " big"));
        std::vector<uint8_t> data = bytes_of_hex(c.hex);
        om_obj_t bytes = om_obj_new_bytes(data.data(), data.size());
        EXPECT_EQ(outcome([&] {
                      om_obj_t m = om_load_attr(om_obj_new_small_int(0), OM_QSTR_from_bytes);
                      return om_call_function_2(m, bytes, om_obj_new_qstr(c.little ? OM_QSTR_little : OM_QSTR_big));
                  }),
                  c.expect);
        EXPECT_EQ(outcome([&] { return om_obj_int_from_bytes_impl(!c.little, data.size(), data.data()); }), c.expect);
    }
}

TEST_F(IntOracle, FormattedPrinting) {
    for (const int_format_case &c : int_format_cases) {
        SCOPED_TRACE(testing::Message() << c.value << " base " << c.base << " comma '" << (c.comma ? c.comma : ' ')
                                        << "'");
        objtest::capture_t cap;
        unsigned int flags = (c.prefix ? PF_FLAG_SHOW_PREFIX | PF_FLAG_SHOW_OCTAL_LETTER : 0) |
                             ((unsigned int)(unsigned char)c.comma << PF_FLAG_SEP_POS);
        int n = om_print_om_int(&cap.print, N(c.value), (unsigned int)c.base, c.upper ? 'A' : 'a', flags, ' ', 0, 0);
        EXPECT_EQ(cap.text, c.expect);
        EXPECT_EQ((size_t)n, cap.text.size());
    }
}

TEST_F(IntOracle, TruncatedFloats) {
    for (const int_float_case &c : int_float_cases) {
        om_float_t f;
        std::memcpy(&f, &c.bits, sizeof(f));
        SCOPED_TRACE(testing::Message() << f);
        EXPECT_EQ(outcome([&] { return om_obj_new_int_from_float(f); }), c.expect);
        // int(x) of the float object takes the same path
        EXPECT_EQ(outcome([&] {
                      om_obj_t arg = om_obj_new_float(f);
                      return om_call_function_1(om_obj_from_ptr(&om_type_int), arg);
                  }),
                  c.expect);
    }
}

}   // namespace
