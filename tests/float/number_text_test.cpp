// Number text and the float() constructor: signs, white space, nan and the
// infinities, the imaginary suffix, the two-part complex form, the texts
// that are refused, and float(repr(x)) == x across every exponent.
#include <cmath>
#include <limits>

#include "num_test_support.h"
#include "py/lexer.h"

namespace {

using numtest::raised_by;
using numtest::S;
using numtest::same_complex;
using numtest::same_float;

// Checks how number text becomes float and complex objects, first by calling the decimal parser
// directly and then through the float constructor. Accepted texts are compared by object word or
// by the bits of both parts, so signs of zero matter while NaNs count as equal. Refused texts are
// compared by the exception line, which depends on whether a lexer was passed to the parser. The
// closing test sends printed floats back through the constructor, so it relies on printing and
// parsing agreeing.
class NumberText : public numtest::NumTest {};

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// Passing no lexer makes a bad text a ValueError. allow_imag admits the j suffix; force_complex
// also admits the two-part form and turns a real text into a complex, so "3" becomes 3+0j.
om_obj_t parse(const std::string &text, bool allow_imag, bool force_complex) {
    return om_parse_num_decimal(text.data(), text.size(), allow_imag, force_complex, nullptr);
}

TEST_F(NumberText, FloatTexts) {
    // Out-of-range texts are not errors: 1e39 becomes infinity, and 1e-50 becomes a zero that
    // keeps the sign of the text.
    struct {
        const char *text;
        float expect;
    } cases[] = {
        {"1_000.5", 1000.5f},    {" -Infinity ", -kInf}, {"inf", kInf},          {"+INF", kInf},
        {"iNfInItY", kInf},      {"nan", kNan},          {"-NaN", kNan},         {"\t\n 12 \r\n", 12.0f},
        {"-0", -0.0f},           {"+.5", 0.5f},          {"5.", 5.0f},           {"1e39", kInf},
        {"1e-50", 0.0f},         {"-1e-50", -0.0f},      {"1.5E+3", 1500.0f},    {"0.1", 0.1f},
        {"3.4028235e38", 3.4028235e38f},                 {"1e-45", 1e-45f},
    };
    for (const auto &c : cases) {
        om_obj_t r = OM_OBJ_NULL;
        // An empty string means nothing was raised. The assertion leaves the test otherwise,
        // because r would still be OM_OBJ_NULL and must not be printed.
        ASSERT_EQ(raised_by([&] { return parse(c.text, false, false); }, &r), "") << c.text;
        EXPECT_TRUE(same_float(r, c.expect)) << "'" << c.text << "' gave " << numtest::repr_of(r);
    }
}

TEST_F(NumberText, RefusedTexts) {
    // Unfinished exponents, partial words such as "infinit" and trailing characters are refused
    // whole instead of being read up to the fault. The last literal is written in two pieces so
    // that the digit 1 does not become part of the hex escape.
    const char *cases[] = {"",    " ",     "1e",    "1e+",  "-",    "+-1",  "--1",   ".",    "e5",   "1 2",
                           "1.5x", "infinit", "infx", "na",   "nanx", "1j",   "j",     "0x10", "1,5",  "1e5.5",
                           "in f", "\x01" "1"};
    for (const char *text : cases) {
        EXPECT_EQ(raised_by([&] { return parse(text, false, false); }), "ValueError: invalid syntax for number")
            << "'" << text << "'";
    }
    // The length bounds the text: what follows is not read.
    const char text[] = "12x";
    om_obj_t r = OM_OBJ_NULL;
    ASSERT_EQ(raised_by([&] { return om_parse_num_decimal(text, 2, false, false, nullptr); }, &r), "");
    EXPECT_TRUE(same_float(r, 12.0f));
}

// A bad source literal is a SyntaxError carrying the lexer's file and the
// line of its token.
TEST_F(NumberText, LiteralErrorsNameTheSourceLine) {
    static const char source[] = "1e\n";
    // The length leaves out the terminating NUL, so the lexer gets the three characters 1, e and
    // newline.
    om_lexer_t *lex = om_lexer_new_from_str_len(OM_QSTR___main__, source, sizeof(source) - 1, 0);
    lex->tok_line = 7;   // as if the literal stood on line 7
    nlr_buf_t nlr;
    // nlr_push returns 0 on the first pass and nonzero once an exception jumps back here. The
    // normal path has to pop the buffer itself, as it does before reporting the missing error.
    if (nlr_push(&nlr) == 0) {
        om_parse_num_decimal("1e", 2, true, false, lex);
        nlr_pop();
        ADD_FAILURE() << "no error";
    } else {
        EXPECT_EQ(objtest::print_to_string(nlr.ret_val, PRINT_EXC), "SyntaxError: invalid syntax for number");
        size_t n = 0, *tb = nullptr;
        om_obj_exception_get_traceback(nlr.ret_val, &n, &tb);
        ASSERT_EQ(n, 3u);   // file, line, block
        // The first entry is the source name the lexer was created with, and the second is the
        // token line set above, not a line counted from the text.
        EXPECT_EQ(tb[0], (size_t)OM_QSTR___main__);
        EXPECT_EQ(tb[1], 7u);
    }
    om_lexer_free(lex);
}

TEST_F(NumberText, Imaginary) {
    // A suffix without digits stands for one, so "j" is 1j and "1+j" is 1+1j. The force column
    // matters for two-part and real texts; a purely imaginary text gives a complex either way.
    struct {
        const char *text;
        bool force;
        float re, im;
    } cases[] = {
        {"2j", false, 0.0f, 2.0f},        {"2J", false, 0.0f, 2.0f},       {"j", false, 0.0f, 1.0f},
        {"-j", false, 0.0f, -1.0f},       {" 1.5e3j ", false, 0.0f, 1500.0f}, {"infj", false, 0.0f, kInf},
        {"-nanj", false, 0.0f, kNan},     {"1+2j", true, 1.0f, 2.0f},      {"1-2j", true, 1.0f, -2.0f},
        {" -1.5+0.5j ", true, -1.5f, 0.5f}, {"3", true, 3.0f, 0.0f},        {"1+j", true, 1.0f, 1.0f},
        {"2j", true, 0.0f, 2.0f},         {"-inf-infj", true, -kInf, -kInf}, {"1e3-1e-3J", true, 1000.0f, -0.001f},
        {"0.1+0.2j", true, 0.1f, 0.2f},   // parts keep full precision
    };
    for (const auto &c : cases) {
        om_obj_t r = OM_OBJ_NULL;
        ASSERT_EQ(raised_by([&] { return parse(c.text, true, c.force); }, &r), "") << c.text;
        EXPECT_TRUE(same_complex(r, c.re, c.im)) << "'" << c.text << "' gave " << numtest::repr_of(r);
    }
    // A real text stays a float when imaginary numbers are only allowed.
    EXPECT_TRUE(same_float(parse("2.5", true, false), 2.5f));
    // White space is accepted around the whole text but not beside the inner sign, the real part
    // must come first, and parentheses are refused, so the repr of a two-part complex cannot be
    // parsed as it stands.
    const char *refused[] = {"1+2", "2j+1", "1 +2j", "1+ 2j", "1+2jj", "1++2j", "jj", "1+2j3", "(1+2j)", "1+2j+3j", "+"};
    for (const char *text : refused) {
        EXPECT_EQ(raised_by([&] { return parse(text, true, true); }), "ValueError: invalid syntax for number")
            << "'" << text << "'";
    }
    // Without force_complex the two-part form is refused.
    EXPECT_NE(raised_by([] { return parse("1+2j", true, false); }), "");
}

TEST_F(NumberText, FloatConstructor) {
    // With a count of 0 the argument pointer is not needed, and the result is +0.0.
    om_obj_t r = numtest::call_type(&om_type_float, 0, nullptr);
    EXPECT_TRUE(same_float(r, 0.0f));
    // Strings, bytes, small ints, True and larger ints are all accepted. 1 << 40 is a power of
    // two, so 1099511627776 is exact as a float.
    struct {
        om_obj_t (*arg)();
        float expect;
    } cases[] = {
        {[] { return S(" -Infinity "); }, -kInf},
        {[] { return S("1_000.5"); }, 1000.5f},
        {[] { return om_obj_new_str("2.5e1  ", 7); }, 25.0f},
        {[] { return om_obj_new_bytes((const uint8_t *)"-3.25", 5); }, -3.25f},
        {[] { return om_obj_new_small_int(-7); }, -7.0f},
        {[] { return om_const_true; }, 1.0f},
        {[] { return om_obj_new_int_from_ll(1LL << 40); }, 1099511627776.0f},
    };
    for (const auto &c : cases) {
        om_obj_t arg = c.arg();
        r = numtest::call_type(&om_type_float, 1, &arg);
        EXPECT_TRUE(same_float(r, c.expect)) << numtest::repr_of(arg) << " gave " << numtest::repr_of(r);
    }
    om_obj_t x = om_obj_new_float(1.5f);
    EXPECT_EQ(numtest::call_type(&om_type_float, 1, &x), x);
    EXPECT_EQ(raised_by([] {
                  om_obj_t a = S("1e");
                  return numtest::call_type(&om_type_float, 1, &a);
              }),
              "ValueError: invalid syntax for number");
    EXPECT_EQ(raised_by([] {
                  om_obj_t a = om_const_none;
                  return numtest::call_type(&om_type_float, 1, &a);
              }),
              "TypeError: can't convert NoneType to float");
    // A complex argument is refused outright instead of losing its imaginary part.
    EXPECT_EQ(raised_by([] {
                  om_obj_t a = numtest::C(1.0f, 2.0f);
                  return numtest::call_type(&om_type_float, 1, &a);
              }),
              "TypeError: can't convert complex to float");
    EXPECT_NE(raised_by([] {
                  om_obj_t a[2] = {S("1"), S("2")};
                  return numtest::call_type(&om_type_float, 2, a);
              }).find("TypeError"),
              std::string::npos);
    EXPECT_NE(raised_by([] {
                  om_obj_t a[2] = {om_obj_new_qstr(OM_QSTR_real), S("2")};
                  // The counts say no positional arguments and one keyword pair, so the array
                  // holds the name followed by its value.
                  return om_call_function_n_kw(om_obj_from_ptr(&om_type_float), 0, 1, a);
              }).find("TypeError"),
              std::string::npos);
}

// float(repr(x)) gives back the same word for every exponent (subnormals
// included) with random mantissas of both signs, through the print slot and
// the constructor as a program would use them.
TEST_F(NumberText, ReprReadsBack) {
    floattest::rng_t rng{2024};
    // Exponent fields 0 to 254 cover zero, subnormals and the finite range; 255, for infinities
    // and NaN, is left to the loop at the end. With 40 mantissas per exponent this makes 10200
    // round trips.
    for (uint32_t exp = 0; exp < 255; ++exp) {
        for (int k = 0; k < 40; ++k) {
            // The mask keeps the random sign and the 23 mantissa bits, and the wanted exponent
            // fills the gap. For exp 127 the field is 0x3f800000, giving magnitudes from 1 to just
            // under 2.
            uint32_t b = (rng.next() & 0x807fffffu) | (exp << 23);
            om_obj_t x = om_obj_new_float(floattest::from_bits(b));
            std::string text = numtest::repr_of(x);
            om_obj_t arg = om_obj_new_str(text.data(), text.size());
            om_obj_t back = numtest::call_type(&om_type_float, 1, &arg);
            // Words are compared, not float values, so a lost sign on zero or a difference in the
            // last stored mantissa bit fails.
            ASSERT_EQ(back, x) << std::hexfloat << om_obj_float_value(x) << " printed " << text;
        }
    }
    // These go straight to the parser, so the printed forms of the infinities, NaN and both zeros
    // must also be valid number text there.
    for (float v : {kInf, -kInf, kNan, 0.0f, -0.0f}) {
        om_obj_t x = om_obj_new_float(v);
        std::string text = numtest::repr_of(x);
        ASSERT_EQ(parse(text, false, false), x) << text;
    }
}

}   // namespace
