// The float type over unboxed single-precision words: the constructor,
// printing, hashing, the unary operations, comparisons and arithmetic.
//
// Every operation decodes its operands, computes in single precision and
// encodes the result into a new word, so a result never carries more than
// the 30 stored bits.
#include "py/objfloat.h"

#include <cmath>
#include <cstring>

#include "py/formatfloat.h"
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/runtime.h"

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

// float(), float(x): no argument is 0.0; text (anything with a buffer) is
// parsed as a number; a float is returned as it is; anything else converts
// through om_obj_get_float.
static om_obj_t float_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args) {
    (void)type;
    om_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return om_obj_new_float(0.0f);
    }
    om_obj_t arg = args[0];
    if (om_obj_is_float(arg)) {
        return arg;
    }
    om_buffer_info_t bufinfo;
    if (om_get_buffer(arg, &bufinfo, OM_BUFFER_READ)) {
        return om_parse_num_decimal(static_cast<const char *>(bufinfo.buf), bufinfo.len, false, false, nullptr);
    }
    return om_obj_new_float(om_obj_get_float(arg));
}

void om_obj_float_divmod(om_float_t *x, om_float_t *y) {
    om_float_t mod = std::fmod(*x, *y);
    om_float_t div = (*x - mod) / *y;
    if (mod == 0.0f) {
        mod = std::copysign(0.0f, *y);
    } else if ((mod < 0.0f) != (*y < 0.0f)) {
        mod += *y;
        div -= 1.0f;
    }
    if (div != 0.0f) {
        // div is within one of the exact quotient; snap it to the integer.
        om_float_t floor_div = std::floor(div);
        if (div - floor_div > 0.5f) {
            floor_div += 1.0f;
        }
        div = floor_div;
    } else {
        div = std::copysign(0.0f, *x / *y);
    }
    *x = div;
    *y = mod;
}

// x % y with the sign of y; y not zero.
static om_float_t float_modulo(om_float_t x, om_float_t y) {
    om_float_t mod = std::fmod(x, y);
    if (mod == 0.0f) {
        return std::copysign(0.0f, y);
    }
    if ((mod < 0.0f) != (y < 0.0f)) {
        mod += y;
    }
    return mod;
}

// x ** y. A negative base with a fractional exponent has a complex value.
static om_obj_t float_power(om_float_t x, om_float_t y) {
    if (x == 0.0f && y < 0.0f && std::isfinite(y)) {
        om_raise_ZeroDivisionError();
    }
    if (x < 0.0f && y == y && y != std::floor(y)) {
        return om_obj_complex_binary_op(OM_BINARY_OP_POWER, x, 0.0f, om_obj_new_float(y));
    }
    return om_obj_new_float(std::pow(x, y));
}

static bool is_complex(om_obj_t o) {
    return om_obj_is_obj(o) && om_obj_to_ptr<om_obj_base_t>(o)->type == &om_type_complex;
}

om_obj_t om_obj_float_binary_op(om_binary_op_t op, om_float_t lhs_value, om_obj_t rhs) {
    if (is_complex(rhs)) {
        return om_obj_complex_binary_op(op, lhs_value, 0.0f, rhs);
    }
    om_float_t rhs_value;
    if (!om_obj_get_float_maybe(rhs, &rhs_value)) {
        return OM_OBJ_NULL;
    }
    bool swapped;
    op = om_binary_op_plain(op, &swapped);
    om_float_t x = swapped ? rhs_value : lhs_value;
    om_float_t y = swapped ? lhs_value : rhs_value;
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
        case OM_BINARY_OP_ADD:
            return om_obj_new_float(x + y);
        case OM_BINARY_OP_SUBTRACT:
            return om_obj_new_float(x - y);
        case OM_BINARY_OP_MULTIPLY:
            return om_obj_new_float(x * y);
        case OM_BINARY_OP_TRUE_DIVIDE:
            if (y == 0.0f) {
                om_raise_ZeroDivisionError();
            }
            return om_obj_new_float(x / y);
        case OM_BINARY_OP_FLOOR_DIVIDE:
            if (y == 0.0f) {
                om_raise_ZeroDivisionError();
            }
            om_obj_float_divmod(&x, &y);
            return om_obj_new_float(x);
        case OM_BINARY_OP_MODULO:
            if (y == 0.0f) {
                om_raise_ZeroDivisionError();
            }
            return om_obj_new_float(float_modulo(x, y));
        case OM_BINARY_OP_POWER:
            return float_power(x, y);
        case OM_BINARY_OP_DIVMOD: {
            if (y == 0.0f) {
                om_raise_ZeroDivisionError();
            }
            om_obj_float_divmod(&x, &y);
            om_obj_t items[2] = {om_obj_new_float(x), om_obj_new_float(y)};
            return om_obj_new_tuple(2, items);
        }
        default:
            return OM_OBJ_NULL;
    }
}

// lhs is a float; rhs anything that converts to a float or complex.
static om_obj_t float_binary_op(om_binary_op_t op, om_obj_t lhs, om_obj_t rhs) {
    return om_obj_float_binary_op(op, om_obj_float_value(lhs), rhs);
}

OM_DEFINE_CONST_OBJ_TYPE(om_type_float, OM_QSTR_float,
                         OM_TYPE_FLAG_PRINT_JSON | OM_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE | OM_TYPE_FLAG_EQ_NOT_REFLEXIVE,
                         OM_SLOT(make_new, float_make_new), OM_SLOT(print, float_print),
                         OM_SLOT(unary_op, float_unary_op), OM_SLOT(binary_op, float_binary_op));
