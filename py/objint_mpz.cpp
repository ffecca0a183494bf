// Integer arithmetic over the big-integer digits: the int type's binary and
// unary operations, and the constructions that need digit arithmetic (from a
// float, from digit text, from bytes).
//
// Invariant kept by every function here: a result that fits a small integer
// is returned as one, so a big integer object never holds a small value and
// the runtime's small-integer fast paths see every value they can handle.
// A small operand takes part as a two-digit mpz on the stack (31 bits fit two
// 16-bit digits), so pairing it with a big one allocates nothing for it.
#include <cmath>

#include "py/misc.h"
#include "py/objexcept.h"
#include "py/objfloat.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// ---- Results ---------------------------------------------------------------------------

static om_obj_int_t *new_big(void) {
    om_obj_int_t *o = om_obj_malloc(om_obj_int_t, &om_type_int);
    mpz_init_zero(&o->mpz);
    return o;
}

// Frees o, which was never published, with its digits.
static void release_big(om_obj_int_t *o) {
    mpz_deinit(&o->mpz);
    m_free(o);
}

// o as the int object it stands for: the small integer when the value fits
// one (o, never published, is then released), else o itself.
static om_obj_t int_result(om_obj_int_t *o) {
    om_int_t v;
    if (mpz_as_int_checked(&o->mpz, &v) && om_small_int_fits(v)) {
        release_big(o);
        return om_obj_new_small_int(v);
    }
    return om_obj_from_ptr(o);
}

// ---- Operands --------------------------------------------------------------------------

// The digits of an int operand (small int, bool or big int): a big int's own
// mpz, or a fixed mpz over the caller's two-digit array.
static const mpz_t *operand_mpz(om_obj_t o, mpz_t *tmp, mpz_dig_t *dig) {
    if (om_obj_is_small_int(o)) {
        mpz_init_fixed_from_int(tmp, dig, 2, om_obj_small_int_value(o));
        return tmp;
    }
    if (o == om_const_false || o == om_const_true) {
        mpz_init_fixed_from_int(tmp, dig, 2, o == om_const_true ? 1 : 0);
        return tmp;
    }
    return &om_obj_to_ptr<om_obj_int_t>(o)->mpz;
}

static bool is_int(om_obj_t o) { return om_obj_is_small_int(o) || om_obj_get_type(o) == &om_type_int; }

static om_float_t int_as_float(om_obj_t o) {
    if (o == om_const_false || o == om_const_true) {
        return o == om_const_true ? 1.0f : 0.0f;
    }
    return om_obj_int_as_float_impl(o);
}

int om_obj_int_sign(om_obj_t o) {
    if (om_obj_is_small_int(o)) {
        om_int_t v = om_obj_small_int_value(o);
        return (v > 0) - (v < 0);
    }
    if (o == om_const_false || o == om_const_true) {
        return o == om_const_true;
    }
    const mpz_t *z = &om_obj_to_ptr<om_obj_int_t>(o)->mpz;
    return z->len == 0 ? 0 : z->neg ? -1 : 1;
}

// ---- Construction ----------------------------------------------------------------------

om_obj_t om_obj_new_int_from_float(om_float_t f) {
    if (f != f) {
        om_raise_msg_varg(&om_type_ValueError, OM_ERROR_TEXT("can't convert %s to int"), "NaN");
    }
    if (std::isinf(f)) {
        om_raise_msg_varg(&om_type_OverflowError, OM_ERROR_TEXT("can't convert %s to int"), "inf");
    }
    // Floats at this magnitude are 128 apart, so the bounds are exact.
    if (f >= -1073741824.0f && f < 1073741824.0f) {
        return om_obj_new_small_int((om_int_t)f);
    }
    om_obj_int_t *o = new_big();
    mpz_set_from_float(&o->mpz, f);
    return int_result(o);
}

om_obj_t om_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base) {
    om_obj_int_t *o = new_big();
    size_t used = mpz_set_from_str(&o->mpz, *str, len, neg, base);
    *str += used;
    return int_result(o);
}

om_obj_t om_obj_int_from_bytes_impl(bool big_endian, size_t len, const uint8_t *buf) {
    om_uint_t value = 0;
    for (size_t i = 0; i < len; ++i) {
        if (value > 0x3fffffu) {
            // Another byte could leave the small range: the digits take all of it.
            om_obj_int_t *o = new_big();
            mpz_set_from_bytes(&o->mpz, big_endian, len, buf);
            return int_result(o);
        }
        value = (value << 8) | buf[big_endian ? i : len - 1 - i];
    }
    return om_obj_new_int_from_uint(value);
}

// ---- Unary operations ------------------------------------------------------------------

om_obj_t om_obj_int_unary_op(om_unary_op_t op, om_obj_t o) {
    if (om_obj_is_small_int(o)) {
        // The runtime answers these itself; this serves direct callers.
        om_int_t v = om_obj_small_int_value(o);
        switch (op) {
            case OM_UNARY_OP_BOOL: return om_obj_new_bool(v != 0);
            case OM_UNARY_OP_HASH:
            case OM_UNARY_OP_POSITIVE:
            case OM_UNARY_OP_INT_MAYBE: return o;
            case OM_UNARY_OP_FLOAT_MAYBE: return om_obj_new_float((om_float_t)v);
            case OM_UNARY_OP_NEGATIVE: return om_obj_new_int(-v);
            case OM_UNARY_OP_ABS: return om_obj_new_int(v < 0 ? -v : v);
            case OM_UNARY_OP_INVERT: return om_obj_new_small_int(~v);
            default: return OM_OBJ_NULL;
        }
    }
    const mpz_t *z = &om_obj_to_ptr<om_obj_int_t>(o)->mpz;
    switch (op) {
        case OM_UNARY_OP_BOOL:
            return om_obj_new_bool(!mpz_is_zero(z));
        case OM_UNARY_OP_HASH:
            return om_obj_new_small_int(om_obj_int_hash(o));
        case OM_UNARY_OP_POSITIVE:
        case OM_UNARY_OP_INT_MAYBE:
            return o;
        case OM_UNARY_OP_FLOAT_MAYBE:
            return om_obj_new_float(mpz_as_float(z));
        case OM_UNARY_OP_ABS:
            if (!z->neg) {
                return o;
            }
            [[fallthrough]];
        case OM_UNARY_OP_NEGATIVE: {
            om_obj_int_t *r = new_big();
            mpz_neg_inpl(&r->mpz, z);
            return int_result(r);
        }
        case OM_UNARY_OP_INVERT: {
            om_obj_int_t *r = new_big();
            mpz_not_inpl(&r->mpz, z);
            return int_result(r);
        }
        default:
            return OM_OBJ_NULL;
    }
}

// ---- Binary operations -----------------------------------------------------------------

static bool is_sequence_for_repeat(om_obj_t o) {
    if (om_obj_is_str_or_bytes(o)) {
        return true;
    }
    const om_obj_type_t *t = om_obj_get_type(o);
    return t == &om_type_tuple || t == &om_type_list;
}

om_obj_t om_obj_int_binary_op_extra_cases(om_binary_op_t op, om_obj_t lhs, om_obj_t rhs) {
    if (om_obj_is_float(rhs)) {
        return om_obj_float_binary_op(op, int_as_float(lhs), rhs);
    }
    if (om_obj_get_type(rhs) == &om_type_complex) {
        return om_obj_complex_binary_op(op, int_as_float(lhs), 0.0f, rhs);
    }
    if (rhs == om_const_false || rhs == om_const_true) {
        return om_obj_int_binary_op(op, lhs, om_obj_new_small_int(rhs == om_const_true));
    }
    if ((op == OM_BINARY_OP_MULTIPLY || op == OM_BINARY_OP_INPLACE_MULTIPLY) && is_sequence_for_repeat(rhs)) {
        // n * seq is seq * n
        const om_obj_type_t *t = om_obj_get_type(rhs);
        if (OM_OBJ_TYPE_HAS_SLOT(t, binary_op)) {
            return OM_OBJ_TYPE_GET_SLOT(t, binary_op)(OM_BINARY_OP_MULTIPLY, rhs, lhs);
        }
    }
    return OM_OBJ_NULL;
}

// The shift count of rhs as a machine integer: ValueError when negative,
// OverflowError beyond 32 bits.
static size_t shift_count(om_obj_t rhs) {
    if (om_obj_int_sign(rhs) < 0) {
        om_raise_ValueError(OM_ERROR_TEXT("negative shift count"));
    }
    return (size_t)om_obj_int_get_checked(rhs);
}

// The right-shift count of rhs: as shift_count, except that a count beyond
// a machine word shifts out every digit there can be, so it acts as the
// largest count (the result is 0 or -1) instead of overflowing.
static size_t right_shift_count(om_obj_t rhs) {
    om_int_t n;
    if (!om_obj_is_small_int(rhs) && om_obj_int_sign(rhs) > 0 &&
        !mpz_as_int_checked(&om_obj_to_ptr<om_obj_int_t>(rhs)->mpz, &n)) {
        return (size_t)INT32_MAX;
    }
    return shift_count(rhs);
}

// The quotient a / b (b not zero) in single precision. Each operand is
// first cut to its top bits with a power-of-two scale, so that values
// beyond the float range still divide to the right (finite) quotient, and
// the scales are applied once at the end.
static om_float_t true_divide(const mpz_t *a, const mpz_t *b) {
    const size_t keep = 64;   // bits kept per operand: far more than 24
    om_float_t parts[2];
    long scales[2];
    const mpz_t *ops[2] = {a, b};
    for (int i = 0; i < 2; ++i) {
        size_t bits = mpz_bit_length(ops[i]);
        if (bits <= keep) {
            parts[i] = mpz_as_float(ops[i]);
            scales[i] = 0;
            continue;
        }
        // |z| >> k keeps the top bits; the sign is put back after the shift
        // so that a negative value is not rounded toward minus infinity.
        mpz_t top;
        mpz_init_zero(&top);
        mpz_abs_inpl(&top, ops[i]);
        mpz_shr_inpl(&top, &top, bits - keep);
        parts[i] = ops[i]->neg ? -mpz_as_float(&top) : mpz_as_float(&top);
        scales[i] = (long)(bits - keep);
        mpz_deinit(&top);
    }
    long scale = scales[0] - scales[1];
    if (scale > 1000) {
        scale = 1000;   // beyond any float exponent either way
    } else if (scale < -1000) {
        scale = -1000;
    }
    return std::ldexp(parts[0] / parts[1], (int)scale);
}

// lhs ** rhs with a negative rhs: a float result.
static om_obj_t power_negative(om_obj_t lhs, om_obj_t rhs) {
    om_float_t base = int_as_float(lhs);
    if (base == 0.0f) {
        om_raise_ZeroDivisionError();   // 0 ** -n has no value
    }
    return om_obj_new_float(std::pow(base, om_obj_int_as_float_impl(rhs)));
}

static om_obj_t compare(om_binary_op_t op, const mpz_t *a, const mpz_t *b) {
    int c = mpz_cmp(a, b);
    switch (op) {
        case OM_BINARY_OP_LESS: return om_obj_new_bool(c < 0);
        case OM_BINARY_OP_MORE: return om_obj_new_bool(c > 0);
        case OM_BINARY_OP_EQUAL: return om_obj_new_bool(c == 0);
        case OM_BINARY_OP_LESS_EQUAL: return om_obj_new_bool(c <= 0);
        case OM_BINARY_OP_MORE_EQUAL: return om_obj_new_bool(c >= 0);
        default: return om_obj_new_bool(c != 0);   // NOT_EQUAL
    }
}

// True and *v set when |z| is below 2^48: sums, differences, quotients and
// remainders of two such values fit a long long (products are checked).
static bool mpz_small_as_ll(const mpz_t *z, long long *v) {
    if (z->len > 3) {
        return false;
    }
    long long m = 0;
    for (size_t i = z->len; i > 0; --i) {
        m = (m << MPZ_DIG_SIZE) | z->dig[i - 1];
    }
    *v = z->neg ? -m : m;
    return true;
}

// x op y in a long long for the arithmetic operators (y non-zero for the
// division ones), as the digit layer would compute it; null where the
// digit layer is needed (another operator or a product beyond a long long).
// Values that overflow a small integer, such as the product of two, come here
// with few digits: this spares them the digit arrays of the general path.
static om_obj_t ll_op(om_binary_op_t op, long long x, long long y) {
    switch (op) {
        case OM_BINARY_OP_ADD: return om_obj_new_int_from_ll(x + y);
        case OM_BINARY_OP_SUBTRACT: return om_obj_new_int_from_ll(x - y);
        case OM_BINARY_OP_MULTIPLY: {
            long long p;
            if (__builtin_mul_overflow(x, y, &p)) {
                return OM_OBJ_NULL;
            }
            return om_obj_new_int_from_ll(p);
        }
        case OM_BINARY_OP_FLOOR_DIVIDE:
        case OM_BINARY_OP_MODULO:
        case OM_BINARY_OP_DIVMOD: {
            // Truncating division, then floored: a remainder whose sign
            // differs from the divisor's moves the quotient one down.
            long long q = x / y, r = x % y;
            if (r != 0 && (r < 0) != (y < 0)) {
                q -= 1;
                r += y;
            }
            if (op == OM_BINARY_OP_FLOOR_DIVIDE) {
                return om_obj_new_int_from_ll(q);
            }
            if (op == OM_BINARY_OP_MODULO) {
                return om_obj_new_int_from_ll(r);
            }
            om_obj_t items[2] = {om_obj_new_int_from_ll(q), om_obj_new_int_from_ll(r)};
            return om_obj_new_tuple(2, items);
        }
        default:
            return OM_OBJ_NULL;
    }
}

// lhs op rhs for ints lhs (small, bool or big) and rhs (small or big). Null
// for an operator ints do not have.
static om_obj_t int_int_op(om_binary_op_t op, om_obj_t lhs, om_obj_t rhs) {
    mpz_dig_t ldig[2], rdig[2];
    mpz_t ltmp, rtmp;
    const mpz_t *a = operand_mpz(lhs, &ltmp, ldig);
    const mpz_t *b = operand_mpz(rhs, &rtmp, rdig);

    switch (op) {
        case OM_BINARY_OP_LESS:
        case OM_BINARY_OP_MORE:
        case OM_BINARY_OP_EQUAL:
        case OM_BINARY_OP_LESS_EQUAL:
        case OM_BINARY_OP_MORE_EQUAL:
        case OM_BINARY_OP_NOT_EQUAL:
            return compare(op, a, b);
        case OM_BINARY_OP_TRUE_DIVIDE: {
            if (mpz_is_zero(b)) {
                om_raise_ZeroDivisionError();
            }
            return om_obj_new_float(true_divide(a, b));
        }
        case OM_BINARY_OP_POWER:
            if (b->neg) {
                return power_negative(lhs, rhs);
            }
            break;
        case OM_BINARY_OP_FLOOR_DIVIDE:
        case OM_BINARY_OP_MODULO:
        case OM_BINARY_OP_DIVMOD:
            if (mpz_is_zero(b)) {
                om_raise_ZeroDivisionError();
            }
            break;
        case OM_BINARY_OP_OR:
        case OM_BINARY_OP_XOR:
        case OM_BINARY_OP_AND:
        case OM_BINARY_OP_LSHIFT:
        case OM_BINARY_OP_RSHIFT:
        case OM_BINARY_OP_ADD:
        case OM_BINARY_OP_SUBTRACT:
        case OM_BINARY_OP_MULTIPLY:
            break;
        default:
            return OM_OBJ_NULL;
    }

    long long x, y;
    if (mpz_small_as_ll(a, &x) && mpz_small_as_ll(b, &y)) {
        om_obj_t quick = ll_op(op, x, y);
        if (quick != OM_OBJ_NULL) {
            return quick;
        }
    }

    om_obj_int_t *res = new_big();
    mpz_t *d = &res->mpz;
    switch (op) {
        case OM_BINARY_OP_OR: mpz_or_inpl(d, a, b); break;
        case OM_BINARY_OP_XOR: mpz_xor_inpl(d, a, b); break;
        case OM_BINARY_OP_AND: mpz_and_inpl(d, a, b); break;
        case OM_BINARY_OP_LSHIFT: mpz_shl_inpl(d, a, shift_count(rhs)); break;
        case OM_BINARY_OP_RSHIFT: mpz_shr_inpl(d, a, right_shift_count(rhs)); break;
        case OM_BINARY_OP_ADD: mpz_add_inpl(d, a, b); break;
        case OM_BINARY_OP_SUBTRACT: mpz_sub_inpl(d, a, b); break;
        case OM_BINARY_OP_MULTIPLY: mpz_mul_inpl(d, a, b); break;
        case OM_BINARY_OP_POWER: mpz_pow_inpl(d, a, b); break;
        default: {
            // floor division, modulo, divmod: quotient and remainder together
            om_obj_int_t *rem = new_big();
            mpz_divmod_inpl(d, &rem->mpz, a, b);
            // The half not asked for was never published: it goes back to
            // the heap at once rather than waiting for a collection.
            if (op == OM_BINARY_OP_FLOOR_DIVIDE) {
                release_big(rem);
                return int_result(res);
            }
            if (op == OM_BINARY_OP_MODULO) {
                release_big(res);
                return int_result(rem);
            }
            om_obj_t items[2] = {int_result(res), int_result(rem)};
            return om_obj_new_tuple(2, items);
        }
    }
    return int_result(res);
}

om_obj_t om_obj_int_binary_op(om_binary_op_t op, om_obj_t lhs, om_obj_t rhs) {
    if (op >= OM_BINARY_OP_INPLACE_OR && op <= OM_BINARY_OP_INPLACE_POWER) {
        op = (om_binary_op_t)(op + (OM_BINARY_OP_OR - OM_BINARY_OP_INPLACE_OR));
    }
    bool rhs_bool = rhs == om_const_false || rhs == om_const_true;
    if (op >= OM_BINARY_OP_REVERSE_OR && op <= OM_BINARY_OP_REVERSE_POWER && (is_int(rhs) || rhs_bool)) {
        // The reflected form reaches an int when an int or bool on the left
        // declined (True + 2**40): the plain operation with the operands back.
        return int_int_op((om_binary_op_t)(op - (OM_BINARY_OP_REVERSE_OR - OM_BINARY_OP_OR)), rhs, lhs);
    }
    if (!is_int(rhs)) {
        return om_obj_int_binary_op_extra_cases(op, lhs, rhs);
    }
    return int_int_op(op, lhs, rhs);
}
