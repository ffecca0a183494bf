// The builtins module and the built-in functions of the interpreter core.
//
// Every function here is a constant native function object whose record
// carries its argument limits, so a call outside them is a TypeError before
// the C function runs. The module's globals are one constant ordered table;
// its order is part of the published interface (dir(builtins), help).
//
// Departures from the usual Python behaviour are deliberate and small:
// pow() has no three-argument form, iter() no sentinel form, next() no
// default, sorted() is not stable, and min()/max() keep the first of equal
// extremes.
#include "py/modbuiltins.h"
#include "py/objtype.h"

#include <cmath>

#include "py/map.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objarray.h"
#include "py/objexcept.h"
#include "py/objfloat.h"
#include "py/objint.h"
#include "py/objiter.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objproperty.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/omhooks.h"
#include "py/omprint.h"
#include "py/omstate.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/stream.h"

// bytearray belongs to the array layer; ord() accepts one when it is linked.
OM_WEAK_TYPE_REF(builtins_bytearray_type_ref_, om_type_bytearray);

static bool is_int_like(om_obj_t o) {
    return om_obj_is_small_int(o) || o == om_const_true || o == om_const_false ||
           (om_obj_is_obj(o) && om_obj_get_type(o) == &om_type_int);
}

// ---- Arithmetic and conversion ---------------------------------------------------------

static om_obj_t builtin_abs(om_obj_t x) { return om_unary_op(OM_UNARY_OP_ABS, x); }
OM_DEFINE_CONST_FUN_OBJ_1(om_builtin_abs_obj, builtin_abs);

static om_obj_t builtin_hash(om_obj_t x) { return om_unary_op(OM_UNARY_OP_HASH, x); }
OM_DEFINE_CONST_FUN_OBJ_1(om_builtin_hash_obj, builtin_hash);

static om_obj_t builtin_divmod(om_obj_t a, om_obj_t b) { return om_binary_op(OM_BINARY_OP_DIVMOD, a, b); }
OM_DEFINE_CONST_FUN_OBJ_2(om_builtin_divmod_obj, builtin_divmod);

static om_obj_t builtin_pow(size_t n_args, const om_obj_t *args) {
    if (n_args == 3) {
        om_raise_NotImplementedError(OM_ERROR_TEXT("3-arg pow() not supported"));
    }
    return om_binary_op(OM_BINARY_OP_POWER, args[0], args[1]);
}
OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(om_builtin_pow_obj, 2, 3, builtin_pow);

// bin(x) is '{:#b}'.format(x); oct(x) and hex(x) are '%#o' % x and
// '%#x' % x: the formatting operators' own texts. Only integers (and bools)
// are taken, TypeError otherwise: the operators would take a tuple as their
// argument list, and the format would refuse a float with a ValueError.
static void check_int_like(om_obj_t x) {
    if (!is_int_like(x)) {
        om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("can't convert %q to int"), (qstr)om_obj_get_type_qstr(x));
    }
}

static om_obj_t builtin_bin(om_obj_t x) {
    check_int_like(x);
    size_t len;
    const char *fmt = qstr_data(OM_QSTR__brace_open__colon__hash_b_brace_close_, &len);
    vstr_t vstr;
    vstr_init(&vstr, 16);
    int arg_i = 0;
    om_obj_str_format_helper(&vstr, fmt, fmt + len, &arg_i, 1, &x, nullptr);
    return om_obj_new_str_from_utf8_vstr(&vstr);
}
OM_DEFINE_CONST_FUN_OBJ_1(om_builtin_bin_obj, builtin_bin);

static om_obj_t modulo_format_int(qstr fmt_q, om_obj_t x) {
    check_int_like(x);
    size_t len;
    const char *fmt = qstr_data(fmt_q, &len);
    vstr_t vstr;
    vstr_init(&vstr, 16);
    om_obj_str_modulo_format(&vstr, fmt, len, x, false);
    return om_obj_new_str_from_utf8_vstr(&vstr);
}

static om_obj_t builtin_oct(om_obj_t x) { return modulo_format_int(OM_QSTR__percent__hash_o, x); }
OM_DEFINE_CONST_FUN_OBJ_1(om_builtin_oct_obj, builtin_oct);

static om_obj_t builtin_hex(om_obj_t x) { return modulo_format_int(OM_QSTR__percent__hash_x, x); }
OM_DEFINE_CONST_FUN_OBJ_1(om_builtin_hex_obj, builtin_hex);

// chr(i): the interned one-character string of code point i. Surrogates
// (0xD800..0xDFFF) are refused like values past 0x10FFFF: their UTF-8 form is
// not well-formed, and every str holds well-formed UTF-8.
static om_obj_t builtin_chr(om_obj_t i) {
    om_int_t c = om_obj_get_int(i);
    if (c < 0 || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) {
        om_raise_ValueError(OM_ERROR_TEXT("chr() arg not in range(0x110000)"));
    }
    char buf[4];
    size_t len;
    if (c < 0x80) {
        buf[0] = (char)c;
        len = 1;
    } else if (c < 0x800) {
        buf[0] = (char)(0xc0 | (c >> 6));
        buf[1] = (char)(0x80 | (c & 0x3f));
        len = 2;
    } else if (c < 0x10000) {
        buf[0] = (char)(0xe0 | (c >> 12));
        buf[1] = (char)(0x80 | ((c >> 6) & 0x3f));
        buf[2] = (char)(0x80 | (c & 0x3f));
        len = 3;
    } else {
        buf[0] = (char)(0xf0 | (c >> 18));
        buf[1] = (char)(0x80 | ((c >> 12) & 0x3f));
        buf[2] = (char)(0x80 | ((c >> 6) & 0x3f));
        buf[3] = (char)(0x80 | (c & 0x3f));
        len = 4;
    }
    // An existing qstr is reused, but no new one is made: a loop over many
    // code points would otherwise fill the heap with interned texts that
    // live until the end of the run.
    return om_obj_new_str(buf, len);
}
OM_DEFINE_CONST_FUN_OBJ_1(om_builtin_chr_obj, builtin_chr);

// ord(c): the code point of a one-character str, or the value of the byte of
// a one-byte bytes or bytearray.
static om_obj_t builtin_ord(om_obj_t c) {
    size_t len;
    if (om_obj_is_str(c)) {
        const uint8_t *s = (const uint8_t *)om_obj_str_get_data(c, &len);
        size_t n_chars = utf8_charlen(s, len);
        if (n_chars == 1) {
            return om_obj_new_small_int((om_int_t)utf8_get_char(s));
        }
        len = n_chars;
    } else {
        const uint8_t *s = nullptr;
        if (om_obj_is_str_or_bytes(c)) {
            s = (const uint8_t *)om_obj_str_get_data(c, &len);
        } else if (om_obj_get_type(c) == &builtins_bytearray_type_ref_) {   // never true while it is absent
            om_buffer_info_t info;
            om_get_buffer(c, &info, OM_BUFFER_READ | OM_BUFFER_RAISE_IF_UNSUPPORTED);
            s = static_cast<const uint8_t *>(info.buf);
            len = info.len;
        } else {
            om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("ord() expected a character, but %q found"),
                              (qstr)om_obj_get_type_qstr(c));
        }
        if (len == 1) {
            return om_obj_new_small_int(s[0]);
        }
    }
    om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("ord() expected a character, but string of length %d found"),
                      (int)len);
}
OM_DEFINE_CONST_FUN_OBJ_1(om_builtin_ord_obj, builtin_ord);

// An upper bound of the bits of |x| for an int (small or big).
static size_t int_bits_bound(om_obj_t x) {
    if (om_obj_is_small_int(x)) {
        return 31;
    }
    return om_obj_to_ptr<om_obj_int_t>(x)->mpz.len * MPZ_DIG_SIZE;
}

// An integer rounded to a multiple of 10**digits (digits > 0), ties to the
// even multiple. divmod floors, so the remainder is never negative and the
// same test serves both signs. When 10**digits > 2**(bits + 1) (true once
// 3 * digits > bits + 1) |x| is below half the multiple and the result is 0,
// without building a power of ten that might not fit the heap.
static om_obj_t round_int_to_power_of_ten(om_obj_t x, int64_t digits) {
    if (3 * (uint64_t)digits > int_bits_bound(x) + 1) {
        return om_obj_new_small_int(0);
    }
    om_obj_t mult = om_binary_op(OM_BINARY_OP_POWER, om_obj_new_small_int(10), om_obj_new_int_from_ll(digits));
    om_obj_t *qr;
    om_obj_get_array_fixed_n(om_binary_op(OM_BINARY_OP_DIVMOD, x, mult), 2, &qr);
    om_obj_t q = qr[0];
    om_obj_t twice_r = om_binary_op(OM_BINARY_OP_LSHIFT, qr[1], om_obj_new_small_int(1));
    bool up = om_obj_is_true(om_binary_op(OM_BINARY_OP_MORE, twice_r, mult));
    if (!up && om_obj_equal(twice_r, mult)) {
        up = om_obj_is_true(om_binary_op(OM_BINARY_OP_AND, q, om_obj_new_small_int(1)));
    }
    if (up) {
        q = om_binary_op(OM_BINARY_OP_ADD, q, om_obj_new_small_int(1));
    }
    return om_binary_op(OM_BINARY_OP_MULTIPLY, q, mult);
}

// A float rounded to `digits` decimal places, ties to even (the default
// rounding mode of rintf). Scales whose power of ten leaves the float range
// give the value itself (too many places: nothing to round) or a signed zero
// (too few: every finite float rounds to 0).
static om_float_t round_float(om_float_t x, om_int_t digits) {
    om_float_t mult = powf(10.0f, (om_float_t)(digits < 0 ? -(int64_t)digits : digits));
    if (digits >= 0) {
        om_float_t scaled = x * mult;
        if (std::isinf(mult) || std::isinf(scaled) || !std::isfinite(x)) {
            return x;
        }
        return rintf(scaled) / mult;
    }
    if (std::isinf(mult)) {
        return std::isfinite(x) ? copysignf(0.0f, x) : x;
    }
    om_float_t r = rintf(x / mult) * mult;
    return r == 0.0f ? copysignf(0.0f, x) : r;
}

static om_obj_t builtin_round(size_t n_args, const om_obj_t *args) {
    om_obj_t x = args[0];
    bool have_digits = n_args == 2 && args[1] != om_const_none;
    om_int_t digits = have_digits ? om_obj_get_int(args[1]) : 0;
    if (is_int_like(x)) {
        if (!om_obj_is_small_int(x) && !om_obj_is_obj(x)) {
            x = om_obj_new_small_int(x == om_const_true);
        }
        return digits >= 0 ? x : round_int_to_power_of_ten(x, -(int64_t)digits);
    }
    om_float_t f = om_obj_get_float(x);
    if (!have_digits) {
        return om_obj_new_int_from_float(rintf(f));
    }
    return om_obj_new_float(round_float(f, digits));
}
OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(om_builtin_round_obj, 1, 2, builtin_round);

// ---- Iteration -------------------------------------------------------------------------

// all() and any(): stop at the first item whose truth is `stop_on`.
static om_obj_t all_any(om_obj_t iterable, bool stop_on) {
    om_obj_iter_buf_t iter_buf;
    om_obj_t iter = om_getiter(iterable, &iter_buf);
    om_obj_t item;
    while ((item = om_iternext(iter)) != OM_OBJ_STOP_ITERATION) {
        if (om_obj_is_true(item) == stop_on) {
            return om_obj_new_bool(stop_on);
        }
    }
    return om_obj_new_bool(!stop_on);
}

static om_obj_t builtin_all(om_obj_t iterable) { return all_any(iterable, false); }
OM_DEFINE_CONST_FUN_OBJ_1(om_builtin_all_obj, builtin_all);

static om_obj_t builtin_any(om_obj_t iterable) { return all_any(iterable, true); }
OM_DEFINE_CONST_FUN_OBJ_1(om_builtin_any_obj, builtin_any);

static om_obj_t builtin_sum(size_t n_args, const om_obj_t *args) {
    om_obj_t value = n_args == 2 ? args[1] : om_obj_new_small_int(0);
    om_obj_iter_buf_t iter_buf;
    om_obj_t iter = om_getiter(args[0], &iter_buf);
    om_obj_t item;
    while ((item = om_iternext(iter)) != OM_OBJ_STOP_ITERATION) {
        value = om_binary_op(OM_BINARY_OP_ADD, value, item);
    }
    return value;
}
OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(om_builtin_sum_obj, 1, 2, builtin_sum);

// min() and max(). op is LESS or MORE; an item replaces the best so far only
// when its key compares strictly, so the first of equal extremes wins.
// `default` matters only for a single iterable and is ignored otherwise.
static om_obj_t min_max(size_t n_args, const om_obj_t *args, om_map_t *kwargs, om_binary_op_t op) {
    static const om_arg_t allowed[] = {
        {OM_QSTR_key, (uint16_t)(OM_ARG_KW_ONLY | OM_ARG_OBJ), {.u_rom_obj = om_const_none}},
        {OM_QSTR_default, (uint16_t)(OM_ARG_KW_ONLY | OM_ARG_OBJ), {.u_rom_obj = OM_OBJ_NULL}},
    };
    om_arg_val_t vals[2];
    om_arg_parse_all(0, nullptr, kwargs, 2, allowed, vals);
    om_obj_t key = vals[0].u_obj;
    om_obj_t best = OM_OBJ_NULL;
    om_obj_t best_key = OM_OBJ_NULL;
    auto consider = [&](om_obj_t item) {
        om_obj_t k = key == om_const_none ? item : om_call_function_1(key, item);
        if (best == OM_OBJ_NULL || om_obj_is_true(om_binary_op(op, k, best_key))) {
            best = item;
            best_key = k;
        }
    };
    if (n_args > 1) {
        for (size_t i = 0; i < n_args; ++i) {
            consider(args[i]);
        }
        return best;
    }
    om_obj_iter_buf_t iter_buf;
    om_obj_t iter = om_getiter(args[0], &iter_buf);
    om_obj_t item;
    while ((item = om_iternext(iter)) != OM_OBJ_STOP_ITERATION) {
        consider(item);
    }
    if (best != OM_OBJ_NULL) {
        return best;
    }
    if (vals[1].u_obj != OM_OBJ_NULL) {
        return vals[1].u_obj;
    }
    om_raise_ValueError(OM_ERROR_TEXT("arg is an empty sequence"));
}

static om_obj_t builtin_min(size_t n_args, const om_obj_t *args, om_map_t *kwargs) {
    return min_max(n_args, args, kwargs, OM_BINARY_OP_LESS);
}
OM_DEFINE_CONST_FUN_OBJ_KW(om_builtin_min_obj, 1, builtin_min);

static om_obj_t builtin_max(size_t n_args, const om_obj_t *args, om_map_t *kwargs) {
    return min_max(n_args, args, kwargs, OM_BINARY_OP_MORE);
}
OM_DEFINE_CONST_FUN_OBJ_KW(om_builtin_max_obj, 1, builtin_max);

// sorted(iterable, *, key=None, reverse=False): a new list sorted in place by
// the list sort. The keywords are checked before the iterable is consumed.
static om_obj_t builtin_sorted(size_t n_args, const om_obj_t *args, om_map_t *kwargs) {
    if (n_args > 1) {
        om_raise_TypeError(OM_ERROR_TEXT("must use keyword argument for key function"));
    }
    static const om_arg_t allowed[] = {
        {OM_QSTR_key, (uint16_t)(OM_ARG_KW_ONLY | OM_ARG_OBJ), {.u_rom_obj = om_const_none}},
        {OM_QSTR_reverse, (uint16_t)(OM_ARG_KW_ONLY | OM_ARG_BOOL), {.u_bool = false}},
    };
    om_arg_val_t vals[2];
    om_arg_parse_all(0, nullptr, kwargs, 2, allowed, vals);
    om_obj_t list = om_call_function_1(om_obj_from_ptr(&om_type_list), args[0]);
    om_obj_list_sort(1, &list, kwargs);
    return list;
}
OM_DEFINE_CONST_FUN_OBJ_KW(om_builtin_sorted_obj, 1, builtin_sorted);

static om_obj_t builtin_iter(om_obj_t x) { return om_getiter(x, nullptr); }
OM_DEFINE_CONST_FUN_OBJ_1(om_builtin_iter_obj, builtin_iter);

// next(iterator): the runtime's next with exactly one argument, so an
// exhausted iterator raises StopIteration carrying its return value.
static om_obj_t builtin_next_1(om_obj_t iter) { return om_call_function_1(om_obj_from_ptr(&om_builtin_next_obj), iter); }
static OM_DEFINE_CONST_FUN_OBJ_1(builtin_next_1_obj, builtin_next_1);

// ---- Object queries --------------------------------------------------------------------

static om_obj_t builtin_callable(om_obj_t x) { return om_obj_new_bool(om_obj_is_callable(x)); }
OM_DEFINE_CONST_FUN_OBJ_1(om_builtin_callable_obj, builtin_callable);

static om_obj_t builtin_id(om_obj_t x) { return om_obj_id(x); }
OM_DEFINE_CONST_FUN_OBJ_1(om_builtin_id_obj, builtin_id);

static om_obj_t builtin_len(om_obj_t x) { return om_obj_len(x); }
OM_DEFINE_CONST_FUN_OBJ_1(om_builtin_len_obj, builtin_len);

static om_obj_t builtin_repr(om_obj_t x) {
    vstr_t vstr;
    om_print_t print;
    vstr_init_print(&vstr, 16, &print);
    om_obj_print_helper(&print, x, PRINT_REPR);
    return om_obj_new_str_from_vstr(&vstr);
}
OM_DEFINE_CONST_FUN_OBJ_1(om_builtin_repr_obj, builtin_repr);

static bool is_type(om_obj_t o) { return om_obj_is_obj(o) && om_obj_get_type(o) == &om_type_type; }

// True when type t is `base` or reaches it through its parent slot: a single
// base, or a tuple of bases searched depth first.
static bool type_derives_from(const om_obj_type_t *t, const om_obj_type_t *base) {
    for (;;) {
        if (t == base) {
            return true;
        }
        if (!OM_OBJ_TYPE_HAS_SLOT(t, parent)) {
            return false;
        }
        const om_obj_base_t *parent = static_cast<const om_obj_base_t *>(OM_OBJ_TYPE_GET_SLOT(t, parent));
        if (parent == nullptr) {
            return false;
        }
        if (parent->type != &om_type_type) {
            // A tuple of bases: each but the last recursively, then the last.
            const om_obj_tuple_t *bases = reinterpret_cast<const om_obj_tuple_t *>(parent);
            if (bases->len == 0) {
                return false;
            }
            for (size_t i = 0; i + 1 < bases->len; ++i) {
                if (type_derives_from(om_obj_to_ptr<const om_obj_type_t>(bases->items[i]), base)) {
                    return true;
                }
            }
            parent = om_obj_to_ptr<const om_obj_base_t>(bases->items[bases->len - 1]);
        }
        t = reinterpret_cast<const om_obj_type_t *>(parent);
    }
}

// Does type t match classinfo, a type or a tuple of types? `object` matches
// every type.
static bool type_matches(const om_obj_type_t *t, om_obj_t classinfo) {
    size_t n;
    om_obj_t *items;
    if (is_type(classinfo)) {
        n = 1;
        items = &classinfo;
    } else if (om_obj_is_obj(classinfo) && om_obj_get_type(classinfo) == &om_type_tuple) {
        om_obj_get_array(classinfo, &n, &items);
    } else {
        om_raise_TypeError(OM_ERROR_TEXT("issubclass() arg 2 must be a class or a tuple of classes"));
    }
    for (size_t i = 0; i < n; ++i) {
        if (!is_type(items[i])) {
            om_raise_TypeError(OM_ERROR_TEXT("issubclass() arg 2 must be a class or a tuple of classes"));
        }
        const om_obj_type_t *c = om_obj_to_ptr<const om_obj_type_t>(items[i]);
        if (c == &om_type_object || type_derives_from(t, c)) {
            return true;
        }
    }
    return false;
}

static om_obj_t builtin_isinstance(om_obj_t obj, om_obj_t classinfo) {
    return om_obj_new_bool(type_matches(om_obj_get_type(obj), classinfo));
}
OM_DEFINE_CONST_FUN_OBJ_2(om_builtin_isinstance_obj, builtin_isinstance);

static om_obj_t builtin_issubclass(om_obj_t cls, om_obj_t classinfo) {
    if (!is_type(cls)) {
        om_raise_TypeError(OM_ERROR_TEXT("issubclass() arg 1 must be a class"));
    }
    return om_obj_new_bool(type_matches(om_obj_to_ptr<const om_obj_type_t>(cls), classinfo));
}
OM_DEFINE_CONST_FUN_OBJ_2(om_builtin_issubclass_obj, builtin_issubclass);

// ---- Attributes ------------------------------------------------------------------------

// getattr(obj, name[, default]). The default form looks up under a handler
// that catches AttributeError (and its subclasses) only.
static om_obj_t builtin_getattr(size_t n_args, const om_obj_t *args) {
    qstr attr = om_obj_str_get_qstr(args[1]);
    if (n_args == 2) {
        return om_load_attr(args[0], attr);
    }
    om_obj_t dest[2];
    om_load_method_protected(args[0], attr, dest, false);
    if (dest[0] == OM_OBJ_NULL) {
        return args[2];
    }
    return dest[1] == OM_OBJ_NULL ? dest[0] : om_obj_new_bound_meth(dest[0], dest[1]);
}
OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(om_builtin_getattr_obj, 2, 3, builtin_getattr);

static om_obj_t builtin_setattr(om_obj_t obj, om_obj_t name, om_obj_t value) {
    om_store_attr(obj, om_obj_str_get_qstr(name), value);
    return om_const_none;
}
OM_DEFINE_CONST_FUN_OBJ_3(om_builtin_setattr_obj, builtin_setattr);

static om_obj_t builtin_delattr(om_obj_t obj, om_obj_t name) {
    om_store_attr(obj, om_obj_str_get_qstr(name), OM_OBJ_NULL);
    return om_const_none;
}
OM_DEFINE_CONST_FUN_OBJ_2(om_builtin_delattr_obj, builtin_delattr);

static om_obj_t builtin_hasattr(om_obj_t obj, om_obj_t name) {
    om_obj_t dest[2];
    om_load_method_protected(obj, om_obj_str_get_qstr(name), dest, false);
    return om_obj_new_bool(dest[0] != OM_OBJ_NULL);
}
OM_DEFINE_CONST_FUN_OBJ_2(om_builtin_hasattr_obj, builtin_hasattr);

// Appends to list every name of pool and of the older pools that obj answers
// as an attribute, oldest pool first, so names come in qstr-number order.
// Numbers 0 and 1 (null and the empty text) are never names.
static void dir_add_pool_names(const qstr_pool_t *pool, om_obj_t obj, om_obj_t list) {
    if (pool->prev != nullptr) {
        dir_add_pool_names(pool->prev, obj, list);
    }
    size_t first = pool->total_prev_len < 2 ? 2 : pool->total_prev_len;
    for (size_t q = first; q < pool->total_prev_len + pool->len; ++q) {
        om_obj_t dest[2];
        om_load_method_protected(obj, (qstr)q, dest, true);
        if (dest[0] != OM_OBJ_NULL) {
            om_obj_list_append(list, om_obj_new_qstr((qstr)q));
        }
    }
}

// dir(obj): the result of obj's own __dir__ method when it has one; else
// every interned name that obj answers as an attribute, in qstr order (a
// lookup that raises anything counts as absent). dir(): the keys of the
// current locals dict in table order.
static om_obj_t builtin_dir(size_t n_args, const om_obj_t *args) {
    om_obj_t list = om_obj_new_list(0, nullptr);
    if (n_args == 0) {
        om_map_t *map = &OM_STATE_THREAD(dict_locals)->map;
        for (size_t i = 0; i < map->alloc; ++i) {
            if (om_map_slot_is_filled(map, i)) {
                om_obj_list_append(list, map->table[i].key);
            }
        }
        return list;
    }
    om_obj_t obj = args[0];
    om_obj_t dest[2];
    // An object's __getattr__ may raise for __dir__ too: that means it has none.
    om_load_method_protected(obj, OM_QSTR___dir__, dest, true);
    if (dest[0] != OM_OBJ_NULL && dest[1] != OM_OBJ_NULL) {
        return om_call_method_n_kw(0, 0, dest);
    }
    dir_add_pool_names(qstr_last_pool(), obj, list);
    return list;
}
OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(om_builtin_dir_obj, 0, 1, builtin_dir);

// ---- Interpreter state -----------------------------------------------------------------

static om_obj_t builtin_globals(void) { return om_obj_from_ptr(OM_STATE_THREAD(dict_globals)); }
OM_DEFINE_CONST_FUN_OBJ_0(om_builtin_globals_obj, builtin_globals);

static om_obj_t builtin_locals(void) { return om_obj_from_ptr(OM_STATE_THREAD(dict_locals)); }
OM_DEFINE_CONST_FUN_OBJ_0(om_builtin_locals_obj, builtin_locals);

// ---- Output ----------------------------------------------------------------------------

static void check_str_kw(om_obj_t value, qstr name) {
    if (!om_obj_is_str(value)) {
        om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("%q must be a str, not %q"), name,
                          (qstr)om_obj_get_type_qstr(value));
    }
}

// print(*objects, sep=' ', end='\n', file=None, flush=False), the four
// keywords keyword-only. Without a file (or with None) the text goes to the
// console printer, whose flush has nothing to do; a file must be a stream
// that writes (OSError otherwise), and is written through a print sink.
static om_obj_t builtin_print(size_t n_args, const om_obj_t *args, om_map_t *kwargs) {
    static const om_arg_t allowed[] = {
        {OM_QSTR_sep, (uint16_t)(OM_ARG_KW_ONLY | OM_ARG_OBJ), {.u_rom_obj = OM_OBJ_NULL}},
        {OM_QSTR_end, (uint16_t)(OM_ARG_KW_ONLY | OM_ARG_OBJ), {.u_rom_obj = OM_OBJ_NULL}},
        {OM_QSTR_file, (uint16_t)(OM_ARG_KW_ONLY | OM_ARG_OBJ), {.u_rom_obj = om_const_none}},
        {OM_QSTR_flush, (uint16_t)(OM_ARG_KW_ONLY | OM_ARG_BOOL), {.u_bool = false}},
    };
    om_arg_val_t vals[4];
    om_arg_parse_all(0, nullptr, kwargs, 4, allowed, vals);
    const char *sep = " ";
    size_t sep_len = 1;
    const char *end = "\n";
    size_t end_len = 1;
    if (vals[0].u_obj != OM_OBJ_NULL) {
        check_str_kw(vals[0].u_obj, OM_QSTR_sep);
        sep = om_obj_str_get_data(vals[0].u_obj, &sep_len);
    }
    if (vals[1].u_obj != OM_OBJ_NULL) {
        check_str_kw(vals[1].u_obj, OM_QSTR_end);
        end = om_obj_str_get_data(vals[1].u_obj, &end_len);
    }
    om_obj_t file = vals[2].u_obj;
    om_print_t file_print = {OM_OBJ_TO_PTR(file), om_stream_write_adaptor};
    const om_print_t *print = &om_plat_print;
    if (file != om_const_none) {
        om_get_stream_raise(file, OM_STREAM_OP_WRITE);
        print = &file_print;
    }
    for (size_t i = 0; i < n_args; ++i) {
        if (i > 0) {
            om_print_strn(print, sep, sep_len, 0, ' ', 0);
        }
        om_obj_print_helper(print, args[i], PRINT_STR);
    }
    om_print_strn(print, end, end_len, 0, ' ', 0);
    if (vals[3].u_bool && file != om_const_none) {
        om_stream_flush(file);
    }
    return om_const_none;
}
OM_DEFINE_CONST_FUN_OBJ_KW(om_builtin_print_obj, 0, builtin_print);

// input(prompt=None): the prompt in str kind on standard output, then one
// line from the console line editor, without its terminator. Ctrl-C raises
// KeyboardInterrupt, Ctrl-D on an empty line EOFError; other control keys
// the editor hands back on an empty line end it as an empty line.
static om_obj_t builtin_input(size_t n_args, const om_obj_t *args) {
    if (n_args == 1 && args[0] != om_const_none) {
        om_obj_print_helper(&om_plat_print, args[0], PRINT_STR);
    }
    vstr_t line;
    vstr_init(&line, 16);
    int ret = readline(&line, "");
    if (ret == READLINE_CTRL_C) {
        om_raise_type(&om_type_KeyboardInterrupt);
    }
    if (ret == READLINE_CTRL_D && line.len == 0) {
        om_raise_type(&om_type_EOFError);
    }
    return om_obj_new_str_from_vstr(&line);
}
OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(om_builtin_input_obj, 0, 1, builtin_input);

// __repl_print__(value): what the prompt does with an expression statement's
// value. The value is kept as builtins._ in the override dict (made on
// first use), so the constant table stays untouched.
static om_obj_t builtin_repl_print(om_obj_t value) {
    if (value == om_const_none) {
        return om_const_none;
    }
    om_obj_print_helper(&om_plat_print, value, PRINT_REPR);
    om_print_str(&om_plat_print, "\n");
    om_obj_dict_t *override = OM_STATE_VM(om_module_builtins_override_dict);
    if (override == nullptr) {
        override = om_obj_to_ptr<om_obj_dict_t>(om_obj_new_dict(1));
        OM_STATE_VM(om_module_builtins_override_dict) = override;
    }
    om_obj_dict_store(om_obj_from_ptr(override), om_obj_new_qstr(OM_QSTR__), value);
    return om_const_none;
}
OM_DEFINE_CONST_FUN_OBJ_1(om_builtin_repl_print_obj, builtin_repl_print);

// ---- The module ------------------------------------------------------------------------

static const om_rom_map_elem_t builtins_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_builtins)},
    {OM_ROM_QSTR(OM_QSTR___build_class__), OM_ROM_PTR(&om_builtin___build_class___obj)},
    {OM_ROM_QSTR(OM_QSTR___import__), OM_ROM_PTR(&om_builtin___import___obj)},
    {OM_ROM_QSTR(OM_QSTR___repl_print__), OM_ROM_PTR(&om_builtin_repl_print_obj)},

    {OM_ROM_QSTR(OM_QSTR_bool), OM_ROM_PTR(&om_type_bool)},
    {OM_ROM_QSTR(OM_QSTR_bytes), OM_ROM_PTR(&om_type_bytes)},
    {OM_ROM_QSTR(OM_QSTR_bytearray), OM_ROM_PTR(&om_type_bytearray)},
    {OM_ROM_QSTR(OM_QSTR_complex), OM_ROM_PTR(&om_type_complex)},
    {OM_ROM_QSTR(OM_QSTR_dict), OM_ROM_PTR(&om_type_dict)},
    {OM_ROM_QSTR(OM_QSTR_enumerate), OM_ROM_PTR(&om_type_enumerate)},
    {OM_ROM_QSTR(OM_QSTR_filter), OM_ROM_PTR(&om_type_filter)},
    {OM_ROM_QSTR(OM_QSTR_float), OM_ROM_PTR(&om_type_float)},
    {OM_ROM_QSTR(OM_QSTR_frozenset), OM_ROM_PTR(&om_type_frozenset)},
    {OM_ROM_QSTR(OM_QSTR_int), OM_ROM_PTR(&om_type_int)},
    {OM_ROM_QSTR(OM_QSTR_list), OM_ROM_PTR(&om_type_list)},
    {OM_ROM_QSTR(OM_QSTR_map), OM_ROM_PTR(&om_type_map)},
    {OM_ROM_QSTR(OM_QSTR_memoryview), OM_ROM_PTR(&om_type_memoryview)},
    {OM_ROM_QSTR(OM_QSTR_object), OM_ROM_PTR(&om_type_object)},
    {OM_ROM_QSTR(OM_QSTR_property), OM_ROM_PTR(&om_type_property)},
    {OM_ROM_QSTR(OM_QSTR_range), OM_ROM_PTR(&om_type_range)},
    {OM_ROM_QSTR(OM_QSTR_reversed), OM_ROM_PTR(&om_type_reversed)},
    {OM_ROM_QSTR(OM_QSTR_set), OM_ROM_PTR(&om_type_set)},
    {OM_ROM_QSTR(OM_QSTR_slice), OM_ROM_PTR(&om_type_slice)},
    {OM_ROM_QSTR(OM_QSTR_str), OM_ROM_PTR(&om_type_str)},
    {OM_ROM_QSTR(OM_QSTR_super), OM_ROM_PTR(&om_type_super)},
    {OM_ROM_QSTR(OM_QSTR_tuple), OM_ROM_PTR(&om_type_tuple)},
    {OM_ROM_QSTR(OM_QSTR_type), OM_ROM_PTR(&om_type_type)},
    {OM_ROM_QSTR(OM_QSTR_zip), OM_ROM_PTR(&om_type_zip)},
    {OM_ROM_QSTR(OM_QSTR_classmethod), OM_ROM_PTR(&om_type_classmethod)},
    {OM_ROM_QSTR(OM_QSTR_staticmethod), OM_ROM_PTR(&om_type_staticmethod)},

    {OM_ROM_QSTR(OM_QSTR_Ellipsis), OM_ROM_PTR(&om_const_ellipsis_obj_)},
    {OM_ROM_QSTR(OM_QSTR_NotImplemented), OM_ROM_PTR(&om_const_notimplemented_obj_)},

    {OM_ROM_QSTR(OM_QSTR_abs), OM_ROM_PTR(&om_builtin_abs_obj)},
    {OM_ROM_QSTR(OM_QSTR_all), OM_ROM_PTR(&om_builtin_all_obj)},
    {OM_ROM_QSTR(OM_QSTR_any), OM_ROM_PTR(&om_builtin_any_obj)},
    {OM_ROM_QSTR(OM_QSTR_bin), OM_ROM_PTR(&om_builtin_bin_obj)},
    {OM_ROM_QSTR(OM_QSTR_callable), OM_ROM_PTR(&om_builtin_callable_obj)},
    {OM_ROM_QSTR(OM_QSTR_compile), OM_ROM_PTR(&om_builtin_compile_obj)},
    {OM_ROM_QSTR(OM_QSTR_chr), OM_ROM_PTR(&om_builtin_chr_obj)},
    {OM_ROM_QSTR(OM_QSTR_delattr), OM_ROM_PTR(&om_builtin_delattr_obj)},
    {OM_ROM_QSTR(OM_QSTR_dir), OM_ROM_PTR(&om_builtin_dir_obj)},
    {OM_ROM_QSTR(OM_QSTR_divmod), OM_ROM_PTR(&om_builtin_divmod_obj)},
    {OM_ROM_QSTR(OM_QSTR_eval), OM_ROM_PTR(&om_builtin_eval_obj)},
    {OM_ROM_QSTR(OM_QSTR_exec), OM_ROM_PTR(&om_builtin_exec_obj)},
    {OM_ROM_QSTR(OM_QSTR_getattr), OM_ROM_PTR(&om_builtin_getattr_obj)},
    {OM_ROM_QSTR(OM_QSTR_setattr), OM_ROM_PTR(&om_builtin_setattr_obj)},
    {OM_ROM_QSTR(OM_QSTR_globals), OM_ROM_PTR(&om_builtin_globals_obj)},
    {OM_ROM_QSTR(OM_QSTR_hasattr), OM_ROM_PTR(&om_builtin_hasattr_obj)},
    {OM_ROM_QSTR(OM_QSTR_hash), OM_ROM_PTR(&om_builtin_hash_obj)},
    {OM_ROM_QSTR(OM_QSTR_help), OM_ROM_PTR(&om_builtin_help_obj)},
    {OM_ROM_QSTR(OM_QSTR_hex), OM_ROM_PTR(&om_builtin_hex_obj)},
    {OM_ROM_QSTR(OM_QSTR_id), OM_ROM_PTR(&om_builtin_id_obj)},
    {OM_ROM_QSTR(OM_QSTR_input), OM_ROM_PTR(&om_builtin_input_obj)},
    {OM_ROM_QSTR(OM_QSTR_isinstance), OM_ROM_PTR(&om_builtin_isinstance_obj)},
    {OM_ROM_QSTR(OM_QSTR_issubclass), OM_ROM_PTR(&om_builtin_issubclass_obj)},
    {OM_ROM_QSTR(OM_QSTR_iter), OM_ROM_PTR(&om_builtin_iter_obj)},
    {OM_ROM_QSTR(OM_QSTR_len), OM_ROM_PTR(&om_builtin_len_obj)},
    {OM_ROM_QSTR(OM_QSTR_locals), OM_ROM_PTR(&om_builtin_locals_obj)},
    {OM_ROM_QSTR(OM_QSTR_max), OM_ROM_PTR(&om_builtin_max_obj)},
    {OM_ROM_QSTR(OM_QSTR_min), OM_ROM_PTR(&om_builtin_min_obj)},
    {OM_ROM_QSTR(OM_QSTR_next), OM_ROM_PTR(&builtin_next_1_obj)},
    {OM_ROM_QSTR(OM_QSTR_oct), OM_ROM_PTR(&om_builtin_oct_obj)},
    {OM_ROM_QSTR(OM_QSTR_open), OM_ROM_PTR(&om_builtin_open_obj)},
    {OM_ROM_QSTR(OM_QSTR_ord), OM_ROM_PTR(&om_builtin_ord_obj)},
    {OM_ROM_QSTR(OM_QSTR_pow), OM_ROM_PTR(&om_builtin_pow_obj)},
    {OM_ROM_QSTR(OM_QSTR_print), OM_ROM_PTR(&om_builtin_print_obj)},
    {OM_ROM_QSTR(OM_QSTR_repr), OM_ROM_PTR(&om_builtin_repr_obj)},
    {OM_ROM_QSTR(OM_QSTR_round), OM_ROM_PTR(&om_builtin_round_obj)},
    {OM_ROM_QSTR(OM_QSTR_sorted), OM_ROM_PTR(&om_builtin_sorted_obj)},
    {OM_ROM_QSTR(OM_QSTR_sum), OM_ROM_PTR(&om_builtin_sum_obj)},

    {OM_ROM_QSTR(OM_QSTR_BaseException), OM_ROM_PTR(&om_type_BaseException)},
    {OM_ROM_QSTR(OM_QSTR_ArithmeticError), OM_ROM_PTR(&om_type_ArithmeticError)},
    {OM_ROM_QSTR(OM_QSTR_AssertionError), OM_ROM_PTR(&om_type_AssertionError)},
    {OM_ROM_QSTR(OM_QSTR_AttributeError), OM_ROM_PTR(&om_type_AttributeError)},
    {OM_ROM_QSTR(OM_QSTR_EOFError), OM_ROM_PTR(&om_type_EOFError)},
    {OM_ROM_QSTR(OM_QSTR_Exception), OM_ROM_PTR(&om_type_Exception)},
    {OM_ROM_QSTR(OM_QSTR_GeneratorExit), OM_ROM_PTR(&om_type_GeneratorExit)},
    {OM_ROM_QSTR(OM_QSTR_ImportError), OM_ROM_PTR(&om_type_ImportError)},
    {OM_ROM_QSTR(OM_QSTR_IndentationError), OM_ROM_PTR(&om_type_IndentationError)},
    {OM_ROM_QSTR(OM_QSTR_IndexError), OM_ROM_PTR(&om_type_IndexError)},
    {OM_ROM_QSTR(OM_QSTR_KeyboardInterrupt), OM_ROM_PTR(&om_type_KeyboardInterrupt)},
    {OM_ROM_QSTR(OM_QSTR_ReloadException), OM_ROM_PTR(&om_type_ReloadException)},
    {OM_ROM_QSTR(OM_QSTR_KeyError), OM_ROM_PTR(&om_type_KeyError)},
    {OM_ROM_QSTR(OM_QSTR_LookupError), OM_ROM_PTR(&om_type_LookupError)},
    {OM_ROM_QSTR(OM_QSTR_MemoryError), OM_ROM_PTR(&om_type_MemoryError)},
    {OM_ROM_QSTR(OM_QSTR_NameError), OM_ROM_PTR(&om_type_NameError)},
    {OM_ROM_QSTR(OM_QSTR_NotImplementedError), OM_ROM_PTR(&om_type_NotImplementedError)},
    {OM_ROM_QSTR(OM_QSTR_OSError), OM_ROM_PTR(&om_type_OSError)},
    {OM_ROM_QSTR(OM_QSTR_TimeoutError), OM_ROM_PTR(&om_type_TimeoutError)},
    {OM_ROM_QSTR(OM_QSTR_ConnectionError), OM_ROM_PTR(&om_type_ConnectionError)},
    {OM_ROM_QSTR(OM_QSTR_BrokenPipeError), OM_ROM_PTR(&om_type_BrokenPipeError)},
    {OM_ROM_QSTR(OM_QSTR_OverflowError), OM_ROM_PTR(&om_type_OverflowError)},
    {OM_ROM_QSTR(OM_QSTR_RuntimeError), OM_ROM_PTR(&om_type_RuntimeError)},
    {OM_ROM_QSTR(OM_QSTR_StopAsyncIteration), OM_ROM_PTR(&om_type_StopAsyncIteration)},
    {OM_ROM_QSTR(OM_QSTR_StopIteration), OM_ROM_PTR(&om_type_StopIteration)},
    {OM_ROM_QSTR(OM_QSTR_SyntaxError), OM_ROM_PTR(&om_type_SyntaxError)},
    {OM_ROM_QSTR(OM_QSTR_SystemExit), OM_ROM_PTR(&om_type_SystemExit)},
    {OM_ROM_QSTR(OM_QSTR_TypeError), OM_ROM_PTR(&om_type_TypeError)},
    {OM_ROM_QSTR(OM_QSTR_UnicodeError), OM_ROM_PTR(&om_type_UnicodeError)},
    {OM_ROM_QSTR(OM_QSTR_ValueError), OM_ROM_PTR(&om_type_ValueError)},
    {OM_ROM_QSTR(OM_QSTR_ZeroDivisionError), OM_ROM_PTR(&om_type_ZeroDivisionError)},
    {OM_ROM_QSTR(OM_QSTR_Warning), OM_ROM_PTR(&om_type_Warning)},
    {OM_ROM_QSTR(OM_QSTR_FutureWarning), OM_ROM_PTR(&om_type_FutureWarning)},
    // Repeated at the end; lookups find the entries above.
    {OM_ROM_QSTR(OM_QSTR_help), OM_ROM_PTR(&om_builtin_help_obj)},
    {OM_ROM_QSTR(OM_QSTR_input), OM_ROM_PTR(&om_builtin_input_obj)},
    {OM_ROM_QSTR(OM_QSTR_open), OM_ROM_PTR(&om_builtin_open_obj)},
};

OM_DEFINE_CONST_DICT(om_module_builtins_globals, builtins_module_globals_table);
OM_DEFINE_CONST_MODULE(om_module_builtins, om_module_builtins_globals);

om_obj_t om_builtins_lookup(qstr q) {
    om_obj_t key = om_obj_new_qstr(q);
    om_obj_dict_t *override = OM_STATE_VM(om_module_builtins_override_dict);
    if (override != nullptr) {
        om_map_elem_t *e = om_map_lookup(&override->map, key, OM_MAP_LOOKUP);
        if (e != nullptr) {
            return e->value;
        }
    }
    om_map_elem_t *e = om_map_lookup(const_cast<om_map_t *>(&om_module_builtins_globals.map), key, OM_MAP_LOOKUP);
    return e == nullptr ? OM_OBJ_NULL : e->value;
}
