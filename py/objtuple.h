// tuple objects (the record om_obj_tuple_t is in py/obj.h), named tuples and
// attribute tuples. Every type whose getiter is the tuple's shares the tuple
// layout and counts as a tuple for om_obj_get_array.
#pragma once

#include "py/obj.h"

extern const om_obj_type_t om_type_tuple;
extern const om_obj_type_t om_type_attrtuple;

// A tuple of n items copied from items, or n null items for the caller to
// fill when items is null (n == 0 gives the shared empty tuple).
om_obj_t om_obj_new_tuple(size_t n, const om_obj_t *items);
void om_obj_tuple_get(om_obj_t self, size_t *len, om_obj_t **items);
// Frees a tuple that was never published (nothing else refers to it).
void om_obj_tuple_del(om_obj_t self);

// The tuple type's slots, shared with named and attribute tuples.
void om_obj_tuple_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind);
om_obj_t om_obj_tuple_unary_op(om_unary_op_t op, om_obj_t self);
om_obj_t om_obj_tuple_binary_op(om_binary_op_t op, om_obj_t lhs, om_obj_t rhs);
om_obj_t om_obj_tuple_subscr(om_obj_t self, om_obj_t index, om_obj_t value);
om_obj_t om_obj_tuple_getiter(om_obj_t self, om_obj_iter_buf_t *iter_buf);

// ---- Named tuples ------------------------------------------------------------

// A type record of eight slots made at run time, then the field names.
struct om_obj_namedtuple_type_t {
    om_obj_type_def_t<8> base;
    size_t n_fields;
    qstr fields[];
};
// A new named tuple type called name with the n_fields field names given as
// str words. RuntimeError when name's qstr does not fit the type record's
// 16-bit name; TypeError for a field that is not a str.
// (collections.namedtuple(name, fields) is om_namedtuple_obj in py/objiter.h:
// fields is a str of names separated by white space, or a list or tuple of str.)
om_obj_t om_obj_new_namedtuple_type(qstr name, size_t n_fields, const om_obj_t *fields);
// The index of a field name, or (size_t)-1.
size_t om_obj_namedtuple_find_field(const om_obj_namedtuple_type_t *type, qstr name);

// The slots every named tuple type has.
om_obj_t om_obj_namedtuple_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args);
void om_obj_namedtuple_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind);
void om_obj_namedtuple_attr(om_obj_t self, qstr attr, om_obj_t *dest);
inline constexpr om_slot_entry_t om_obj_namedtuple_slot_list[9] = {
    OM_SLOT(make_new, om_obj_namedtuple_make_new),
    OM_SLOT(print, om_obj_namedtuple_print),
    OM_SLOT(unary_op, om_obj_tuple_unary_op),
    OM_SLOT(binary_op, om_obj_tuple_binary_op),
    OM_SLOT(attr, om_obj_namedtuple_attr),
    OM_SLOT(subscr, om_obj_tuple_subscr),
    OM_SLOT_GETITER(om_obj_tuple_getiter),
    OM_SLOT(parent, static_cast<const void *>(&om_type_tuple)),
    OM_SLOT_END,
};

// A named tuple type built at compile time: the record of
// om_obj_namedtuple_type_t with exactly N field names.
template <size_t N>
struct om_obj_namedtuple_type_def_t {
    om_obj_type_def_t<8> base;
    size_t n_fields;
    qstr fields[N];
};
static_assert(offsetof(om_obj_namedtuple_type_def_t<1>, fields) == offsetof(om_obj_namedtuple_type_t, fields));

template <size_t N>
constexpr om_obj_namedtuple_type_def_t<N> om_namedtuple_type_def_build(uint16_t name, const qstr (&fields)[N]) {
    om_obj_namedtuple_type_def_t<N> t{};
    t.base = om_type_def_build<8>(name, OM_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE, om_obj_namedtuple_slot_list);
    t.n_fields = N;
    for (size_t i = 0; i < N; ++i) {
        t.fields[i] = fields[i];
    }
    return t;
}

// Defines the constant named tuple type `sym` (declared elsewhere as
// `extern const om_obj_type_t sym;`) called name_ with the field qstrs given:
//   OM_DEFINE_CONST_NAMEDTUPLE_TYPE(point_type, OM_QSTR_Point, OM_QSTR_x, OM_QSTR_y);
#define OM_DEFINE_CONST_NAMEDTUPLE_TYPE(sym, name_, ...)                                                    \
    static constexpr qstr sym##_field_list[] = {__VA_ARGS__};                                              \
    extern const om_obj_namedtuple_type_def_t<sizeof(sym##_field_list) / sizeof(qstr)> sym##_def;          \
    constexpr om_obj_namedtuple_type_def_t<sizeof(sym##_field_list) / sizeof(qstr)> sym##_def =            \
        om_namedtuple_type_def_build<sizeof(sym##_field_list) / sizeof(qstr)>((name_), sym##_field_list); \
    extern const om_obj_type_t sym __attribute__((alias(#sym "_def")))

// ---- Attribute tuples -----------------------------------------------------------

// A tuple of the n items copied from items, allocated with one hidden word
// after them (len stays n) that points to the n field qstrs. fields must
// outlive the tuple (constant storage, or a heap block the tuple keeps alive).
om_obj_t om_obj_new_attrtuple(const qstr *fields, size_t n, const om_obj_t *items);
// Prints "(", then name=repr(item) for each of the tuple's items separated
// by ", ", then ")".
void om_obj_attrtuple_print_helper(const om_print_t *print, const qstr *fields, om_obj_tuple_t *o);
// For the attr slots of named and attribute tuples: loads a method of the
// tuple type (count, index) into dest, bound to self; leaves dest untouched
// when tuple has no such method.
void om_obj_tuple_load_method(om_obj_t self, qstr attr, om_obj_t *dest);
