// The core constant types and objects: type, object, NoneType, bool, the
// singleton type with Ellipsis and NotImplemented, and the empty tuple.
#include "py/obj.h"

#include "py/objint.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"

OM_WEAK_TYPE_REF(tuple_type_ref, om_type_tuple);

static void print_text(const om_print_t *print, const char *s) { print->print_strn(print->data, s, std::strlen(s)); }

// Constructors here take at most one positional argument and no keywords.
static void check_at_most_one_arg(size_t n_args, size_t n_kw) {
    if (n_kw != 0 || n_args > 1) {
        om_raise_TypeError(OM_ERROR_TEXT("function takes at most 1 positional argument"));
    }
}

// ---- type --------------------------------------------------------------------------

static void type_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    (void)kind;
    print_text(print, "<class '");
    print_text(print, qstr_str(om_obj_to_ptr<om_obj_type_t>(self)->name));
    print_text(print, "'>");
}

// type(x) is the type of x; type(name, bases, dict) creates a class.
static om_obj_t type_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args) {
    (void)type;
    if (n_kw == 0 && n_args == 1) {
        return om_obj_from_ptr(om_obj_get_type(args[0]));
    }
    if (n_kw == 0 && n_args == 3) {
        if (!om_obj_is_str(args[0])) {
            om_raise_TypeError(OM_ERROR_TEXT("type() name must be a string"));
        }
        return om_obj_new_type(om_obj_qstr_value(om_obj_str_intern_checked(args[0])), args[1], args[2]);
    }
    om_raise_TypeError(OM_ERROR_TEXT("type takes 1 or 3 arguments"));
}

// Calling a type constructs an instance through its make_new slot.
static om_obj_t type_call(om_obj_t self, size_t n_args, size_t n_kw, const om_obj_t *args) {
    const om_obj_type_t *type = om_obj_to_ptr<const om_obj_type_t>(self);
    if (!OM_OBJ_TYPE_HAS_SLOT(type, make_new)) {
        om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("cannot create '%q' instances"), (qstr)type->name);
    }
    return OM_OBJ_TYPE_GET_SLOT(type, make_new)(type, n_args, n_kw, args);
}

// Class attributes (__name__, __dict__, __bases__, members of the class and
// its bases) come from the class layer (py/objtype_super.cpp).
OM_DEFINE_CONST_OBJ_TYPE(om_type_type, OM_QSTR_type, OM_TYPE_FLAG_NONE, OM_SLOT(make_new, type_make_new),
                         OM_SLOT(print, type_print), OM_SLOT(call, type_call), OM_SLOT(attr, om_obj_type_attr));

// ---- object ---------------------------------------------------------------------------

static om_obj_t object_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args) {
    (void)args;
    if (n_args != 0 || n_kw != 0) {
        om_raise_TypeError(OM_ERROR_TEXT("object() takes no arguments"));
    }
    return om_obj_from_ptr(om_obj_malloc(om_obj_base_t, type));
}

// Its methods (__init__, __new__, __setattr__, __delattr__) are reached
// through super() and explicit object.name lookups, never through a class.
OM_DEFINE_CONST_OBJ_TYPE(om_type_object, OM_QSTR_object, OM_TYPE_FLAG_NONE, OM_SLOT(make_new, object_make_new),
                         OM_SLOT(locals_dict, &om_type_object_locals_dict));

// ---- None -------------------------------------------------------------------------------

static void none_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    (void)self;
    print_text(print, kind == PRINT_JSON ? "null" : "None");
}

OM_DEFINE_CONST_OBJ_TYPE(om_type_NoneType, OM_QSTR_NoneType, OM_TYPE_FLAG_PRINT_JSON, OM_SLOT(print, none_print));

// ---- bool ---------------------------------------------------------------------------------

static om_obj_t bool_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args) {
    (void)type;
    check_at_most_one_arg(n_args, n_kw);
    return om_obj_new_bool(n_args == 1 && om_obj_is_true(args[0]));
}

static void bool_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    bool v = self == om_const_true;
    if (kind == PRINT_JSON) {
        print_text(print, v ? "true" : "false");
    } else {
        print_text(print, v ? "True" : "False");
    }
}

// A bool acts as the int 0 or 1.
static om_obj_t bool_unary_op(om_unary_op_t op, om_obj_t self) {
    om_int_t v = self == om_const_true;
    switch (op) {
        case OM_UNARY_OP_BOOL:
            return self;
        case OM_UNARY_OP_HASH:
        case OM_UNARY_OP_POSITIVE:
        case OM_UNARY_OP_ABS:
        case OM_UNARY_OP_INT_MAYBE:
            return om_obj_new_small_int(v);
        case OM_UNARY_OP_NEGATIVE:
            return om_obj_new_small_int(-v);
        case OM_UNARY_OP_INVERT:
            return om_obj_new_small_int(~v);
        case OM_UNARY_OP_FLOAT_MAYBE:
            return om_obj_new_float((om_float_t)v);
        default:
            return OM_OBJ_NULL;
    }
}

// A bool acts as the int 0 or 1 in every operation: the bitwise operators
// between two bools give a bool, everything else is the int arithmetic
// (which also takes floats, complex numbers, big ints and the repetition of
// sequences on the other side).
static om_obj_t bool_binary_op(om_binary_op_t op, om_obj_t lhs, om_obj_t rhs) {
    om_int_t x = lhs == om_const_true;
    bool rhs_bool = rhs == om_const_true || rhs == om_const_false;
    if (rhs_bool) {
        om_int_t y = rhs == om_const_true;
        switch (op) {
            case OM_BINARY_OP_AND:
            case OM_BINARY_OP_INPLACE_AND:
                return om_obj_new_bool(x & y);
            case OM_BINARY_OP_OR:
            case OM_BINARY_OP_INPLACE_OR:
                return om_obj_new_bool(x | y);
            case OM_BINARY_OP_XOR:
            case OM_BINARY_OP_INPLACE_XOR:
                return om_obj_new_bool(x ^ y);
            default:
                break;
        }
    }
    return om_obj_int_binary_op(op, om_obj_new_small_int(x), rhs);
}

OM_DEFINE_CONST_OBJ_TYPE(om_type_bool, OM_QSTR_bool, OM_TYPE_FLAG_PRINT_JSON | OM_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE,
                         OM_SLOT(make_new, bool_make_new), OM_SLOT(print, bool_print),
                         OM_SLOT(unary_op, bool_unary_op), OM_SLOT(binary_op, bool_binary_op),
                         // bool is a kind of int: isinstance(True, int) holds.
                         OM_SLOT(parent, static_cast<const void *>(&om_type_int)));

// ---- Ellipsis and NotImplemented ----------------------------------------------------------

static void singleton_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    (void)kind;
    print_text(print, qstr_str(om_obj_to_ptr<om_obj_singleton_t>(self)->name));
}

OM_DEFINE_CONST_OBJ_TYPE(om_type_singleton, OM_QSTR_, OM_TYPE_FLAG_NONE, OM_SLOT(print, singleton_print));

const om_obj_singleton_t om_const_ellipsis_obj_ = {{&om_type_singleton}, OM_QSTR_Ellipsis};
const om_obj_singleton_t om_const_notimplemented_obj_ = {{&om_type_singleton}, OM_QSTR_NotImplemented};

// ---- The empty tuple ------------------------------------------------------------------------

const om_obj_tuple_t om_const_empty_tuple_obj_ = {{&tuple_type_ref}, 0};
