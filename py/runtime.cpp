// Runtime operations: the generic entry points through which the interpreter
// loop, the built-in functions and the native modules act on values.
//
// Operators, calls, attribute access and iteration dispatch through the slots
// of the type records; small integers take fast paths here and only leave
// them (for the int type's own binary_op) when a result needs a big integer
// that the fast path cannot build exactly. Every failure is a Python
// exception raised by non-local return; only the _maybe and _protected forms
// and the stop sentinel report "nothing" by value.
#include "py/runtime.h"

#include <cmath>

#include "py/map.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objiter.h"
#include "py/objlist.h"
#include "py/objproperty.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/omstate.h"
#include "py/pystack.h"
#include "py/smallint.h"
#include "py/stackctrl.h"
#include "py/stream.h"

// The complex type belongs to the float layer; until it is linked no complex
// object can exist and the address reads as null.
OM_WEAK_TYPE_REF(complex_type_ref, om_type_complex);

// ---- Special-method names ------------------------------------------------------------

const qstr om_unary_op_method_name[OM_UNARY_OP_SIZEOF + 1] = {
    OM_QSTR___pos__,  OM_QSTR___neg__, OM_QSTR___invert__, OM_QSTRnull,   // not
    OM_QSTR___bool__, OM_QSTR___len__, OM_QSTR___hash__,   OM_QSTR___abs__,
    OM_QSTR___int__,  OM_QSTR___float__, OM_QSTR___complex__, OM_QSTRnull, // sizeof
};

const qstr om_binary_op_method_name[OM_BINARY_OP_IS_NOT + 1] = {
    // comparisons, in, is, exception match
    OM_QSTR___lt__, OM_QSTR___gt__, OM_QSTR___eq__, OM_QSTR___le__, OM_QSTR___ge__, OM_QSTR___ne__,
    OM_QSTRnull, OM_QSTRnull, OM_QSTRnull,
    // in-place: only += and -= have their own methods; the rest use the normal ones
    OM_QSTRnull, OM_QSTRnull, OM_QSTRnull, OM_QSTRnull, OM_QSTRnull, OM_QSTR___iadd__, OM_QSTR___isub__,
    OM_QSTRnull, OM_QSTRnull, OM_QSTRnull, OM_QSTRnull, OM_QSTRnull, OM_QSTRnull,
    // normal
    OM_QSTR___or__, OM_QSTR___xor__, OM_QSTR___and__, OM_QSTR___lshift__, OM_QSTR___rshift__, OM_QSTR___add__,
    OM_QSTR___sub__, OM_QSTR___mul__, OM_QSTR___matmul__, OM_QSTR___floordiv__, OM_QSTR___truediv__,
    OM_QSTR___mod__, OM_QSTR___pow__,
    OM_QSTR___divmod__, OM_QSTR___contains__,
    // reflected
    OM_QSTR___ror__, OM_QSTR___rxor__, OM_QSTR___rand__, OM_QSTR___rlshift__, OM_QSTR___rrshift__,
    OM_QSTR___radd__, OM_QSTR___rsub__, OM_QSTR___rmul__, OM_QSTR___rmatmul__, OM_QSTR___rfloordiv__,
    OM_QSTR___rtruediv__, OM_QSTR___rmod__, OM_QSTR___rpow__,
    // not in, is not
    OM_QSTRnull, OM_QSTRnull,
};

// ---- Unary operators -------------------------------------------------------------------

static om_obj_t small_int_unary_op(om_unary_op_t op, om_obj_t arg) {
    om_int_t v = om_obj_small_int_value(arg);
    switch (op) {
        case OM_UNARY_OP_POSITIVE:
        case OM_UNARY_OP_HASH:
        case OM_UNARY_OP_INT_MAYBE:
            return arg;
        case OM_UNARY_OP_INVERT:
            return om_obj_new_small_int(~v);   // -v - 1 stays in range
        case OM_UNARY_OP_BOOL:
            return om_obj_new_bool(v != 0);
        case OM_UNARY_OP_ABS:
            if (v >= 0) {
                return arg;
            }
            [[fallthrough]];
        case OM_UNARY_OP_NEGATIVE:
            // -(-2^30) is 2^30, one past the small range
            return om_obj_new_int_from_ll(-(long long)v);
        default:
            return OM_OBJ_NULL;   // the int type answers the rest
    }
}

om_obj_t om_unary_op(om_unary_op_t op, om_obj_t arg) {
    if (op == OM_UNARY_OP_NOT) {
        return om_obj_new_bool(!om_obj_is_true(arg));
    }
    if (om_obj_is_small_int(arg)) {
        om_obj_t r = small_int_unary_op(op, arg);
        if (r != OM_OBJ_NULL) {
            return r;
        }
    }
    if (op == OM_UNARY_OP_HASH && om_obj_is_qstr(arg)) {
        return om_obj_new_small_int((om_int_t)qstr_hash(om_obj_qstr_value(arg)));
    }
    if (op == OM_UNARY_OP_HASH && om_obj_is_str_or_bytes(arg)) {
        return om_obj_new_small_int((om_int_t)om_obj_str_get_hash(arg));
    }
    const om_obj_type_t *type = om_obj_get_type(arg);
    if (OM_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        om_obj_t r = OM_OBJ_TYPE_GET_SLOT(type, unary_op)(op, arg);
        if (r != OM_OBJ_NULL) {
            return r;
        }
    } else if (op == OM_UNARY_OP_HASH) {
        // No unary slot at all: the address is the hash (the top bit is lost).
        return om_obj_new_small_int((om_int_t)arg);
    }
    switch (op) {
        case OM_UNARY_OP_BOOL:
            return om_const_true;
        case OM_UNARY_OP_INT_MAYBE:
        case OM_UNARY_OP_FLOAT_MAYBE:
        case OM_UNARY_OP_COMPLEX_MAYBE:
            return OM_OBJ_NULL;
        default:
            om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("unsupported type for %q: '%q'"),
                              (qstr)om_unary_op_method_name[op], (qstr)type->name);
    }
}

// ---- Binary operators: small integers ----------------------------------------------------

static bool ll_fits_small(long long v) { return v >= OM_SMALL_INT_MIN && v <= OM_SMALL_INT_MAX; }

// a ** b for b > 0 by square and multiply. False when a partial result
// leaves the small range (the caller then hands the operation to the int
// type); every operand stays within 31 bits, so each 64-bit product is exact.
static bool small_int_power(om_int_t a, om_int_t b, om_obj_t *result) {
    long long ans = 1, base = a;
    for (;;) {
        if (b & 1) {
            ans *= base;
            if (!ll_fits_small(ans)) {
                return false;
            }
        }
        b >>= 1;
        if (b == 0) {
            break;
        }
        base *= base;
        if (!ll_fits_small(base)) {
            return false;
        }
    }
    *result = om_obj_new_small_int((om_int_t)ans);
    return true;
}

[[noreturn]] static void raise_unsupported_binary(om_binary_op_t op, om_obj_t lhs, om_obj_t rhs) {
    om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("unsupported types for %q: '%q', '%q'"),
                      (qstr)om_binary_op_method_name[op], (qstr)om_obj_get_type_qstr(lhs),
                      (qstr)om_obj_get_type_qstr(rhs));
}

// Both operands small integers. Returns the result, or null when the exact
// result needs the int type's big-integer arithmetic (the generic path).
static om_obj_t small_int_binary_op(om_binary_op_t op, om_obj_t lhs, om_obj_t rhs) {
    om_int_t a = om_obj_small_int_value(lhs);
    om_int_t b = om_obj_small_int_value(rhs);
    if (op >= OM_BINARY_OP_INPLACE_OR && op <= OM_BINARY_OP_INPLACE_POWER) {
        op = (om_binary_op_t)(op + (OM_BINARY_OP_OR - OM_BINARY_OP_INPLACE_OR));
    }
    switch (op) {
        case OM_BINARY_OP_LESS: return om_obj_new_bool(a < b);
        case OM_BINARY_OP_MORE: return om_obj_new_bool(a > b);
        case OM_BINARY_OP_LESS_EQUAL: return om_obj_new_bool(a <= b);
        case OM_BINARY_OP_MORE_EQUAL: return om_obj_new_bool(a >= b);
        case OM_BINARY_OP_OR: return om_obj_new_small_int(a | b);
        case OM_BINARY_OP_XOR: return om_obj_new_small_int(a ^ b);
        case OM_BINARY_OP_AND: return om_obj_new_small_int(a & b);
        case OM_BINARY_OP_ADD: return om_obj_new_int_from_ll((long long)a + b);
        case OM_BINARY_OP_SUBTRACT: return om_obj_new_int_from_ll((long long)a - b);
        case OM_BINARY_OP_MULTIPLY: return om_obj_new_int_from_ll((long long)a * b);
        case OM_BINARY_OP_LSHIFT:
            if (b < 0) {
                om_raise_ValueError(OM_ERROR_TEXT("negative shift count"));
            }
            // Done here only when a lies within the small range shifted right
            // by b, so that a << b stays small.
            if (b < 31 && a <= (OM_SMALL_INT_MAX >> b) && a >= (OM_SMALL_INT_MIN >> b)) {
                return om_obj_new_small_int((om_int_t)((om_uint_t)a << b));
            }
            return OM_OBJ_NULL;
        case OM_BINARY_OP_RSHIFT:
            if (b < 0) {
                om_raise_ValueError(OM_ERROR_TEXT("negative shift count"));
            }
            return om_obj_new_small_int(a >> (b >= 31 ? 31 : b));
        case OM_BINARY_OP_FLOOR_DIVIDE:
            if (b == 0) {
                om_raise_ZeroDivisionError();
            }
            return om_obj_new_int(om_small_int_floor_divide(a, b));   // -2^30 // -1 is big
        case OM_BINARY_OP_MODULO:
            if (b == 0) {
                om_raise_ZeroDivisionError();
            }
            return om_obj_new_small_int(om_small_int_modulo(a, b));
        case OM_BINARY_OP_TRUE_DIVIDE:
            if (b == 0) {
                om_raise_ZeroDivisionError();
            }
            return om_obj_new_float((om_float_t)a / (om_float_t)b);
        case OM_BINARY_OP_POWER: {
            if (b < 0) {
                if (a == 0) {
                    om_raise_ZeroDivisionError();   // 0 ** -n has no value
                }
                return om_obj_new_float(std::pow((om_float_t)a, (om_float_t)b));
            }
            if (b == 0) {
                return om_obj_new_small_int(1);
            }
            om_obj_t r;
            return small_int_power(a, b, &r) ? r : OM_OBJ_NULL;
        }
        case OM_BINARY_OP_DIVMOD: {
            if (b == 0) {
                om_raise_ZeroDivisionError();
            }
            om_obj_t items[2] = {om_obj_new_int(om_small_int_floor_divide(a, b)),
                                  om_obj_new_small_int(om_small_int_modulo(a, b))};
            return om_obj_new_tuple(2, items);
        }
        default:
            raise_unsupported_binary(op, lhs, rhs);
    }
}

// ---- Binary operators: generic ------------------------------------------------------------

// A match of exc against rhs, an exception class or a tuple of them. The
// tuple is tested in order, so an entry that is not a class raises only when
// no earlier entry matched.
static om_obj_t exception_match(om_obj_t lhs, om_obj_t rhs) {
    if (om_obj_is_exception_type(rhs)) {
        return om_obj_new_bool(om_obj_exception_match(lhs, om_obj_to_ptr<om_obj_type_t>(rhs)));
    }
    if (om_obj_get_type(rhs) == &om_type_tuple) {
        size_t len;
        om_obj_t *items;
        om_obj_get_array(rhs, &len, &items);
        for (size_t i = 0; i < len; ++i) {
            if (!om_obj_is_exception_type(items[i])) {
                raise_unsupported_binary(OM_BINARY_OP_EXCEPTION_MATCH, lhs, items[i]);
            }
            if (om_obj_exception_match(lhs, om_obj_to_ptr<om_obj_type_t>(items[i]))) {
                return om_const_true;
            }
        }
        return om_const_false;
    }
    raise_unsupported_binary(OM_BINARY_OP_EXCEPTION_MATCH, lhs, rhs);
}

// A small-integer lhs with a float or complex rhs: that type's operation with
// lhs converted. Null when rhs is neither.
static om_obj_t small_int_with_float(om_binary_op_t op, om_obj_t lhs, om_obj_t rhs) {
    om_int_t a = om_obj_small_int_value(lhs);
    const om_obj_type_t *rtype = om_obj_get_type(rhs);
    om_obj_t converted;
    if (om_obj_is_float(rhs)) {
        converted = om_obj_new_float((om_float_t)a);
    } else if (rtype == &complex_type_ref && rtype != nullptr) {
        om_obj_complex_t *c = om_obj_malloc(om_obj_complex_t, rtype);
        c->real = (om_float_t)a;
        c->imag = 0.0f;
        converted = om_obj_from_ptr(c);
    } else {
        return OM_OBJ_NULL;
    }
    om_obj_t r = OM_OBJ_TYPE_HAS_SLOT(rtype, binary_op) ? OM_OBJ_TYPE_GET_SLOT(rtype, binary_op)(op, converted, rhs)
                                                         : OM_OBJ_NULL;
    if (r == OM_OBJ_NULL) {
        raise_unsupported_binary(op, lhs, rhs);
    }
    return r;
}

// `rhs in lhs` for a container whose type does not answer CONTAINS: compare
// every item it yields (TypeError when it is not iterable).
static om_obj_t contains_by_iteration(om_obj_t container, om_obj_t item) {
    om_obj_iter_buf_t iter_buf;
    om_obj_t it = om_getiter(container, &iter_buf);
    om_obj_t next;
    while ((next = om_iternext(it)) != OM_OBJ_STOP_ITERATION) {
        if (om_obj_equal(next, item)) {
            return om_const_true;
        }
    }
    return om_const_false;
}

static bool is_inplace_op(om_binary_op_t op) { return op >= OM_BINARY_OP_INPLACE_OR && op <= OM_BINARY_OP_INPLACE_POWER; }
static bool is_normal_op(om_binary_op_t op) { return op >= OM_BINARY_OP_OR && op <= OM_BINARY_OP_POWER; }
static bool is_reverse_op(om_binary_op_t op) { return op >= OM_BINARY_OP_REVERSE_OR && op <= OM_BINARY_OP_REVERSE_POWER; }

om_obj_t om_binary_op(om_binary_op_t op, om_obj_t lhs, om_obj_t rhs) {
    switch (op) {
        case OM_BINARY_OP_EQUAL:
        case OM_BINARY_OP_NOT_EQUAL:
            return om_obj_equal_not_equal(op, lhs, rhs);
        case OM_BINARY_OP_IS:
            return om_obj_new_bool(lhs == rhs);
        case OM_BINARY_OP_IS_NOT:
            return om_obj_new_bool(lhs != rhs);
        case OM_BINARY_OP_NOT_IN:
            return om_obj_new_bool(!om_obj_is_true(om_binary_op(OM_BINARY_OP_IN, lhs, rhs)));
        case OM_BINARY_OP_EXCEPTION_MATCH:
            return exception_match(lhs, rhs);
        case OM_BINARY_OP_IN: {
            // `a in b` is b's CONTAINS with a
            om_obj_t t = lhs;
            lhs = rhs;
            rhs = t;
            op = OM_BINARY_OP_CONTAINS;
            break;
        }
        default:
            break;
    }

    if (om_obj_is_small_int(lhs)) {
        if (om_obj_is_small_int(rhs)) {
            om_obj_t r = small_int_binary_op(op, lhs, rhs);
            if (r != OM_OBJ_NULL) {
                return r;
            }
            // Needs a big integer: the int type continues below.
        } else {
            om_obj_t r = small_int_with_float(op, lhs, rhs);
            if (r != OM_OBJ_NULL) {
                return r;
            }
        }
    }

    // Ask lhs's type; an in-place operator falls back to its normal form, a
    // normal operator to the reflected one on the other operand's type.
    for (;;) {
        const om_obj_type_t *type = om_obj_get_type(lhs);
        if (OM_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
            om_obj_t r = OM_OBJ_TYPE_GET_SLOT(type, binary_op)(op, lhs, rhs);
            if (r != OM_OBJ_NULL) {
                return r;
            }
            // A native operator accepts an instance of a subclass of a
            // native type on the right as its native object.
            if (op != OM_BINARY_OP_CONTAINS && !om_obj_is_instance_type(type)) {
                om_obj_t sub = om_obj_instance_native_operand(rhs, op);
                if (sub != OM_OBJ_NULL) {
                    r = OM_OBJ_TYPE_GET_SLOT(type, binary_op)(op, lhs, sub);
                    if (r != OM_OBJ_NULL) {
                        return r;
                    }
                }
            }
        }
        if (is_inplace_op(op)) {
            op = (om_binary_op_t)(op + (OM_BINARY_OP_OR - OM_BINARY_OP_INPLACE_OR));
        } else if (is_normal_op(op)) {
            op = (om_binary_op_t)(op + (OM_BINARY_OP_REVERSE_OR - OM_BINARY_OP_OR));
            om_obj_t t = lhs;
            lhs = rhs;
            rhs = t;
        } else {
            break;
        }
    }
    if (is_reverse_op(op)) {
        op = (om_binary_op_t)(op - (OM_BINARY_OP_REVERSE_OR - OM_BINARY_OP_OR));
        om_obj_t t = lhs;
        lhs = rhs;
        rhs = t;
    }
    if (op == OM_BINARY_OP_CONTAINS) {
        return contains_by_iteration(lhs, rhs);
    }
    raise_unsupported_binary(op, lhs, rhs);
}

// ---- Calls ---------------------------------------------------------------------------------

om_obj_t om_call_function_n_kw(om_obj_t fun, size_t n_args, size_t n_kw, const om_obj_t *args) {
    const om_obj_type_t *type = om_obj_get_type(fun);
    if (OM_OBJ_TYPE_HAS_SLOT(type, call)) {
        return OM_OBJ_TYPE_GET_SLOT(type, call)(fun, n_args, n_kw, args);
    }
    om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("'%q' object isn't callable"), (qstr)type->name);
}

om_obj_t om_call_function_0(om_obj_t fun) { return om_call_function_n_kw(fun, 0, 0, nullptr); }

om_obj_t om_call_function_1(om_obj_t fun, om_obj_t arg) { return om_call_function_n_kw(fun, 1, 0, &arg); }

om_obj_t om_call_function_2(om_obj_t fun, om_obj_t arg1, om_obj_t arg2) {
    om_obj_t args[2] = {arg1, arg2};
    return om_call_function_n_kw(fun, 2, 0, args);
}

om_obj_t om_call_method_n_kw(size_t n_args, size_t n_kw, const om_obj_t *args) {
    size_t adjust = args[1] == OM_OBJ_NULL ? 0 : 1;
    return om_call_function_n_kw(args[0], n_args + adjust, n_kw, args + 2 - adjust);
}

// ---- Calls with starred arguments ----------------------------------------------------------

// The combined argument array of a starred call. It is always the newest
// block of the Python stack (nothing else stays allocated there while it is
// filled: a Python __next__ frees its frame before returning), so growing it
// in place keeps its contents.
struct star_args_t {
    om_obj_t *items;
    size_t alloc;
    size_t len;
};

static void star_args_ensure(star_args_t *a, size_t extra) {
    if (a->len + extra <= a->alloc) {
        return;
    }
    OM_ASSERT(reinterpret_cast<uint8_t *>(a->items) + ((a->alloc * sizeof(om_obj_t) + 7) & ~(size_t)7) ==
              OM_STATE_THREAD(pystack_cur));
    size_t new_alloc = a->alloc * 2;
    if (new_alloc < a->len + extra) {
        new_alloc = a->len + extra;
    }
    om_pystack_free(a->items);
    a->items = static_cast<om_obj_t *>(om_pystack_alloc(new_alloc * sizeof(om_obj_t)));
    a->alloc = new_alloc;
}

static void star_args_push(star_args_t *a, om_obj_t o) {
    star_args_ensure(a, 1);
    a->items[a->len++] = o;
}

static bool is_tuple_or_list(om_obj_t o) {
    const om_obj_type_t *t = om_obj_get_type(o);
    return t == &om_type_tuple || t == &om_type_list;
}

static void star_args_push_iterable(star_args_t *a, om_obj_t seq) {
    if (is_tuple_or_list(seq)) {
        size_t len;
        om_obj_t *items;
        om_obj_get_array(seq, &len, &items);
        star_args_ensure(a, len);
        for (size_t i = 0; i < len; ++i) {
            a->items[a->len++] = items[i];
        }
        return;
    }
    om_obj_iter_buf_t iter_buf;
    om_obj_t it = om_getiter(seq, &iter_buf);
    om_obj_t item;
    while ((item = om_iternext(it)) != OM_OBJ_STOP_ITERATION) {
        star_args_push(a, item);
    }
}

// A ** key as the qstr word a keyword pair carries.
static om_obj_t keyword_name(om_obj_t key) {
    if (!om_obj_is_str(key)) {
        om_raise_TypeError(OM_ERROR_TEXT("keywords must be strings"));
    }
    return om_obj_str_intern_checked(key);
}

static void star_args_push_mapping(star_args_t *a, om_obj_t mapping) {
    if (om_obj_is_dict_or_ordereddict(mapping)) {
        om_map_t *map = om_obj_dict_get_map(mapping);
        size_t end = map->is_ordered ? map->used : map->alloc;
        for (size_t i = 0; i < end; ++i) {
            if (om_map_slot_is_filled(map, i)) {
                om_obj_t key = keyword_name(map->table[i].key);
                star_args_ensure(a, 2);
                a->items[a->len++] = key;
                a->items[a->len++] = map->table[i].value;
            }
        }
        return;
    }
    // Any other mapping: its keys() and __getitem__.
    om_obj_t dest[3];
    om_load_method(mapping, OM_QSTR_keys, dest);
    om_obj_t keys = om_call_method_n_kw(0, 0, dest);
    om_obj_iter_buf_t iter_buf;
    om_obj_t it = om_getiter(keys, &iter_buf);
    om_obj_t key;
    while ((key = om_iternext(it)) != OM_OBJ_STOP_ITERATION) {
        om_obj_t name = keyword_name(key);
        om_load_method(mapping, OM_QSTR___getitem__, dest);
        dest[2] = key;
        om_obj_t value = om_call_method_n_kw(1, 0, dest);
        star_args_ensure(a, 2);
        a->items[a->len++] = name;
        a->items[a->len++] = value;
    }
}

om_obj_t om_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const om_obj_t *args) {
    size_t n_args = n_args_n_kw & 0xff;
    size_t n_kw = (n_args_n_kw >> 8) & 0xff;
    om_obj_t fun = args[0];
    const om_obj_t *pos = args + 1 + (have_self ? 1 : 0);
    const om_obj_t *kw = pos + n_args;
    om_uint_t star_bits = (om_uint_t)om_obj_small_int_value(kw[2 * n_kw]);

    // Estimate the size: starred sequences of known length count their
    // items, ** dicts two words per entry; anything else grows the array.
    size_t estimate = (have_self ? 1 : 0);
    for (size_t i = 0; i < n_args; ++i) {
        om_obj_t len = OM_OBJ_NULL;
        if (i < 31 && (star_bits >> i) & 1) {
            len = om_obj_len_maybe(pos[i]);
            estimate += (len != OM_OBJ_NULL && om_obj_is_small_int(len)) ? (size_t)om_obj_small_int_value(len) : 0;
        } else {
            estimate += 1;
        }
    }
    for (size_t i = 0; i < n_kw; ++i) {
        if (kw[2 * i] != OM_OBJ_NULL) {
            estimate += 2;
        } else if (om_obj_is_dict_or_ordereddict(kw[2 * i + 1])) {
            estimate += 2 * om_obj_dict_len(kw[2 * i + 1]);
        }
    }

    star_args_t a;
    a.alloc = estimate == 0 ? 1 : estimate;
    a.len = 0;
    a.items = static_cast<om_obj_t *>(om_pystack_alloc(a.alloc * sizeof(om_obj_t)));
    if (have_self) {
        a.items[a.len++] = args[1];
    }
    for (size_t i = 0; i < n_args; ++i) {
        if (i < 31 && (star_bits >> i) & 1) {
            star_args_push_iterable(&a, pos[i]);
        } else {
            star_args_push(&a, pos[i]);
        }
    }
    size_t n_pos = a.len;
    for (size_t i = 0; i < n_kw; ++i) {
        if (kw[2 * i] == OM_OBJ_NULL) {
            star_args_push_mapping(&a, kw[2 * i + 1]);
        } else {
            star_args_ensure(&a, 2);
            a.items[a.len++] = kw[2 * i];
            a.items[a.len++] = kw[2 * i + 1];
        }
    }
    om_obj_t result = om_call_function_n_kw(fun, n_pos, (a.len - n_pos) / 2, a.items);
    om_pystack_free(a.items);
    return result;
}

// ---- Attributes and methods ------------------------------------------------------------------

static bool is_type_obj(om_obj_t o) { return om_obj_is_obj(o) && om_obj_get_type(o) == &om_type_type; }

void om_convert_member_lookup(om_obj_t self, const om_obj_type_t *type, om_obj_t member, om_obj_t *dest) {
    const om_obj_type_t *mtype = om_obj_get_type(member);
    if (mtype->flags & OM_TYPE_FLAG_BINDS_SELF) {
        if (!(mtype->flags & OM_TYPE_FLAG_BUILTIN_FUN)) {
            dest[0] = member;   // a bytecode function binds self (if any)
            dest[1] = self;
        } else if (type->flags & OM_TYPE_FLAG_INSTANCE_TYPE) {
            dest[0] = member;   // a native function stored on a user class acts as a static method
        } else if (self == OM_OBJ_NULL && type != &om_type_object) {
            // str.upper: the caller's first argument must be a str
            dest[0] = om_obj_new_checked_fun(type, member);
        } else {
            dest[0] = member;
            dest[1] = self;
        }
    } else if (mtype == &om_type_staticmethod) {
        dest[0] = om_obj_to_ptr<om_obj_static_class_method_t>(member)->fun;
    } else if (mtype == &om_type_classmethod) {
        om_obj_t cls;
        if (self == OM_OBJ_NULL) {
            cls = om_obj_from_ptr(type);
        } else if (is_type_obj(self)) {
            cls = self;
        } else {
            cls = om_obj_from_ptr(om_obj_get_type(self));
        }
        dest[0] = om_obj_to_ptr<om_obj_static_class_method_t>(member)->fun;
        dest[1] = cls;
    } else if (mtype == &om_type_property && self != OM_OBJ_NULL && !(type->flags & OM_TYPE_FLAG_INSTANCE_TYPE)) {
        om_obj_t getter = om_obj_property_get(member)[0];
        if (getter == om_const_none) {
            om_raise_AttributeError(OM_ERROR_TEXT("unreadable attribute"));
        }
        dest[0] = om_call_function_1(getter, self);
    } else {
        dest[0] = member;
    }
}

// The entry for attr in type's locals dict, or null.
static om_map_elem_t *locals_lookup(const om_obj_type_t *type, qstr attr) {
    if (!OM_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        return nullptr;
    }
    const om_obj_dict_t *locals = OM_OBJ_TYPE_GET_SLOT(type, locals_dict);
    // A plain lookup never changes the map; constant tables are not written.
    return om_map_lookup(const_cast<om_map_t *>(&locals->map), om_obj_new_qstr(attr), OM_MAP_LOOKUP);
}

void om_load_method_maybe(om_obj_t obj, qstr attr, om_obj_t *dest) {
    dest[0] = OM_OBJ_NULL;
    dest[1] = OM_OBJ_NULL;
    const om_obj_type_t *type = om_obj_get_type(obj);
    if (attr == OM_QSTR___class__) {
        dest[0] = om_obj_from_ptr(type);
        return;
    }
    if (attr == OM_QSTR___next__ && (type->flags & OM_TYPE_FLAG_ITER_IS_ITERNEXT)) {
        dest[0] = om_obj_from_ptr(&om_builtin_next_obj);
        dest[1] = obj;
        return;
    }
    if (OM_OBJ_TYPE_HAS_SLOT(type, attr)) {
        OM_OBJ_TYPE_GET_SLOT(type, attr)(obj, attr, dest);
        if (dest[1] != OM_OBJ_SENTINEL) {
            return;
        }
        dest[1] = OM_OBJ_NULL;   // the slot asks for the generic lookup
    }
    om_map_elem_t *elem = locals_lookup(type, attr);
    if (elem == nullptr) {
        return;
    }
    if (om_obj_get_type(elem->value) == &om_type_property && !(type->flags & OM_TYPE_FLAG_HAS_SPECIAL_ACCESSORS)) {
        return;   // properties are seen only by types that say they have them
    }
    om_convert_member_lookup(obj, type, elem->value, dest);
}

void om_load_method(om_obj_t obj, qstr attr, om_obj_t *dest) {
    om_load_method_maybe(obj, attr, dest);
    if (dest[0] != OM_OBJ_NULL) {
        return;
    }
    if (is_type_obj(obj)) {
        om_raise_msg_varg(&om_type_AttributeError, OM_ERROR_TEXT("type object '%q' has no attribute '%q'"),
                          (qstr)om_obj_to_ptr<om_obj_type_t>(obj)->name, (qstr)attr);
    }
    om_raise_msg_varg(&om_type_AttributeError, OM_ERROR_TEXT("'%q' object has no attribute '%q'"),
                      (qstr)om_obj_get_type_qstr(obj), (qstr)attr);
}

void om_load_method_protected(om_obj_t obj, qstr attr, om_obj_t *dest, bool catch_all) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        om_load_method_maybe(obj, attr, dest);
        nlr_pop();
        return;
    }
    // catch_all still lets through what is not an Exception: a keyboard
    // interrupt or a reload request must reach the program.
    const om_obj_type_t *swallowed = catch_all ? &om_type_Exception : &om_type_AttributeError;
    if (!om_obj_exception_match(nlr.ret_val, swallowed)) {
        nlr_jump(nlr.ret_val);
    }
    dest[0] = OM_OBJ_NULL;
    dest[1] = OM_OBJ_NULL;
}

om_obj_t om_load_attr(om_obj_t obj, qstr attr) {
    om_obj_t dest[2];
    om_load_method(obj, attr, dest);
    if (dest[1] == OM_OBJ_NULL) {
        return dest[0];
    }
    return om_obj_new_bound_meth(dest[0], dest[1]);
}

void om_store_attr(om_obj_t obj, qstr attr, om_obj_t value) {
    const om_obj_type_t *type = om_obj_get_type(obj);
    if (OM_OBJ_TYPE_HAS_SLOT(type, attr)) {
        om_obj_t dest[2] = {OM_OBJ_SENTINEL, value};
        OM_OBJ_TYPE_GET_SLOT(type, attr)(obj, attr, dest);
        if (dest[0] == OM_OBJ_NULL) {
            return;
        }
    } else if (obj != OM_OBJ_NULL) {
        om_map_elem_t *elem = locals_lookup(type, attr);
        if (elem != nullptr && om_obj_get_type(elem->value) == &om_type_property) {
            const om_obj_t *proxy = om_obj_property_get(elem->value);
            if (value != OM_OBJ_NULL && proxy[1] != om_const_none) {
                om_call_function_2(proxy[1], obj, value);
                return;
            }
            if (value == OM_OBJ_NULL && proxy[2] != om_const_none) {
                om_call_function_1(proxy[2], obj);
                return;
            }
        }
    }
    if (value == OM_OBJ_NULL) {
        om_raise_msg_varg(&om_type_AttributeError, OM_ERROR_TEXT("can't delete attribute '%q' of '%q' object"),
                          (qstr)attr, (qstr)type->name);
    }
    om_raise_msg_varg(&om_type_AttributeError, OM_ERROR_TEXT("can't set attribute '%q' of '%q' object"), (qstr)attr,
                      (qstr)type->name);
}

// ---- Iteration ----------------------------------------------------------------------------------

om_obj_t om_getiter(om_obj_t obj, om_obj_iter_buf_t *iter_buf) {
    const om_obj_type_t *type = om_obj_get_type(obj);
    om_uint_t iter_flags = type->flags & OM_TYPE_FLAG_ITER_IS_STREAM;
    if (iter_flags == OM_TYPE_FLAG_ITER_IS_ITERNEXT || iter_flags == OM_TYPE_FLAG_ITER_IS_STREAM) {
        return obj;   // its own iterator
    }
    if (OM_OBJ_TYPE_HAS_SLOT(type, iter)) {
        om_getiter_fun_t getiter = iter_flags == OM_TYPE_FLAG_ITER_IS_CUSTOM ? OM_OBJ_TYPE_ITER_SLOT(type).iter_custom->getiter
                                                                              : OM_OBJ_TYPE_ITER_SLOT(type).getiter;
        if (iter_buf == nullptr && !(type->flags & OM_TYPE_FLAG_INSTANCE_TYPE)) {
            // The iterator may outlive the caller's frame: give it heap storage.
            iter_buf = static_cast<om_obj_iter_buf_t *>(m_malloc(sizeof(om_obj_iter_buf_t)));
        }
        om_obj_t it = getiter(obj, iter_buf);
        if (it != OM_OBJ_NULL) {
            return it;
        }
    }
    om_obj_t dest[2];
    om_load_method_maybe(obj, OM_QSTR___getitem__, dest);
    if (dest[0] != OM_OBJ_NULL) {
        return om_obj_new_getitem_iter(dest, iter_buf);
    }
    om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("'%q' object isn't iterable"), (qstr)type->name);
}

// The iternext function of a type that has one, else null. Stream types
// iterate by lines through the stream layer.
static om_iternext_fun_t type_iternext(const om_obj_type_t *type) {
    om_uint_t iter_flags = type->flags & OM_TYPE_FLAG_ITER_IS_STREAM;
    if (iter_flags == OM_TYPE_FLAG_ITER_IS_STREAM) {
        return om_stream_unbuffered_iter;
    }
    if (iter_flags == OM_TYPE_FLAG_ITER_IS_ITERNEXT && OM_OBJ_TYPE_HAS_SLOT(type, iter)) {
        return OM_OBJ_TYPE_ITER_SLOT(type).iternext;
    }
    if (iter_flags == OM_TYPE_FLAG_ITER_IS_CUSTOM && OM_OBJ_TYPE_HAS_SLOT(type, iter)) {
        return OM_OBJ_TYPE_ITER_SLOT(type).iter_custom->iternext;
    }
    return nullptr;
}

[[noreturn]] static void raise_not_an_iterator(const om_obj_type_t *type) {
    om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("'%q' object isn't an iterator"), (qstr)type->name);
}

// The __next__ method of iter in dest (dest[0] null when it has none).
// Stream types are excluded: their __next__ is the built-in next, which
// would come straight back here.
static void load_next_method(om_obj_t iter, const om_obj_type_t *type, om_obj_t *dest) {
    if ((type->flags & OM_TYPE_FLAG_ITER_IS_STREAM) == OM_TYPE_FLAG_ITER_IS_STREAM) {
        dest[0] = dest[1] = OM_OBJ_NULL;
        return;
    }
    om_load_method_maybe(iter, OM_QSTR___next__, dest);
}

om_obj_t om_iternext_allow_raise(om_obj_t iter) {
    const om_obj_type_t *type = om_obj_get_type(iter);
    om_iternext_fun_t iternext = type_iternext(type);
    if (iternext != nullptr) {
        OM_STATE_THREAD(stop_iteration_arg) = OM_OBJ_NULL;
        return iternext(iter);
    }
    om_obj_t dest[2];
    load_next_method(iter, type, dest);
    if (dest[0] == OM_OBJ_NULL) {
        raise_not_an_iterator(type);
    }
    return om_call_method_n_kw(0, 0, dest);
}

om_obj_t om_iternext(om_obj_t iter) {
    om_cstack_check();
    const om_obj_type_t *type = om_obj_get_type(iter);
    om_iternext_fun_t iternext = type_iternext(type);
    if (iternext != nullptr) {
        OM_STATE_THREAD(stop_iteration_arg) = OM_OBJ_NULL;
        return iternext(iter);
    }
    om_obj_t dest[2];
    load_next_method(iter, type, dest);
    if (dest[0] == OM_OBJ_NULL) {
        raise_not_an_iterator(type);
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        om_obj_t r = om_call_method_n_kw(0, 0, dest);
        nlr_pop();
        return r;
    }
    if (!om_obj_exception_match(nlr.ret_val, &om_type_StopIteration)) {
        nlr_jump(nlr.ret_val);
    }
    // A StopIteration from __next__ is the end; its value travels on.
    om_obj_exception_t *exc = om_obj_exception_get_native(nlr.ret_val);
    om_obj_t value = OM_OBJ_NULL;
    if (exc != nullptr && exc->args->len > 0) {
        value = exc->args->items[0];
    }
    OM_STATE_THREAD(stop_iteration_arg) = value;
    return OM_OBJ_STOP_ITERATION;
}

// next(iterator[, default]). With a default a StopIteration from __next__ is
// caught and the default returned; without one it propagates as raised.
static om_obj_t builtin_next(size_t n_args, const om_obj_t *args) {
    om_obj_t r = n_args == 2 ? om_iternext(args[0]) : om_iternext_allow_raise(args[0]);
    if (r != OM_OBJ_STOP_ITERATION) {
        return r;
    }
    if (n_args == 2) {
        return args[1];
    }
    om_raise_StopIteration(OM_STATE_THREAD(stop_iteration_arg));
}
OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(om_builtin_next_obj, 1, 2, builtin_next);
