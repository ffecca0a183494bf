// The int type: construction from machine integers, extraction back,
// hashing, decimal printing and the unary operations that need no digit
// arithmetic.
//
// Present so far: everything above. Still to come with the integer
// arithmetic: the binary operations, parsing from text, formatted printing
// in other bases and with grouping, the byte conversions, the constructor,
// and the methods table (bit_length, from_bytes, to_bytes); inversion of a
// big integer needs digit addition and is declined until then.
#include "py/objint.h"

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

// Decimal text of any int. Big values are divided by 10000 repeatedly on a
// heap copy of their digits; the text is built from its least significant end.
void om_obj_int_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    (void)kind;
    char small_buf[16];
    if (om_obj_is_small_int(self)) {
        om_int_t v = om_obj_small_int_value(self);
        om_uint_t mag = v < 0 ? 0u - (om_uint_t)v : (om_uint_t)v;
        char *p = small_buf + sizeof(small_buf);
        do {
            *--p = (char)('0' + mag % 10);
            mag /= 10;
        } while (mag != 0);
        if (v < 0) {
            *--p = '-';
        }
        print->print_strn(print->data, p, small_buf + sizeof(small_buf) - p);
        return;
    }
    const mpz_t *z = &om_obj_to_ptr<om_obj_int_t>(self)->mpz;
    size_t len = z->len;
    size_t text_size = len * 5 + 2;   // 16 bits need at most 4.82 decimal digits
    mpz_dig_t *dig = static_cast<mpz_dig_t *>(m_malloc(len * sizeof(mpz_dig_t) + text_size));
    char *text = reinterpret_cast<char *>(dig + len);
    for (size_t i = 0; i < len; ++i) {
        dig[i] = z->dig[i];
    }
    char *p = text + text_size;
    while (len != 0) {
        om_uint_t rem = 0;
        for (size_t i = len; i > 0; --i) {
            om_uint_t cur = (rem << MPZ_DIG_SIZE) | dig[i - 1];
            dig[i - 1] = (mpz_dig_t)(cur / 10000);
            rem = cur % 10000;
        }
        while (len != 0 && dig[len - 1] == 0) {
            --len;
        }
        for (int k = 0; k < 4 && (len != 0 || rem != 0); ++k) {
            *--p = (char)('0' + rem % 10);
            rem /= 10;
        }
    }
    if (z->neg) {
        *--p = '-';
    }
    print->print_strn(print->data, p, text + text_size - p);
    m_free(dig);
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
