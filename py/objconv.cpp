// Numeric conversions of arbitrary objects: the machine integer, float and
// complex value of a word. The _maybe forms never raise for an unsupported
// type; they may still raise for a supported value that does not fit (a big
// integer beyond 32 bits).
#include "py/obj.h"

#include "py/objexcept.h"
#include "py/objint.h"
#include "py/runtime.h"

// Turns a word into a machine integer, a float or a pair of complex parts. Each conversion tries
// the built-in number types directly and otherwise asks the object's type through its unary_op
// slot, then checks the type of the answer before using it. The _maybe forms report an unsupported
// type by returning false; the plain forms wrap them and raise TypeError instead. Complex
// conversion builds on float conversion, so whatever converts to a float also converts to a
// complex.
OM_WEAK_TYPE_REF(complex_type_ref, om_type_complex);

// OM_OBJ_NULL means no answer, whether the type has no unary_op slot or its slot declines the op.
static om_obj_t ask_unary(om_unary_op_t op, om_obj_t o) {
    const om_obj_type_t *type = om_obj_get_type(o);
    if (!OM_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        return OM_OBJ_NULL;
    }
    return OM_OBJ_TYPE_GET_SLOT(type, unary_op)(op, o);
}

static bool is_int_obj(om_obj_t o) { return om_obj_is_obj(o) && om_obj_to_ptr<om_obj_base_t>(o)->type == &om_type_int; }

// On false, *value is left unwritten, so callers must test the result first.
bool om_obj_get_int_maybe(om_obj_t o, om_int_t *value) {
    if (o == om_const_false || o == om_const_true) {
        *value = o == om_const_true;
        return true;
    }
    if (!om_obj_is_small_int(o) && !is_int_obj(o)) {
        // The answer replaces o and goes through the same integer tests below; one that is not an
        // integer ends in false.
        o = ask_unary(OM_UNARY_OP_INT_MAYBE, o);
        if (o == OM_OBJ_NULL) {
            return false;
        }
    }
    if (om_obj_is_small_int(o)) {
        *value = om_obj_small_int_value(o);
        return true;
    }
    if (is_int_obj(o)) {
        *value = om_obj_int_get_checked(o);
        return true;
    }
    return false;
}

om_int_t om_obj_get_int(om_obj_t o) {
    om_int_t value;
    if (!om_obj_get_int_maybe(o, &value)) {
        om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("can't convert %q to int"), (qstr)om_obj_get_type(o)->name);
    }
    return value;
}

// Only an om_type_int object passed in directly skips the range check. A big integer obtained
// through the slot still takes the checked path in om_obj_get_int_maybe.
om_int_t om_obj_get_int_truncated(om_obj_t o) {
    if (om_obj_is_small_int(o)) {
        return om_obj_small_int_value(o);
    }
    if (is_int_obj(o)) {
        return om_obj_int_get_truncated(o);
    }
    return om_obj_get_int(o);
}

// Integers beyond 24 bits may be rounded: 16777217 gives 16777216.0.
bool om_obj_get_float_maybe(om_obj_t o, om_float_t *value) {
    if (o == om_const_false || o == om_const_true) {
        *value = o == om_const_true ? 1.0f : 0.0f;
    } else if (om_obj_is_small_int(o)) {
        *value = (om_float_t)om_obj_small_int_value(o);
    } else if (om_obj_is_float(o)) {
        *value = om_obj_float_value(o);
    } else if (is_int_obj(o)) {
        *value = om_obj_int_as_float_impl(o);
    } else {
        om_obj_t f = ask_unary(OM_UNARY_OP_FLOAT_MAYBE, o);
        // Only a float answer counts; an integer from the slot is refused.
        if (f == OM_OBJ_NULL || !om_obj_is_float(f)) {
            return false;
        }
        *value = om_obj_float_value(f);
    }
    return true;
}

om_float_t om_obj_get_float(om_obj_t o) {
    om_float_t value;
    if (!om_obj_get_float_maybe(o, &value)) {
        om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("can't convert %q to float"), (qstr)om_obj_get_type(o)->name);
    }
    return value;
}

static bool is_complex_obj(om_obj_t o) {
    return om_obj_is_obj(o) && om_obj_to_ptr<om_obj_base_t>(o)->type == &complex_type_ref;
}

bool om_obj_get_complex_maybe(om_obj_t o, om_float_t *real, om_float_t *imag) {
    if (!is_complex_obj(o)) {
        // A real number such as 3 gives 3.0 and 0.0. COMPLEX_MAYBE is asked only after float
        // conversion fails.
        if (om_obj_get_float_maybe(o, real)) {
            *imag = 0.0f;
            return true;
        }
        o = ask_unary(OM_UNARY_OP_COMPLEX_MAYBE, o);
        if (!is_complex_obj(o)) {
            return false;
        }
    }
    const om_obj_complex_t *c = om_obj_to_ptr<const om_obj_complex_t>(o);
    *real = c->real;
    *imag = c->imag;
    return true;
}

void om_obj_get_complex(om_obj_t o, om_float_t *real, om_float_t *imag) {
    if (!om_obj_get_complex_maybe(o, real, imag)) {
        om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("can't convert %q to complex"), (qstr)om_obj_get_type(o)->name);
    }
}
