// The float type over unboxed single-precision words: printing, hashing,
// the unary operations and comparisons.
//
// Present so far: those. Still to come with the float layer: make_new and
// the arithmetic operators, which the binary operation declines until then.
#include "py/obj.h"

#include <cmath>
#include <cstring>

#include "py/formatfloat.h"
#include "py/objint.h"

// Hash fixed for the values that equal no integer.
static constexpr om_int_t FLOAT_HASH_INF = 314159;
static constexpr om_int_t FLOAT_HASH_NAN = 0;

// Values of magnitude below 2^30 are hashed by their value truncated toward
// zero (a cast that is always in range there). Every float of larger
// magnitude is an integer m * 2^k with a 24-bit m, so its hash is computed
// like the big integer's: the low 32 bits of the magnitude, negated when
// negative, kept to 31 bits.
om_int_t om_float_hash(om_float_t f) {
    if (f != f) {
        return FLOAT_HASH_NAN;
    }
    if (f > -1073741824.0f && f < 1073741824.0f) {
        return (om_int_t)f;
    }
    uint32_t b;
    std::memcpy(&b, &f, sizeof(b));
    int exp = (int)((b >> 23) & 0xff);
    if (exp == 0xff) {
        return (b >> 31) ? -FLOAT_HASH_INF : FLOAT_HASH_INF;
    }
    uint32_t mant = (b & 0x7fffffu) | 0x800000u;
    int shift = exp - 127 - 23;   // at least 7 here
    uint32_t low = shift >= 32 ? 0u : mant << shift;
    if (b >> 31) {
        low = 0u - low;
    }
    return om_hash_to_small_int_value(low);
}

// The shortest text that reads back to the value, with ".0" added when it
// would otherwise look like an integer (1.0, not 1; 1e+16 and inf as they
// are). Every print kind, JSON included, shows the same text.
static void float_print(const om_print_t *print, om_obj_t o, om_print_kind_t kind) {
    (void)kind;
    char buf[24];
    int len = om_format_float(om_obj_float_value(o), buf, sizeof(buf) - 2, 'g', OM_FLOAT_REPR_PREC, 0);
    if (std::strpbrk(buf, ".en") == nullptr) {   // "n" covers inf and nan
        buf[len++] = '.';
        buf[len++] = '0';
    }
    print->print_strn(print->data, buf, (size_t)len);
}

static om_obj_t float_unary_op(om_unary_op_t op, om_obj_t o) {
    om_float_t f = om_obj_float_value(o);
    switch (op) {
        case OM_UNARY_OP_BOOL:
            return om_obj_new_bool(f != 0.0f);
        case OM_UNARY_OP_HASH:
            return om_obj_new_small_int(om_float_hash(f));
        case OM_UNARY_OP_POSITIVE:
        case OM_UNARY_OP_FLOAT_MAYBE:
            return o;
        case OM_UNARY_OP_NEGATIVE:
            return om_obj_new_float(-f);
        case OM_UNARY_OP_ABS:
            // signbit, so that -0.0 becomes 0.0
            return std::signbit(f) ? om_obj_new_float(-f) : o;
        default:
            return OM_OBJ_NULL;
    }
}

// lhs is a float; rhs anything that converts to a float. IEEE comparisons
// (false against NaN). TODO(float arithmetic): the arithmetic operators.
static om_obj_t float_binary_op(om_binary_op_t op, om_obj_t lhs, om_obj_t rhs) {
    om_float_t x = om_obj_float_value(lhs);
    om_float_t y;
    if (!om_obj_get_float_maybe(rhs, &y)) {
        return OM_OBJ_NULL;
    }
    switch (op) {
        case OM_BINARY_OP_LESS:
            return om_obj_new_bool(x < y);
        case OM_BINARY_OP_MORE:
            return om_obj_new_bool(x > y);
        case OM_BINARY_OP_EQUAL:
            return om_obj_new_bool(x == y);
        case OM_BINARY_OP_LESS_EQUAL:
            return om_obj_new_bool(x <= y);
        case OM_BINARY_OP_MORE_EQUAL:
            return om_obj_new_bool(x >= y);
        default:
            return OM_OBJ_NULL;
    }
}

OM_DEFINE_CONST_OBJ_TYPE(om_type_float, OM_QSTR_float,
                         OM_TYPE_FLAG_PRINT_JSON | OM_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE | OM_TYPE_FLAG_EQ_NOT_REFLEXIVE,
                         OM_SLOT(print, float_print), OM_SLOT(unary_op, float_unary_op),
                         OM_SLOT(binary_op, float_binary_op));
