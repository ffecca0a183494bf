// Decimal text to float: the digits of the number accumulate into a 32-bit
// integer mantissa and a decimal exponent, and one correctly rounded scaling
// gives the value, so a text reads the same on every machine. Above it, the
// number text of float(), complex() and literals: signs, nan and inf, the
// imaginary suffix and the two-part complex form.
#include <cmath>
#include <cstdint>

#include "py/formatfloat.h"
#include "py/lexer.h"
#include "py/misc.h"
#include "py/objexcept.h"
#include "py/objfloat.h"
#include "py/runtime.h"

namespace {

// Largest mantissa that still takes a digit: 429496727 * 10 + 9 < 2^32.
constexpr uint32_t MANT_LIMIT = 429496727u;
// Largest exponent that still takes a digit: 107374180 * 10 + 9 < 2^30.
constexpr int32_t EXP_LIMIT = 107374180;
// Decimal exponents beyond this range saturate (the scaling needs only
// about +-90); keeping the sum inside it leaves no room for overflow.
constexpr int64_t EXP_CLAMP = 100000;

struct mantissa_t {
    uint32_t mant;
    int64_t exp;   // decimal exponent from digits not taken, fraction digits taken

    // One digit at the current end of the text: taken into the mantissa
    // while there is room; otherwise an integer digit only scales the value
    // and a fraction digit is dropped.
    void take(uint32_t digit, bool in_fraction) {
        if (mant <= MANT_LIMIT) {
            mant = mant * 10 + digit;
            exp -= in_fraction ? 1 : 0;
        } else if (!in_fraction) {
            exp += 1;
        }
    }
};

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

}   // namespace

// Zeros are held back until a non-zero digit follows, so trailing zeros
// never use up the mantissa: pending integer zeros end up in the exponent,
// pending fraction zeros are dropped.
const char *om_parse_float_internal(const char *str, size_t len, om_float_t *result) {
    const char *p = str;
    const char *end = str + len;
    mantissa_t m{0, 0};
    size_t zeros_int = 0, zeros_frac = 0;
    bool in_fraction = false, any_digit = false;
    for (; p < end; ++p) {
        char c = *p;
        if (c == '_') {
            continue;
        }
        if (c == '.' && !in_fraction) {
            in_fraction = true;
            continue;
        }
        if (!is_digit(c)) {
            break;
        }
        any_digit = true;
        if (c == '0') {
            ++(in_fraction ? zeros_frac : zeros_int);
            continue;
        }
        for (; zeros_int > 0; --zeros_int) {
            m.take(0, false);
        }
        for (; zeros_frac > 0; --zeros_frac) {
            m.take(0, true);
        }
        m.take((uint32_t)(c - '0'), in_fraction);
    }
    if (!any_digit) {
        return nullptr;
    }
    m.exp += (int64_t)zeros_int;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negative = false;
        if (p < end && (*p == '+' || *p == '-')) {
            negative = *p == '-';
            ++p;
        }
        int32_t exp = 0;
        bool exp_digit = false;
        for (; p < end && (is_digit(*p) || *p == '_'); ++p) {
            if (*p == '_') {
                continue;
            }
            exp_digit = true;
            if (exp <= EXP_LIMIT) {
                exp = exp * 10 + (*p - '0');
            }
        }
        if (!exp_digit) {
            return nullptr;
        }
        m.exp += negative ? -(int64_t)exp : (int64_t)exp;
    }
    int64_t total = m.exp < -EXP_CLAMP ? -EXP_CLAMP : m.exp > EXP_CLAMP ? EXP_CLAMP : m.exp;
    *result = om_decimal_to_float(m.mant, (int)total);
    return p;
}

// ---- Number text ------------------------------------------------------------------

namespace {

// Case-insensitive match of the lower-case word at p (before end).
bool match_word(const char *p, const char *end, const char *word) {
    for (; *word != '\0'; ++p, ++word) {
        if (p == end || (*p | 0x20) != *word) {
            return false;
        }
    }
    return true;
}

const char *skip_space(const char *p, const char *end) {
    while (p < end && unichar_isspace((unichar)(uint8_t)*p)) {
        ++p;
    }
    return p;
}

// One signed real or imaginary number at *p: sign, then nan, inf,
// infinity or a decimal number, then a "j" when allow_imag (a "j" alone is
// 1j). Advances *p past it; false when there is no number there.
bool parse_signed_part(const char **p, const char *end, bool allow_imag, om_float_t *value, bool *imag) {
    const char *s = *p;
    bool negative = false;
    if (s < end && (*s == '+' || *s == '-')) {
        negative = *s == '-';
        ++s;
    }
    om_float_t v;
    if (match_word(s, end, "nan")) {
        v = NAN;
        s += 3;
    } else if (match_word(s, end, "inf")) {
        v = INFINITY;
        s += match_word(s, end, "infinity") ? 8 : 3;
    } else {
        const char *after = om_parse_float_internal(s, (size_t)(end - s), &v);
        if (after == nullptr) {
            if (!(allow_imag && s < end && (*s | 0x20) == 'j')) {
                return false;
            }
            v = 1.0f;   // the digits of a bare "j" are an implied 1
        } else {
            s = after;
        }
    }
    *imag = allow_imag && s < end && (*s | 0x20) == 'j';
    if (*imag) {
        ++s;
    }
    *value = negative ? -v : v;
    *p = s;
    return true;
}

}   // namespace

// ValueError for malformed text; for a source literal (lex non-null) a
// SyntaxError at the lexer's file and token line instead.
[[noreturn]] static void raise_bad_number(om_lexer_t *lex) {
    om_obj_t exc = om_obj_new_exception_msg(lex != nullptr ? &om_type_SyntaxError : &om_type_ValueError,
                                            OM_ERROR_TEXT("invalid syntax for number"));
    if (lex != nullptr) {
        om_obj_exception_add_traceback(exc, lex->source_name, lex->tok_line, OM_QSTRnull);
    }
    om_raise_obj(exc);
}

om_obj_t om_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex, om_lexer_t *lex) {
    const char *end = str + len;
    const char *p = skip_space(str, end);
    bool with_imag = allow_imag || force_complex;
    om_float_t real = 0.0f, imag = 0.0f, v;
    bool is_imag;
    if (!parse_signed_part(&p, end, with_imag, &v, &is_imag)) {
        goto invalid;
    }
    (is_imag ? imag : real) = v;
    if (force_complex && !is_imag && p < end && (*p == '+' || *p == '-')) {
        // the imaginary half of 1+2j
        if (!parse_signed_part(&p, end, true, &v, &is_imag) || !is_imag) {
            goto invalid;
        }
        imag = v;
    }
    p = skip_space(p, end);
    if (p != end) {
        goto invalid;
    }
    if (force_complex || is_imag) {
        return om_obj_new_complex(real, imag);
    }
    return om_obj_new_float(real);

invalid:
    raise_bad_number(lex);
}
