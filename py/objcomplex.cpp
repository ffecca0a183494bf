// The complex type: two single-precision parts held at full 32-bit
// precision in a heap object. Objects are immutable once made, so an
// operation that returns its operand unchanged may return the same object.
#include <cmath>

#include "py/formatfloat.h"
#include "py/objfloat.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/omprint.h"
#include "py/runtime.h"

om_obj_t om_obj_new_complex(om_float_t real, om_float_t imag) {
    om_obj_complex_t *o = om_obj_malloc(om_obj_complex_t, &om_type_complex);
    o->real = real;
    o->imag = imag;
    return om_obj_from_ptr(o);
}

void om_obj_complex_get(om_obj_t o, om_float_t *real, om_float_t *imag) {
    const om_obj_complex_t *c = om_obj_to_ptr<const om_obj_complex_t>(o);
    *real = c->real;
    *imag = c->imag;
}

static bool is_complex(om_obj_t o) {
    return om_obj_is_obj(o) && om_obj_to_ptr<om_obj_base_t>(o)->type == &om_type_complex;
}

// The parts of a constructor argument: a complex gives both, anything else
// converts to a float (TypeError when it cannot).
static void complex_arg_parts(om_obj_t o, om_float_t *real, om_float_t *imag) {
    if (is_complex(o)) {
        om_obj_complex_get(o, real, imag);
    } else {
        *real = om_obj_get_float(o);
        *imag = 0.0f;
    }
}

// complex(): 0j. complex(text) parses "1+2j" forms; complex(c) is c itself;
// complex(x) converts a number; complex(a, b) is a + b*j for any numbers,
// a complex b contributing its real part to the imaginary part and its
// imaginary part (negated) to the real part.
static om_obj_t complex_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args) {
    (void)type;
    om_arg_check_num(n_args, n_kw, 0, 2, false);
    if (n_args == 0) {
        return om_obj_new_complex(0.0f, 0.0f);
    }
    if (n_args == 1) {
        om_obj_t arg = args[0];
        if (om_obj_is_str(arg)) {
            size_t len;
            const char *text = om_obj_str_get_data(arg, &len);
            return om_parse_num_decimal(text, len, true, true, nullptr);
        }
        if (is_complex(arg)) {
            return arg;
        }
        om_float_t real, imag;
        om_obj_get_complex(arg, &real, &imag);
        return om_obj_new_complex(real, imag);
    }
    om_float_t a_real, a_imag, b_real, b_imag;
    complex_arg_parts(args[0], &a_real, &a_imag);
    complex_arg_parts(args[1], &b_real, &b_imag);
    return om_obj_new_complex(a_real - b_imag, a_imag + b_real);
}

// 2j when the real part is zero, otherwise (1+2j); both parts in repr form
// without a forced ".0".
static void complex_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    (void)kind;
    om_float_t real, imag;
    om_obj_complex_get(self, &real, &imag);
    char buf[24];
    if (real == 0.0f) {
        int len = om_format_float(imag, buf, sizeof(buf), 'g', OM_FLOAT_REPR_PREC, 0);
        print->print_strn(print->data, buf, (size_t)len);
        om_print_str(print, "j");
        return;
    }
    om_print_str(print, "(");
    int len = om_format_float(real, buf, sizeof(buf), 'g', OM_FLOAT_REPR_PREC, 0);
    print->print_strn(print->data, buf, (size_t)len);
    len = om_format_float(imag, buf, sizeof(buf), 'g', OM_FLOAT_REPR_PREC, '+');
    print->print_strn(print->data, buf, (size_t)len);
    om_print_str(print, "j)");
}

// Equal numbers hash alike: a complex with a zero imaginary part hashes as
// its real part (hash(2+0j) == hash(2.0) == hash(2)).
static om_int_t complex_hash(om_float_t real, om_float_t imag) {
    om_uint_t h = (om_uint_t)om_float_hash(real) + 1000003u * (om_uint_t)om_float_hash(imag);
    return om_hash_to_small_int_value(h);
}

static om_obj_t complex_unary_op(om_unary_op_t op, om_obj_t o) {
    om_float_t real, imag;
    om_obj_complex_get(o, &real, &imag);
    switch (op) {
        case OM_UNARY_OP_BOOL:
            return om_obj_new_bool(real != 0.0f || imag != 0.0f);
        case OM_UNARY_OP_HASH:
            return om_obj_new_small_int(complex_hash(real, imag));
        case OM_UNARY_OP_POSITIVE:
        case OM_UNARY_OP_COMPLEX_MAYBE:
            return o;
        case OM_UNARY_OP_NEGATIVE:
            return om_obj_new_complex(-real, -imag);
        case OM_UNARY_OP_ABS:
            // hypot scales internally, so |z| of large parts does not overflow
            return om_obj_new_float(std::hypot(real, imag));
        default:
            return OM_OBJ_NULL;
    }
}

// (ar + ai j) / (br + bi j); the divisor is not zero.
static void complex_divide(om_float_t *ar, om_float_t *ai, om_float_t br, om_float_t bi) {
    om_float_t r = *ar, i = *ai;
    if (bi == 0.0f) {
        *ar = r / br;
        *ai = i / br;
    } else if (br == 0.0f) {
        // (r + i j) / (bi j) = i / bi - (r / bi) j
        *ar = i / bi;
        *ai = -r / bi;
    } else {
        om_float_t d = br * br + bi * bi;
        *ar = (r * br + i * bi) / d;
        *ai = (i * br - r * bi) / d;
    }
}

// (ar + ai j) ** (br + bi j) in polar form. Zero to the power zero is 1, to
// a positive real power 0; any other power of zero has no value.
static void complex_power(om_float_t *ar, om_float_t *ai, om_float_t br, om_float_t bi) {
    if (*ar == 0.0f && *ai == 0.0f) {
        if (br == 0.0f && bi == 0.0f) {
            *ar = 1.0f;
        } else if (bi == 0.0f && br > 0.0f) {
            *ar = 0.0f;
        } else {
            om_raise_ZeroDivisionError();
        }
        *ai = 0.0f;
        return;
    }
    om_float_t ln_r = std::log(std::hypot(*ar, *ai));
    om_float_t theta = std::atan2(*ai, *ar);
    om_float_t magnitude = std::exp(br * ln_r - theta * bi);
    om_float_t angle = bi * ln_r + br * theta;
    *ar = magnitude * std::cos(angle);
    *ai = magnitude * std::sin(angle);
}

om_obj_t om_obj_complex_binary_op(om_binary_op_t op, om_float_t lhs_real, om_float_t lhs_imag, om_obj_t rhs) {
    om_float_t rhs_real, rhs_imag;
    if (!om_obj_get_complex_maybe(rhs, &rhs_real, &rhs_imag)) {
        return OM_OBJ_NULL;
    }
    bool swapped;
    op = om_binary_op_plain(op, &swapped);
    om_float_t ar = swapped ? rhs_real : lhs_real, ai = swapped ? rhs_imag : lhs_imag;
    om_float_t br = swapped ? lhs_real : rhs_real, bi = swapped ? lhs_imag : rhs_imag;
    switch (op) {
        case OM_BINARY_OP_EQUAL:
            return om_obj_new_bool(ar == br && ai == bi);
        case OM_BINARY_OP_ADD:
            return om_obj_new_complex(ar + br, ai + bi);
        case OM_BINARY_OP_SUBTRACT:
            return om_obj_new_complex(ar - br, ai - bi);
        case OM_BINARY_OP_MULTIPLY:
            return om_obj_new_complex(ar * br - ai * bi, ar * bi + ai * br);
        case OM_BINARY_OP_TRUE_DIVIDE:
            if (br == 0.0f && bi == 0.0f) {
                om_raise_ZeroDivisionError();
            }
            complex_divide(&ar, &ai, br, bi);
            return om_obj_new_complex(ar, ai);
        case OM_BINARY_OP_FLOOR_DIVIDE:
            om_raise_TypeError(OM_ERROR_TEXT("can't floor-divide a complex number"));
        case OM_BINARY_OP_POWER:
            complex_power(&ar, &ai, br, bi);
            return om_obj_new_complex(ar, ai);
        default:
            return OM_OBJ_NULL;
    }
}

static om_obj_t complex_binary_op(om_binary_op_t op, om_obj_t lhs, om_obj_t rhs) {
    om_float_t real, imag;
    om_obj_complex_get(lhs, &real, &imag);
    return om_obj_complex_binary_op(op, real, imag, rhs);
}

static void complex_attr(om_obj_t self, qstr attr, om_obj_t *dest) {
    if (dest[0] != OM_OBJ_NULL) {
        return;   // the parts are read-only
    }
    const om_obj_complex_t *c = om_obj_to_ptr<const om_obj_complex_t>(self);
    if (attr == OM_QSTR_real) {
        dest[0] = om_obj_new_float(c->real);
    } else if (attr == OM_QSTR_imag) {
        dest[0] = om_obj_new_float(c->imag);
    }
}

OM_DEFINE_CONST_OBJ_TYPE(om_type_complex, OM_QSTR_complex,
                         OM_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE | OM_TYPE_FLAG_EQ_NOT_REFLEXIVE,
                         OM_SLOT(make_new, complex_make_new), OM_SLOT(print, complex_print),
                         OM_SLOT(unary_op, complex_unary_op), OM_SLOT(binary_op, complex_binary_op),
                         OM_SLOT(attr, complex_attr));
