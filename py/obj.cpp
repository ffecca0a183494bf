// Generic object operations: type lookup, printing, truth, equality, numeric
// conversions, indexing, length, subscription, identity and buffers.
//
// Every operation here works on any object word and reaches type-specific
// behaviour only through the slots of the type record. Types defined by later
// layers (str, tuple, list, complex) are referred to weakly: until their layer
// is linked no object of that type can exist, so a comparison with the null
// address is simply never true.
#include "py/obj.h"
#include "py/objtype.h"

#include "py/objint.h"
#include "py/misc.h"
#include "py/objexcept.h"
#include "py/omhooks.h"
#include "py/omstate.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

OM_WEAK_TYPE_REF(str_type_ref, om_type_str);

// ---- Types of words ---------------------------------------------------------------

// Qstr and immediate words are told apart by bits 3 and 4: qstr words give
// index 0 or 2, None gives 1, False and True give 3. The qstr entries are null
// until the string layer is linked.
static const om_obj_type_t *const immediate_types[4] = {
    &str_type_ref, &om_type_NoneType, &str_type_ref, &om_type_bool};

const om_obj_type_t *om_obj_get_type(om_obj_t o) {
    if (om_obj_is_small_int(o)) {
        return &om_type_int;
    }
    if (om_obj_is_obj(o)) {
        return om_obj_to_ptr<om_obj_base_t>(o)->type;
    }
    if ((o & 0xff800007) == 0x00000006) {
        return immediate_types[(o >> 3) & 3];
    }
    return &om_type_float;
}

const char *om_obj_get_type_str(om_obj_t o) { return qstr_str(om_obj_get_type(o)->name); }

bool om_obj_is_str(om_obj_t o) {
    return om_obj_is_qstr(o) || (om_obj_is_obj(o) && om_obj_to_ptr<om_obj_base_t>(o)->type == &str_type_ref);
}

// ---- Allocation ---------------------------------------------------------------------

void *om_obj_malloc_helper(size_t num_bytes, const om_obj_type_t *type) {
    om_obj_base_t *base = static_cast<om_obj_base_t *>(m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT));
    base->type = type;
    return base;
}

void *om_obj_malloc_with_finaliser_helper(size_t num_bytes, const om_obj_type_t *type) {
    om_obj_base_t *base = static_cast<om_obj_base_t *>(
        m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT | M_MALLOC_WITH_FINALISER));
    base->type = type;
    return base;
}

// ---- Printing -------------------------------------------------------------------------

static void print_str(const om_print_t *print, const char *s) { print->print_strn(print->data, s, std::strlen(s)); }

void om_obj_print_helper(const om_print_t *print, om_obj_t o, om_print_kind_t kind) {
    // Deep structures recurse through here: check the machine-stack depth
    // (RuntimeError instead of overflow), keep background work running during
    // long prints, and print nothing more once a keyboard interrupt is
    // pending (the interpreter delivers it afterwards).
    om_cstack_check();
    background_callback_run_all();
    if (OM_STATE_THREAD(om_pending_exception) == om_obj_from_ptr(&OM_STATE_VM(om_kbd_exception))) {
        return;
    }
    if (o == OM_OBJ_NULL) {
        print_str(print, "(nil)");
        return;
    }
    const om_obj_type_t *type = om_obj_get_type(o);
    if (kind == PRINT_JSON && !(type->flags & OM_TYPE_FLAG_PRINT_JSON)) {
        om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("can't convert %q to JSON"), (qstr)type->name);
    }
    if (OM_OBJ_TYPE_HAS_SLOT(type, print)) {
        OM_OBJ_TYPE_GET_SLOT(type, print)(print, o, kind);
        return;
    }
    print_str(print, "<");
    print_str(print, qstr_str(type->name));
    print_str(print, ">");
}

// ---- Truth and callability --------------------------------------------------------------

bool om_obj_is_true(om_obj_t o) {
    if (o == om_const_false || o == om_const_none) {
        return false;
    }
    if (o == om_const_true) {
        return true;
    }
    if (om_obj_is_small_int(o)) {
        return om_obj_small_int_value(o) != 0;
    }
    if (om_obj_is_qstr(o)) {
        // Only the empty text is false; no need to ask the string type.
        return om_obj_qstr_value(o) != OM_QSTR_;
    }
    const om_obj_type_t *type = om_obj_get_type(o);
    if (OM_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        om_obj_t r = OM_OBJ_TYPE_GET_SLOT(type, unary_op)(OM_UNARY_OP_BOOL, o);
        if (r != OM_OBJ_NULL) {
            return r == om_const_true;
        }
    }
    om_obj_t len = om_obj_len_maybe(o);
    return len != om_obj_new_small_int(0);
}

bool om_obj_is_callable(om_obj_t o) {
    const om_obj_type_t *type = om_obj_get_type(o);
    if (!OM_OBJ_TYPE_HAS_SLOT(type, call)) {
        return false;
    }
    // An instance of a user class is callable only when its class provides
    // __call__ (or derives from a callable native type).
    if (om_obj_is_instance_type(type)) {
        return om_obj_instance_is_callable(o);
    }
    return true;
}

// ---- Equality ----------------------------------------------------------------------------

// Two string words (qstr or str object) compared as text. Two qstrs are equal
// exactly when their numbers are; anything involving a str object is answered
// by the string type's own equality.
static bool str_equal(om_obj_t a, om_obj_t b) {
    if (om_obj_is_qstr(a) && om_obj_is_qstr(b)) {
        return a == b;
    }
    const om_obj_type_t *type = &str_type_ref;
    om_obj_t r = OM_OBJ_TYPE_GET_SLOT(type, binary_op)(OM_BINARY_OP_EQUAL, a, b);
    return r != OM_OBJ_NULL && om_obj_is_true(r);
}

om_obj_t om_obj_equal_not_equal(om_binary_op_t op, om_obj_t o1, om_obj_t o2) {
    const om_obj_t yes = op == OM_BINARY_OP_EQUAL ? om_const_true : om_const_false;
    const om_obj_t no = op == OM_BINARY_OP_EQUAL ? om_const_false : om_const_true;

    // Identity implies equality unless the type says otherwise (NaN). Small
    // ints and qstrs are always reflexive.
    if (o1 == o2 && (om_obj_is_small_int(o1) || om_obj_is_qstr(o1) ||
                     !(om_obj_get_type(o1)->flags & OM_TYPE_FLAG_EQ_NOT_REFLEXIVE))) {
        return yes;
    }

    om_obj_t asked = o1, other = o2;
    int passes = 2;
    if (om_obj_is_str(o1)) {
        if (om_obj_is_str(o2)) {
            return str_equal(o1, o2) ? yes : no;
        }
        asked = o2, other = o1, passes = 1;
    } else if (om_obj_is_small_int(o1)) {
        if (om_obj_is_small_int(o2)) {
            return no;
        }
        asked = o2, other = o1, passes = 1;
    }

    for (; passes > 0; --passes) {
        const om_obj_type_t *type = om_obj_get_type(asked);
        if (OM_OBJ_TYPE_HAS_SLOT(type, binary_op) &&
            ((type->flags & OM_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE) || om_obj_get_type(other) == type)) {
            om_binary_op_fun_t binary_op = OM_OBJ_TYPE_GET_SLOT(type, binary_op);
            if (op == OM_BINARY_OP_NOT_EQUAL && (type->flags & OM_TYPE_FLAG_EQ_HAS_NEQ_TEST)) {
                om_obj_t r = binary_op(OM_BINARY_OP_NOT_EQUAL, asked, other);
                if (r != OM_OBJ_NULL) {
                    return r;
                }
            }
            om_obj_t r = binary_op(OM_BINARY_OP_EQUAL, asked, other);
            if (r != OM_OBJ_NULL) {
                if (op == OM_BINARY_OP_EQUAL) {
                    return r;
                }
                // An equal pair is not unequal: invert the EQUAL answer.
                return om_obj_is_true(r) ? yes : no;
            }
        }
        om_obj_t t = asked;
        asked = other;
        other = t;
    }
    return o1 == o2 ? yes : no;
}

bool om_obj_equal(om_obj_t o1, om_obj_t o2) {
    return om_obj_is_true(om_obj_equal_not_equal(OM_BINARY_OP_EQUAL, o1, o2));
}

// ---- Identity -------------------------------------------------------------------------------

// The id of a pointer is its address. Host and board addresses may lie above
// the small-integer range, so the address is made an unsigned integer (big
// when it does not fit) rather than a small integer that would wrap negative.
om_obj_t om_obj_id(om_obj_t o) {
    if (om_obj_is_obj(o)) {
        return om_obj_new_int_from_uint((om_uint_t)o);
    }
    return om_obj_new_int((om_int_t)o);
}

om_obj_t om_identity(om_obj_t o) { return o; }
