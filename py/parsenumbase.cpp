// Integer text to int. Digits accumulate in a machine word while the value
// fits a small integer; the first digit that would leave the small range
// hands the whole digit run (from after the prefix) to the big-integer
// parser, so small literals never touch the heap.
#include "py/parsenumbase.h"

#include "py/lexer.h"
#include "py/misc.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/runtime.h"

size_t om_parse_num_base(const char *str, size_t len, int *base) {
    int requested = *base;
    if (len >= 2 && str[0] == '0') {
        char c = (char)(str[1] | 0x20);   // lower case for letters
        int prefixed = c == 'x' ? 16 : c == 'o' ? 8 : c == 'b' ? 2 : 0;
        if (prefixed != 0 && (requested == 0 || requested == prefixed)) {
            *base = prefixed;
            return 2;
        }
        if (requested == 0) {
            *base = 1;   // leading zeros: only more zeros may follow
            return 0;
        }
    }
    if (requested == 0) {
        *base = 10;
    }
    return 0;
}

// The value of c as a digit of base, or -1 when it is not one.
static int digit_value(char c, int base) {
    int d;
    if (c >= '0' && c <= '9') {
        d = c - '0';
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
        d = (c | 0x20) - 'a' + 10;
    } else {
        return -1;
    }
    return d < base ? d : -1;
}

// The big integer of the digit run at *p (digits of base and underscores,
// up to end), with *p moved past it. The underscores are dropped into a
// temporary copy first, because the big-integer reader stops at them.
static om_obj_t parse_big_run(const char **p, const char *end, bool neg, int base) {
    const char *run = *p;
    size_t n_digits = 0;
    const char *q = run;
    for (; q < end && (*q == '_' || digit_value(*q, base) >= 0); ++q) {
        n_digits += *q != '_';
    }
    *p = q;
    size_t run_len = (size_t)(q - run);
    if (n_digits == run_len) {
        const char *s = run;
        return om_obj_new_int_from_str_len(&s, run_len, neg, (unsigned int)base);
    }
    char *digits = static_cast<char *>(m_malloc(n_digits));
    size_t k = 0;
    for (const char *c = run; c < q; ++c) {
        if (*c != '_') {
            digits[k++] = *c;
        }
    }
    const char *s = digits;
    om_obj_t result = om_obj_new_int_from_str_len(&s, n_digits, neg, (unsigned int)base);
    m_free(digits);
    return result;
}

// ValueError for text that is no integer of base (base 1 is reported as the
// base 0 it came from). For a source literal (lex non-null) it is a
// SyntaxError at the lexer's file and token line instead.
[[noreturn]] static void raise_bad_text(int base, om_lexer_t *lex) {
    om_obj_t exc = om_obj_new_exception_msg_varg(lex != nullptr ? &om_type_SyntaxError : &om_type_ValueError,
                                                 OM_ERROR_TEXT("invalid syntax for integer with base %d"),
                                                 base == 1 ? 0 : base);
    if (lex != nullptr) {
        om_obj_exception_add_traceback(exc, lex->source_name, lex->tok_line, OM_QSTRnull);
    }
    om_raise_obj(exc);
}

om_obj_t om_parse_num_integer(const char *str, size_t len, int base, om_lexer_t *lex) {
    if (base != 0 && (base < 2 || base > 36)) {
        om_raise_msg_varg(&om_type_ValueError, OM_ERROR_TEXT("%q must be 0 or 2-36"), (qstr)OM_QSTR_base);
    }
    const char *p = str;
    const char *end = str + len;
    while (p < end && unichar_isspace((unsigned char)*p)) {
        ++p;
    }
    bool neg = false;
    if (p < end && (*p == '+' || *p == '-')) {
        neg = *p == '-';
        ++p;
    }
    p += om_parse_num_base(p, (size_t)(end - p), &base);

    const char *digits_start = p;
    om_obj_t result = OM_OBJ_NULL;
    om_int_t value = 0;   // magnitude; the sign is applied at the end
    bool any_digit = false;
    for (; p < end; ++p) {
        if (*p == '_') {
            continue;
        }
        int d = digit_value(*p, base);
        if (d < 0) {
            break;
        }
        any_digit = true;
        // value * base + d must stay within the small range (magnitude of
        // -2^30 included, so that the most negative small int stays small)
        long long next = (long long)value * base + d;
        if (next > (long long)OM_SMALL_INT_MAX + (neg ? 1 : 0)) {
            p = digits_start;
            result = parse_big_run(&p, end, neg, base);
            break;
        }
        value = (om_int_t)next;
    }
    if (!any_digit) {
        raise_bad_text(base, lex);
    }
    while (p < end && unichar_isspace((unsigned char)*p)) {
        ++p;
    }
    if (p != end) {
        raise_bad_text(base, lex);
    }
    if (result != OM_OBJ_NULL) {
        return result;
    }
    return om_obj_new_small_int(neg ? -value : value);
}
