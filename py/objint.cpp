// The int type: construction from machine integers, extraction back,
// hashing, decimal printing and the unary operations that need no digit
// arithmetic.
//
// Present so far: everything above, and the text of an integer in bases 2
// to 16 with prefix and grouping. Still to come with the integer
// arithmetic: the binary operations, parsing from text, the byte
// conversions, the constructor, and the methods table (bit_length,
// from_bytes, to_bytes); inversion of a big integer needs digit addition and
// is declined until then.
#include "py/objint.h"

#include <cstring>

#include "py/misc.h"
#include "py/objexcept.h"
#include "py/runtime.h"

static om_obj_int_t *new_big(void) {
    om_obj_int_t *o = om_obj_malloc(om_obj_int_t, &om_type_int);
    mpz_init_zero(&o->mpz);
    return o;
}

om_obj_t om_obj_new_int_from_ll(long long v) {
    if (v >= OM_SMALL_INT_MIN && v <= OM_SMALL_INT_MAX) {
        return om_obj_new_small_int((om_int_t)v);
    }
    om_obj_int_t *o = new_big();
    mpz_set_from_ll(&o->mpz, v, true);
    return om_obj_from_ptr(o);
}

om_obj_t om_obj_new_int_from_ull(unsigned long long v) {
    if (v <= (unsigned long long)OM_SMALL_INT_MAX) {
        return om_obj_new_small_int((om_int_t)v);
    }
    om_obj_int_t *o = new_big();
    mpz_set_from_ll(&o->mpz, (long long)v, false);
    return om_obj_from_ptr(o);
}

om_obj_t om_obj_new_int(om_int_t v) {
    if (om_small_int_fits(v)) {
        return om_obj_new_small_int(v);
    }
    return om_obj_new_int_from_ll(v);
}

om_obj_t om_obj_new_int_from_uint(om_uint_t v) {
    if (om_small_int_fits_unsigned(v)) {
        return om_obj_new_small_int((om_int_t)v);
    }
    return om_obj_new_int_from_ull(v);
}

om_int_t om_obj_int_get_checked(om_obj_t o) {
    if (om_obj_is_small_int(o)) {
        return om_obj_small_int_value(o);
    }
    om_int_t v;
    if (!mpz_as_int_checked(&om_obj_to_ptr<om_obj_int_t>(o)->mpz, &v)) {
        om_raise_msg(&om_type_OverflowError, OM_ERROR_TEXT("overflow converting long int to machine word"));
    }
    return v;
}

om_int_t om_obj_int_get_truncated(om_obj_t o) {
    if (om_obj_is_small_int(o)) {
        return om_obj_small_int_value(o);
    }
    return (om_int_t)mpz_as_uint_truncated(&om_obj_to_ptr<om_obj_int_t>(o)->mpz);
}

om_float_t om_obj_int_as_float_impl(om_obj_t o) {
    if (om_obj_is_small_int(o)) {
        return (om_float_t)om_obj_small_int_value(o);
    }
    return mpz_as_float(&om_obj_to_ptr<om_obj_int_t>(o)->mpz);
}

om_int_t om_obj_int_hash(om_obj_t o) {
    if (om_obj_is_small_int(o)) {
        return om_obj_small_int_value(o);
    }
    return om_hash_to_small_int_value((om_uint_t)mpz_hash(&om_obj_to_ptr<om_obj_int_t>(o)->mpz));
}

// ---- Integer text ---------------------------------------------------------------

// floor(log2(base)) for bases 1..16.
static const uint8_t log_base2_floor[] = {0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4};

size_t om_int_format_size(size_t num_bits, int base, const char *prefix, char comma) {
    OM_ASSERT(base >= 2 && base <= 16);
    size_t num_digits = num_bits / log_base2_floor[base - 1];
    size_t num_commas = comma ? num_digits / (base == 10 ? 3 : 4) : 0;
    size_t prefix_len = prefix ? std::strlen(prefix) : 0;
    return num_digits + num_commas + prefix_len + 3;   // sign, terminator, slack
}

// Writes text backwards from end (exclusive), never below start: the digits
// of the magnitude produced by next_digit (which returns false once the
// magnitude is zero, after at least one digit), grouped, then the prefix and
// the sign. Returns the start of the text.
template <typename NextDigit>
static char *int_text_backwards(char *start, char *end, NextDigit next_digit, int base, const char *prefix,
                                char base_char, char comma, bool neg) {
    char *p = end;
    int group = base == 10 ? 3 : 4;
    int in_group = 0;
    bool more;
    do {
        unsigned int d;
        more = next_digit(&d);
        if (comma && in_group == group) {
            OM_ASSERT(p > start);
            *--p = comma;
            in_group = 0;
        }
        OM_ASSERT(p > start);
        *--p = (char)(d < 10 ? '0' + d : base_char + d - 10);
        ++in_group;
    } while (more);
    if (prefix != nullptr) {
        for (size_t n = std::strlen(prefix); n > 0; --n) {
            OM_ASSERT(p > start);
            *--p = prefix[n - 1];
        }
    }
    if (neg) {
        OM_ASSERT(p > start);
        *--p = '-';
    }
    return p;
}

char *om_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, om_obj_t self_in, int base,
                           const char *prefix, char base_char, char comma) {
    bool small = om_obj_is_small_int(self_in);
    const mpz_t *z = small ? nullptr : &om_obj_to_ptr<om_obj_int_t>(self_in)->mpz;
    size_t num_bits = small ? 32 : z->len * MPZ_DIG_SIZE;
    size_t needed = om_int_format_size(num_bits, base, prefix, comma);
    if (needed > *buf_size) {
        *buf = static_cast<char *>(m_malloc_without_collect(needed));
        *buf_size = needed;
    }
    char *end = *buf + *buf_size - 1;
    *end = '\0';
    char *text;
    if (small) {
        om_int_t v = om_obj_small_int_value(self_in);
        om_uint_t mag = v < 0 ? 0u - (om_uint_t)v : (om_uint_t)v;
        auto next = [&](unsigned int *d) {
            *d = mag % (om_uint_t)base;
            mag /= (om_uint_t)base;
            return mag != 0;
        };
        text = int_text_backwards(*buf, end, next, base, prefix, base_char, comma, v < 0);
    } else {
        // One division pass over a copy of the digits per output digit.
        size_t len = z->len;
        mpz_dig_t *dig = static_cast<mpz_dig_t *>(m_malloc_without_collect(len * sizeof(mpz_dig_t) + 1));
        std::memcpy(dig, z->dig, len * sizeof(mpz_dig_t));
        auto next = [&](unsigned int *d) {
            om_uint_t rem = 0;
            for (size_t i = len; i > 0; --i) {
                om_uint_t cur = (rem << MPZ_DIG_SIZE) | dig[i - 1];
                dig[i - 1] = (mpz_dig_t)(cur / (om_uint_t)base);
                rem = cur % (om_uint_t)base;
            }
            while (len != 0 && dig[len - 1] == 0) {
                --len;
            }
            *d = rem;
            return len != 0;
        };
        text = int_text_backwards(*buf, end, next, base, prefix, base_char, comma, z->neg);
        m_free(dig);
    }
    *fmt_size = (size_t)(end - text);
    return text;
}

// Decimal text of any int, through the integer formatter.
void om_obj_int_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    (void)kind;
    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size;
    char *text = om_obj_int_formatted(&buf, &buf_size, &fmt_size, self, 10, nullptr, 'a', 0);
    print->print_strn(print->data, text, fmt_size);
    if (buf != stack_buf) {
        m_free(buf);
    }
}

// The negation of a big integer: a new object (small when it fits).
static om_obj_t big_negate(const mpz_t *z) {
    om_int_t v;
    if (mpz_as_int_checked(z, &v) && v != INT32_MIN) {
        return om_obj_new_int(-v);
    }
    om_obj_int_t *o = new_big();
    o->mpz.dig = static_cast<mpz_dig_t *>(m_malloc(z->len * sizeof(mpz_dig_t)));
    o->mpz.alloc = z->len;
    for (size_t i = 0; i < z->len; ++i) {
        o->mpz.dig[i] = z->dig[i];
    }
    o->mpz.len = z->len;
    o->mpz.neg = !z->neg;
    return om_obj_from_ptr(o);
}

om_obj_t om_obj_int_unary_op(om_unary_op_t op, om_obj_t o) {
    bool small = om_obj_is_small_int(o);
    om_int_t v = small ? om_obj_small_int_value(o) : 0;
    const mpz_t *z = small ? nullptr : &om_obj_to_ptr<om_obj_int_t>(o)->mpz;
    switch (op) {
        case OM_UNARY_OP_BOOL:
            return om_obj_new_bool(small ? v != 0 : z->len != 0);
        case OM_UNARY_OP_HASH:
            return om_obj_new_small_int(om_obj_int_hash(o));
        case OM_UNARY_OP_POSITIVE:
        case OM_UNARY_OP_INT_MAYBE:
            return o;
        case OM_UNARY_OP_FLOAT_MAYBE:
            return om_obj_new_float(om_obj_int_as_float_impl(o));
        case OM_UNARY_OP_NEGATIVE:
            return small ? om_obj_new_int(-v) : big_negate(z);
        case OM_UNARY_OP_ABS:
            if (small) {
                return om_obj_new_int(v < 0 ? -v : v);
            }
            return z->neg ? big_negate(z) : o;
        case OM_UNARY_OP_INVERT:
            return small ? om_obj_new_int(~v) : OM_OBJ_NULL;
        default:
            return OM_OBJ_NULL;
    }
}

// TODO(int arithmetic): make_new, binary_op and locals_dict join this record.
OM_DEFINE_CONST_OBJ_TYPE(om_type_int, OM_QSTR_int, OM_TYPE_FLAG_PRINT_JSON, OM_SLOT(print, om_obj_int_print),
                         OM_SLOT(unary_op, om_obj_int_unary_op));
