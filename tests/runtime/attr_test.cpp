// Attribute access and iteration: method lookup and binding through a
// native type's locals (plain methods, static and class methods, properties
// and the special-accessor flag), the checked function of class-level
// lookups, the attr slot's continue request, stores and deletes, the
// protected lookup, and getiter/iternext over the iterator kinds.
#include "py/objfun.h"
#include "py/objproperty.h"
#include "runtime_test_support.h"

using objtest::raises;

namespace {

class Attr : public rttest::RuntimeTest {};

om_obj_t I(om_int_t v) { return om_obj_new_small_int(v); }
om_obj_t P(const void *p) { return om_obj_from_ptr(p); }

struct thing_t {
    om_obj_base_t base;
    om_obj_t value;
};
thing_t *as_thing(om_obj_t o) { return om_obj_to_ptr<thing_t>(o); }

om_obj_t meth(om_obj_t self) { return self; }
om_obj_t ten() { return I(10); }
om_obj_t ident(om_obj_t cls) { return cls; }
om_obj_t get_value(om_obj_t self) { return as_thing(self)->value; }
om_obj_t set_value(om_obj_t self, om_obj_t v) {
    as_thing(self)->value = v;
    return om_const_none;
}
om_obj_t del_value(om_obj_t self) {
    as_thing(self)->value = I(-1);
    return om_const_none;
}

OM_DEFINE_CONST_FUN_OBJ_1(meth_obj, meth);
OM_DEFINE_CONST_FUN_OBJ_0(ten_obj, ten);
OM_DEFINE_CONST_FUN_OBJ_1(ident_obj, ident);
OM_DEFINE_CONST_FUN_OBJ_1(get_value_obj, get_value);
OM_DEFINE_CONST_FUN_OBJ_2(set_value_obj, set_value);
OM_DEFINE_CONST_FUN_OBJ_1(del_value_obj, del_value);
OM_DEFINE_CONST_STATICMETHOD_OBJ(smeth_obj, &ten_obj);
OM_DEFINE_CONST_CLASSMETHOD_OBJ(cmeth_obj, &ident_obj);
const om_obj_property_t prop_obj = {{&om_type_property}, {P(&get_value_obj), P(&set_value_obj), P(&del_value_obj)}};
OM_PROPERTY_GETTER(ro_obj, &get_value_obj);
const om_obj_property_t wo_obj = {{&om_type_property}, {om_const_none, P(&set_value_obj), om_const_none}};

// Names of the locals: meth, stop (staticmethod), start (classmethod),
// value (property), key (read-only property), sep (write-only property),
// count (a constant).
const om_rom_map_elem_t thing_locals_table[] = {
    {OM_ROM_QSTR(OM_QSTR_index), OM_ROM_PTR(&meth_obj)},   {OM_ROM_QSTR(OM_QSTR_stop), OM_ROM_PTR(&smeth_obj)},
    {OM_ROM_QSTR(OM_QSTR_start), OM_ROM_PTR(&cmeth_obj)},  {OM_ROM_QSTR(OM_QSTR_value), OM_ROM_PTR(&prop_obj)},
    {OM_ROM_QSTR(OM_QSTR_key), OM_ROM_PTR(&ro_obj)},       {OM_ROM_QSTR(OM_QSTR_sep), OM_ROM_PTR(&wo_obj)},
    {OM_ROM_QSTR(OM_QSTR_count), OM_ROM_INT(99)},
};
OM_DEFINE_CONST_DICT(thing_locals, thing_locals_table);

// The attr slot: loads `len` itself, asks the generic lookup to continue for
// `index`, raises ValueError for `find`; stores only to `len`.
void slotted_attr(om_obj_t self, qstr attr, om_obj_t *dest) {
    if (dest[0] == OM_OBJ_NULL) {
        if (attr == OM_QSTR_len) {
            dest[0] = I(5);
        } else if (attr == OM_QSTR_index) {
            dest[1] = OM_OBJ_SENTINEL;
        } else if (attr == OM_QSTR_find) {
            om_raise_ValueError(OM_ERROR_TEXT("attribute probe failed"));
        }
        return;
    }
    if (attr == OM_QSTR_len) {
        as_thing(self)->value = dest[1];
        dest[0] = OM_OBJ_NULL;
    }
}

}   // namespace
OM_DEFINE_CONST_OBJ_TYPE(rt_attr_thing, OM_QSTR_list, OM_TYPE_FLAG_HAS_SPECIAL_ACCESSORS,
                         OM_SLOT(locals_dict, &thing_locals));
OM_DEFINE_CONST_OBJ_TYPE(rt_attr_noflag, OM_QSTR_tuple, OM_TYPE_FLAG_NONE, OM_SLOT(locals_dict, &thing_locals));
OM_DEFINE_CONST_OBJ_TYPE(rt_attr_slotted, OM_QSTR_dict, OM_TYPE_FLAG_NONE, OM_SLOT(attr, slotted_attr),
                         OM_SLOT(locals_dict, &thing_locals));
OM_DEFINE_CONST_OBJ_TYPE(rt_attr_userlike, OM_QSTR_set, OM_TYPE_FLAG_INSTANCE_TYPE, OM_SLOT(locals_dict, &thing_locals));
namespace {

om_obj_t new_thing(const om_obj_type_t *type, om_int_t v) {
    thing_t *t = om_obj_malloc(thing_t, type);
    t->value = I(v);
    return om_obj_from_ptr(t);
}

TEST_F(Attr, MethodsAndBinding) {
    om_obj_t t = new_thing(&rt_attr_thing, 3);
    om_obj_t dest[2];

    om_load_method(t, OM_QSTR_index, dest);   // a native method binds self
    EXPECT_EQ(dest[0], P(&meth_obj));
    EXPECT_EQ(dest[1], t);
    om_obj_t bound = om_load_attr(t, OM_QSTR_index);
    EXPECT_EQ(om_obj_get_type(bound), &om_type_bound_meth);
    EXPECT_EQ(om_call_function_0(bound), t);

    om_load_method(t, OM_QSTR_stop, dest);   // staticmethod: unwrapped, unbound
    EXPECT_EQ(dest[0], P(&ten_obj));
    EXPECT_EQ(dest[1], OM_OBJ_NULL);
    EXPECT_EQ(om_call_function_0(om_load_attr(t, OM_QSTR_stop)), I(10));

    om_load_method(t, OM_QSTR_start, dest);   // classmethod: bound to the class
    EXPECT_EQ(dest[0], P(&ident_obj));
    EXPECT_EQ(dest[1], P(&rt_attr_thing));

    EXPECT_EQ(om_load_attr(t, OM_QSTR_count), I(99));
    EXPECT_EQ(om_load_attr(t, OM_QSTR___class__), P(&rt_attr_thing));
    EXPECT_EQ(om_load_attr(I(3), OM_QSTR___class__), P(&om_type_int));

    // native functions on a user class act as static methods
    om_load_method(new_thing(&rt_attr_userlike, 0), OM_QSTR_index, dest);
    EXPECT_EQ(dest[0], P(&meth_obj));
    EXPECT_EQ(dest[1], OM_OBJ_NULL);

    // a bound method forwards reads to its method, but __class__ is its own
    om_obj_t bm = om_obj_new_bound_meth(t, I(1));
    EXPECT_EQ(om_load_attr(bm, OM_QSTR_count), I(99));
    EXPECT_EQ(om_load_attr(bm, OM_QSTR___class__), P(&om_type_bound_meth));
    EXPECT_EQ(raises([&] { om_store_attr(bm, OM_QSTR_count, I(1)); }), &om_type_AttributeError);

    om_load_method_maybe(t, OM_QSTR_sort, dest);
    EXPECT_EQ(dest[0], OM_OBJ_NULL);
    EXPECT_EQ(dest[1], OM_OBJ_NULL);
    EXPECT_EQ(raises([&] { om_load_method(t, OM_QSTR_sort, dest); }), &om_type_AttributeError);
    EXPECT_EQ(raises([&] { om_load_attr(P(&rt_attr_thing), OM_QSTR_sort); }), &om_type_AttributeError);
}

TEST_F(Attr, ClassLevelConversion) {
    om_obj_t dest[2] = {OM_OBJ_NULL, OM_OBJ_NULL};
    // str.upper-like: a checked function that insists on the exact type
    om_convert_member_lookup(OM_OBJ_NULL, &rt_attr_thing, P(&meth_obj), dest);
    om_obj_t checked = dest[0];
    ASSERT_EQ(om_obj_get_type(checked), &om_type_checked_fun);
    EXPECT_EQ(dest[1], OM_OBJ_NULL);
    om_obj_t t = new_thing(&rt_attr_thing, 0);
    EXPECT_EQ(om_call_function_1(checked, t), t);
    EXPECT_EQ(raises([&] { om_call_function_1(checked, I(5)); }), &om_type_TypeError);
    EXPECT_EQ(raises([&] { om_call_function_1(checked, new_thing(&rt_attr_noflag, 0)); }), &om_type_TypeError);
    EXPECT_EQ(raises([&] { om_call_function_0(checked); }), &om_type_TypeError);   // the method's own arity

    // on `object` the function stays plain
    dest[0] = dest[1] = OM_OBJ_NULL;
    om_convert_member_lookup(OM_OBJ_NULL, &om_type_object, P(&meth_obj), dest);
    EXPECT_EQ(dest[0], P(&meth_obj));
    EXPECT_EQ(dest[1], OM_OBJ_NULL);

    // class methods bind the lookup type, or self when self is a type
    dest[0] = dest[1] = OM_OBJ_NULL;
    om_convert_member_lookup(OM_OBJ_NULL, &rt_attr_thing, P(&cmeth_obj), dest);
    EXPECT_EQ(dest[1], P(&rt_attr_thing));
    om_convert_member_lookup(P(&rt_attr_noflag), &rt_attr_thing, P(&cmeth_obj), dest);
    EXPECT_EQ(dest[1], P(&rt_attr_noflag));

    // a property looked up on the class is the property itself
    dest[0] = dest[1] = OM_OBJ_NULL;
    om_convert_member_lookup(OM_OBJ_NULL, &rt_attr_thing, P(&prop_obj), dest);
    EXPECT_EQ(dest[0], P(&prop_obj));
}

TEST_F(Attr, PropertiesOnNativeTypes) {
    om_obj_t t = new_thing(&rt_attr_thing, 3);
    EXPECT_EQ(om_load_attr(t, OM_QSTR_value), I(3));
    om_store_attr(t, OM_QSTR_value, I(8));
    EXPECT_EQ(as_thing(t)->value, I(8));
    om_store_attr(t, OM_QSTR_value, OM_OBJ_NULL);   // delete
    EXPECT_EQ(as_thing(t)->value, I(-1));

    EXPECT_EQ(om_load_attr(t, OM_QSTR_key), I(-1));
    EXPECT_EQ(raises([&] { om_store_attr(t, OM_QSTR_key, I(1)); }), &om_type_AttributeError);      // no setter
    EXPECT_EQ(raises([&] { om_store_attr(t, OM_QSTR_key, OM_OBJ_NULL); }), &om_type_AttributeError);
    EXPECT_EQ(raises([&] { om_load_attr(t, OM_QSTR_sep); }), &om_type_AttributeError);             // no getter
    om_store_attr(t, OM_QSTR_sep, I(4));
    EXPECT_EQ(as_thing(t)->value, I(4));

    // without the special-accessor flag properties are not seen by loads
    om_obj_t n = new_thing(&rt_attr_noflag, 3);
    EXPECT_EQ(raises([&] { om_load_attr(n, OM_QSTR_value); }), &om_type_AttributeError);
    EXPECT_EQ(om_obj_get_type(om_load_attr(n, OM_QSTR_index)), &om_type_bound_meth);

    // stores that nothing accepts
    EXPECT_EQ(raises([&] { om_store_attr(t, OM_QSTR_count, I(1)); }), &om_type_AttributeError);
    EXPECT_EQ(raises([&] { om_store_attr(t, OM_QSTR_sort, I(1)); }), &om_type_AttributeError);
    EXPECT_EQ(raises([&] { om_store_attr(I(1), OM_QSTR_sort, I(1)); }), &om_type_AttributeError);
}

TEST_F(Attr, AttrSlotAndProtectedLookup) {
    om_obj_t s = new_thing(&rt_attr_slotted, 0);
    EXPECT_EQ(om_load_attr(s, OM_QSTR_len), I(5));
    // the slot's continue request reaches the locals dict
    om_obj_t dest[2];
    om_load_method(s, OM_QSTR_index, dest);
    EXPECT_EQ(dest[0], P(&meth_obj));
    EXPECT_EQ(dest[1], s);
    // a slot that answers nothing ends the lookup: the locals are not searched
    EXPECT_EQ(raises([&] { om_load_attr(s, OM_QSTR_count); }), &om_type_AttributeError);

    om_store_attr(s, OM_QSTR_len, I(6));
    EXPECT_EQ(as_thing(s)->value, I(6));
    EXPECT_EQ(raises([&] { om_store_attr(s, OM_QSTR_count, I(6)); }), &om_type_AttributeError);

    // protected: AttributeError is swallowed, other errors only with catch_all
    om_load_method_protected(I(1), OM_QSTR_sort, dest, false);
    EXPECT_EQ(dest[0], OM_OBJ_NULL);
    EXPECT_EQ(raises([&] {
                  om_obj_t d[2];
                  om_load_method_protected(s, OM_QSTR_find, d, false);
              }),
              &om_type_ValueError);
    dest[0] = dest[1] = I(1);
    om_load_method_protected(s, OM_QSTR_find, dest, true);
    EXPECT_EQ(dest[0], OM_OBJ_NULL);
    EXPECT_EQ(dest[1], OM_OBJ_NULL);
}

TEST_F(Attr, StaticClassMethodAndPropertyConstructors) {
    om_obj_t f = P(&ten_obj);
    for (const om_obj_type_t *type : {&om_type_staticmethod, &om_type_classmethod}) {
        om_obj_t w = om_call_function_1(P(type), f);
        EXPECT_EQ(om_obj_get_type(w), type);
        EXPECT_EQ(om_obj_to_ptr<om_obj_static_class_method_t>(w)->fun, f);
        EXPECT_EQ(raises([&] { om_call_function_0(P(type)); }), &om_type_TypeError);
        EXPECT_EQ(raises([&] { om_call_function_2(P(type), f, f); }), &om_type_TypeError);
    }

    om_obj_t g = P(&get_value_obj), s = P(&set_value_obj);
    om_obj_t p = om_call_function_1(P(&om_type_property), g);
    const om_obj_t *proxy = om_obj_property_get(p);
    EXPECT_EQ(proxy[0], g);
    EXPECT_EQ(proxy[1], om_const_none);
    EXPECT_EQ(proxy[2], om_const_none);

    om_obj_t kw_args[2] = {om_obj_new_qstr(OM_QSTR_fset), s};
    om_obj_t p2 = om_call_function_n_kw(P(&om_type_property), 0, 1, kw_args);
    EXPECT_EQ(om_obj_property_get(p2)[0], om_const_none);
    EXPECT_EQ(om_obj_property_get(p2)[1], s);
    kw_args[0] = om_obj_new_qstr(OM_QSTR_key);
    EXPECT_EQ(raises([&] { om_call_function_n_kw(P(&om_type_property), 0, 1, kw_args); }), &om_type_TypeError);

    // p.setter(s) is a new property; p itself is unchanged
    om_obj_t p3 = om_call_function_1(om_load_attr(p, OM_QSTR_setter), s);
    EXPECT_NE(p3, p);
    EXPECT_EQ(om_obj_property_get(p3)[0], g);
    EXPECT_EQ(om_obj_property_get(p3)[1], s);
    EXPECT_EQ(om_obj_property_get(p)[1], om_const_none);
    om_obj_t p4 = om_call_function_1(om_load_attr(p3, OM_QSTR_deleter), g);
    EXPECT_EQ(om_obj_property_get(p4)[2], g);
    EXPECT_EQ(om_obj_property_get(om_call_function_1(om_load_attr(p4, OM_QSTR_getter), s))[0], s);
}

// ---- Iteration --------------------------------------------------------------------------------------

// An iterator type that is its own iterator: 1, 2, 3.
om_obj_t three_iternext(om_obj_t self) {
    thing_t *t = as_thing(self);
    om_int_t v = om_obj_small_int_value(t->value);
    if (v > 3) {
        return OM_OBJ_STOP_ITERATION;
    }
    t->value = I(v + 1);
    return I(v);
}
// An iterable whose getiter builds a three_it in the storage given.
om_obj_t three_getiter(om_obj_t self, om_obj_iter_buf_t *iter_buf);

// __getitem__ only: squares of 0, 1, 2, then IndexError.
om_obj_t squares_getitem(om_obj_t self, om_obj_t index) {
    (void)self;
    om_int_t i = om_obj_small_int_value(index);
    if (i >= 3) {
        om_raise_IndexError(OM_ERROR_TEXT("index out of range"));
    }
    return I(i * i);
}
OM_DEFINE_CONST_FUN_OBJ_2(squares_getitem_obj, squares_getitem);
const om_rom_map_elem_t squares_locals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___getitem__), OM_ROM_PTR(&squares_getitem_obj)},
};
OM_DEFINE_CONST_DICT(squares_locals, squares_locals_table);

// __next__ as a method: 1, then StopIteration(7); value 100 makes it raise ValueError.
om_obj_t py_next(om_obj_t self) {
    thing_t *t = as_thing(self);
    if (t->value == I(100)) {
        om_raise_ValueError(OM_ERROR_TEXT("iterator broke"));
    }
    if (t->value == I(0)) {
        t->value = I(1);
        return I(1);
    }
    om_raise_StopIteration(I(7));
}
OM_DEFINE_CONST_FUN_OBJ_1(py_next_obj, py_next);
const om_rom_map_elem_t py_next_locals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___next__), OM_ROM_PTR(&py_next_obj)},
};
OM_DEFINE_CONST_DICT(py_next_locals, py_next_locals_table);

}   // namespace
OM_DEFINE_CONST_OBJ_TYPE(rt_attr_three_it, OM_QSTR_iter, OM_TYPE_FLAG_ITER_IS_ITERNEXT, OM_SLOT_ITERNEXT(three_iternext));
OM_DEFINE_CONST_OBJ_TYPE(rt_attr_three, OM_QSTR_range, OM_TYPE_FLAG_NONE, OM_SLOT_GETITER(three_getiter));
OM_DEFINE_CONST_OBJ_TYPE(rt_attr_squares, OM_QSTR_list, OM_TYPE_FLAG_NONE, OM_SLOT(locals_dict, &squares_locals));
OM_DEFINE_CONST_OBJ_TYPE(rt_attr_py_next, OM_QSTR_next, OM_TYPE_FLAG_NONE, OM_SLOT(locals_dict, &py_next_locals));
namespace {

om_obj_t three_getiter(om_obj_t self, om_obj_iter_buf_t *iter_buf) {
    (void)self;
    thing_t *it = reinterpret_cast<thing_t *>(iter_buf);
    it->base.type = &rt_attr_three_it;
    it->value = I(1);
    return om_obj_from_ptr(it);
}

// Every value the iterator gives, as small-int values, up to 8.
int drain(om_obj_t it, om_int_t *out) {
    int n = 0;
    om_obj_t v;
    while (n < 8 && (v = om_iternext(it)) != OM_OBJ_STOP_ITERATION) {
        out[n++] = om_obj_small_int_value(v);
    }
    return n;
}

TEST_F(Attr, IterationKinds) {
    om_int_t got[8];
    om_obj_iter_buf_t buf;

    om_obj_t self_it = new_thing(&rt_attr_three_it, 1);
    EXPECT_EQ(om_getiter(self_it, &buf), self_it);
    ASSERT_EQ(drain(self_it, got), 3);
    EXPECT_EQ(got[2], 3);

    // caller storage is used when given, heap storage otherwise
    om_obj_t three = new_thing(&rt_attr_three, 0);
    EXPECT_EQ(om_getiter(three, &buf), om_obj_from_ptr(&buf));
    om_obj_t heap_it = om_getiter(three, nullptr);
    EXPECT_NE(heap_it, om_obj_from_ptr(&buf));
    ASSERT_EQ(drain(heap_it, got), 3);
    EXPECT_EQ(got[0], 1);

    // __getitem__ only: items until IndexError
    om_obj_t squares = new_thing(&rt_attr_squares, 0);
    ASSERT_EQ(drain(om_getiter(squares, &buf), got), 3);
    EXPECT_EQ(got[1], 1);
    EXPECT_EQ(got[2], 4);
    ASSERT_EQ(drain(om_getiter(squares, nullptr), got), 3);

    EXPECT_EQ(raises([&] { om_getiter(I(3), &buf); }), &om_type_TypeError);
    EXPECT_EQ(raises([&] { om_iternext(I(3)); }), &om_type_TypeError);
    EXPECT_EQ(raises([&] { om_iternext(three); }), &om_type_TypeError);   // iterable, not an iterator
}

TEST_F(Attr, PythonLevelNext) {
    om_obj_t it = new_thing(&rt_attr_py_next, 0);
    EXPECT_EQ(om_iternext(it), I(1));
    OM_STATE_THREAD(stop_iteration_arg) = OM_OBJ_NULL;
    EXPECT_EQ(om_iternext(it), OM_OBJ_STOP_ITERATION);
    EXPECT_EQ(OM_STATE_THREAD(stop_iteration_arg), I(7));   // StopIteration's value travels on
    EXPECT_EQ(raises([&] { om_iternext_allow_raise(it); }), &om_type_StopIteration);
    as_thing(it)->value = I(100);
    EXPECT_EQ(raises([&] { om_iternext(it); }), &om_type_ValueError);
}

TEST_F(Attr, NextOnSelfIterators) {
    om_obj_t it = new_thing(&rt_attr_three_it, 3);
    om_obj_t next = om_load_attr(it, OM_QSTR___next__);   // built-in next bound to it
    EXPECT_EQ(om_call_function_0(next), I(3));
    EXPECT_EQ(raises([&] { om_call_function_0(next); }), &om_type_StopIteration);

    om_obj_t args[2] = {it, I(-5)};
    EXPECT_EQ(om_call_function_n_kw(P(&om_builtin_next_obj), 2, 0, args), I(-5));
    EXPECT_EQ(raises([&] { om_call_function_n_kw(P(&om_builtin_next_obj), 0, 0, args); }), &om_type_TypeError);

    // with a default, a StopIteration from a __next__ method gives the default too
    om_obj_t py = new_thing(&rt_attr_py_next, 1);
    args[0] = py;
    EXPECT_EQ(om_call_function_n_kw(P(&om_builtin_next_obj), 2, 0, args), I(-5));
    EXPECT_EQ(raises([&] { om_call_function_1(P(&om_builtin_next_obj), py); }), &om_type_StopIteration);
    EXPECT_EQ(raises([&] { om_call_function_1(P(&om_builtin_next_obj), I(2)); }), &om_type_TypeError);
}

}   // namespace
