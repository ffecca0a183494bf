// Class attributes, super, the class builder and the object type's methods.
#include "py/map.h"
#include "py/nlr.h"
#include "py/objfun.h"
#include "py/objfun_bc.h"
#include "py/objproperty.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/omprint.h"
#include "py/omstate.h"
#include "py/runtime.h"

// Serves attribute access on type objects, lookups that start above a given class, and the
// construction of classes from a body. Attribute handlers share one protocol on dest: a load
// enters with dest[0] null and leaves the result there, while a store or delete enters with it
// non-null and reports success by nulling it. Loads go through om_obj_class_lookup, which searches
// a class and its bases; super runs it on the bases alone and then falls back to the constant
// method table at the end. The class builder swaps the thread's locals dict while the body runs,
// then passes that dict to the metaclass as the namespace.
static bool is_type_obj(om_obj_t o) { return om_obj_is_obj(o) && om_obj_get_type(o) == &om_type_type; }
static const om_obj_type_t *as_type(om_obj_t o) { return om_obj_to_ptr<const om_obj_type_t>(o); }

// ---- Class attributes ----------------------------------------------------------------------

static om_obj_t type_bases_tuple(const om_obj_type_t *type) {
    // The root class has no bases, so it must be caught before the next test, which would list
    // object as its own base.
    if (type == &om_type_object) {
        return om_const_empty_tuple_obj;
    }
    if (!OM_OBJ_TYPE_HAS_SLOT(type, parent) || OM_OBJ_TYPE_GET_SLOT(type, parent) == nullptr) {
        om_obj_t object = om_obj_from_ptr(&om_type_object);
        return om_obj_new_tuple(1, &object);
    }
    // The parent slot holds either one type or a tuple of types. The first word of both is their
    // type pointer, so reading it as a base object tells them apart; a tuple is returned as it
    // stands.
    const om_obj_base_t *parent = static_cast<const om_obj_base_t *>(OM_OBJ_TYPE_GET_SLOT(type, parent));
    if (parent->type == &om_type_type) {
        om_obj_t p = om_obj_from_ptr(parent);
        return om_obj_new_tuple(1, &p);
    }
    return om_obj_from_ptr(parent);
}

// A constant table can be handed out directly. A table that can still change is copied and the
// copy is marked fixed, so a write through `__dict__` cannot reach the class and get past the flag
// updates in type_store_attr. The result is therefore a snapshot: later changes to the class do
// not show in it.
static om_obj_t type_dict(const om_obj_type_t *type) {
    if (!OM_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        return om_const_empty_dict_obj;
    }
    const om_obj_dict_t *d = OM_OBJ_TYPE_GET_SLOT(type, locals_dict);
    if (d->map.is_fixed) {
        return om_obj_from_ptr(d);
    }
    om_obj_t copy = om_obj_dict_copy(om_obj_from_ptr(d));
    om_obj_dict_get_map(copy)->is_fixed = 1;
    return copy;
}

// dest[1] holds the new value, or null for a delete. Each early return without clearing dest[0]
// reports failure to the caller, as when the name to delete is absent.
static void type_store_attr(om_obj_t self, qstr attr, om_obj_t *dest) {
    om_obj_type_t *type = om_obj_to_ptr<om_obj_type_t>(self);
    if (!om_obj_is_instance_type(type) || !OM_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        return;   // a native type's table is constant: the caller raises
    }
    om_map_t *map = const_cast<om_map_t *>(&OM_OBJ_TYPE_GET_SLOT(type, locals_dict)->map);
    if (map->is_fixed) {
        return;
    }
    om_obj_t key = om_obj_new_qstr(attr);
    om_obj_t value = dest[1];
    if (value == OM_OBJ_NULL) {
        if (om_map_lookup(map, key, OM_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr) {
            dest[0] = OM_OBJ_NULL;
        }
        return;
    }
    // This check runs before the map is touched, so when the error is raised the class is
    // unchanged. Once the flag is set, later special entries skip the test.
    if (!(type->flags & OM_TYPE_FLAG_HAS_SPECIAL_ACCESSORS) && om_obj_type_entry_is_special_accessor(key, value)) {
        // Subclasses copied the flag when they were made; they cannot learn it now.
        if (type->flags & OM_TYPE_FLAG_IS_SUBCLASSED) {
            om_raise_AttributeError(OM_ERROR_TEXT("can't add special method to already-subclassed class"));
        }
        type->flags |= OM_TYPE_FLAG_HAS_SPECIAL_ACCESSORS;
    }
    if (attr == OM_QSTR___del__) {
        // Instances made from now on get a finaliser (subclasses that exist
        // already keep what they copied when they were made).
        type->flags |= OM_TYPE_FLAG_HAS_FINALISER;
    }
    om_map_lookup(map, key, OM_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    dest[0] = OM_OBJ_NULL;
}

void om_obj_type_attr(om_obj_t self, qstr attr, om_obj_t *dest) {
    if (dest[0] != OM_OBJ_NULL) {
        type_store_attr(self, attr, dest);
        return;
    }
    const om_obj_type_t *type = as_type(self);
    switch (attr) {
        case OM_QSTR___name__:
            dest[0] = om_obj_new_qstr(type->name);
            return;
        case OM_QSTR___dict__:
            dest[0] = type_dict(type);
            return;
        case OM_QSTR___bases__:
            dest[0] = type_bases_tuple(type);
            return;
        default:
            break;
    }
    // Slot offset 0 means that no native slot can stand in for the name, so OM_OBJ_SENTINEL is not
    // a possible answer here. A failed search leaves dest[0] null.
    om_class_lookup_t lookup = {self, attr, 0, dest, true};
    om_obj_class_lookup(&lookup, type);
}

// ---- super ------------------------------------------------------------------------------------

struct om_obj_super_t {
    om_obj_base_t base;
    om_obj_t type;
    om_obj_t obj;
};

static om_obj_t super_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args) {
    om_arg_check_num(n_args, n_kw, 2, 2, false);
    if (!is_type_obj(args[0])) {
        om_raise_TypeError(OM_ERROR_TEXT("super() argument 1 must be a type"));
    }
    // The second argument may be an instance or a class. A class is tested itself, because its own
    // type would be the metaclass, which says nothing about what it derives from.
    om_obj_t of = is_type_obj(args[1]) ? args[1] : om_obj_from_ptr(om_obj_get_type(args[1]));
    if (!om_obj_is_subclass_fast(of, args[0])) {
        om_raise_TypeError(OM_ERROR_TEXT("super(type, obj): obj must be an instance or subtype of type"));
    }
    om_obj_super_t *o = om_obj_malloc(om_obj_super_t, type);
    o->type = args[0];
    o->obj = args[1];
    return om_obj_from_ptr(o);
}

static void super_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    (void)kind;
    const om_obj_super_t *s = om_obj_to_ptr<const om_obj_super_t>(self);
    om_print_str(print, "<super: ");
    om_obj_print_helper(print, s->type, PRINT_STR);
    om_print_str(print, ", ");
    om_obj_print_helper(print, s->obj, PRINT_STR);
    om_print_str(print, ">");
}

// Searches the bases of s->type, not the class of s->obj, so overrides in s->type or below it are
// skipped, yet the method found is still bound to s->obj. On return dest[0] is the value or method
// and dest[1] the self to pass, or null when there is none.
static void super_lookup(const om_obj_super_t *s, qstr attr, om_obj_t *dest) {
    const om_obj_type_t *type = as_type(s->type);
    // __init__ that reaches a native base: the wrapper that builds it.
    om_class_lookup_t lookup = {s->obj, attr, attr == OM_QSTR___init__ ? (size_t)OM_SLOT_ID_make_new + 1 : 0, dest,
                                is_type_obj(s->obj)};
    dest[0] = dest[1] = OM_OBJ_NULL;
    if (OM_OBJ_TYPE_HAS_SLOT(type, parent) && OM_OBJ_TYPE_GET_SLOT(type, parent) != nullptr) {
        const om_obj_base_t *parent = static_cast<const om_obj_base_t *>(OM_OBJ_TYPE_GET_SLOT(type, parent));
        size_t n = 1;
        const om_obj_t *items;
        // A lone parent is treated as an array of one, so the loop below serves both forms of the
        // slot.
        om_obj_t single = om_obj_from_ptr(parent);
        items = &single;
        if (parent->type != &om_type_type) {
            om_obj_get_array(om_obj_from_ptr(parent), &n, const_cast<om_obj_t **>(&items));
        }
        for (size_t i = 0; i < n && dest[0] == OM_OBJ_NULL; ++i) {
            // object is left for the fallback after the loop, so that its methods cannot hide
            // those of a later base. With bases (object, A), index 0 is skipped and A is searched
            // first.
            if (items[i] != om_obj_from_ptr(&om_type_object)) {
                om_obj_class_lookup(&lookup, as_type(items[i]));
            }
        }
    }
    // Only `__init__` passes a nonzero slot offset, so the sentinel means that the search reached
    // a native type with a make_new slot. The wrapper is bound to s->obj, whose sub-object it will
    // build.
    if (dest[0] == OM_OBJ_SENTINEL) {
        dest[0] = om_obj_native_base_init_wrapper();
        dest[1] = s->obj;
        return;
    }
    if (dest[0] == OM_OBJ_NULL) {
        // Finally object itself, so super().__init__() always succeeds.
        om_map_elem_t *e = om_map_lookup(const_cast<om_map_t *>(&om_type_object_locals_dict.map),
                                         om_obj_new_qstr(attr), OM_MAP_LOOKUP);
        if (e != nullptr) {
            om_convert_member_lookup(s->obj, &om_type_object, e->value, dest);
        }
        return;
    }
    // A non-null dest[1] means a method already paired with its self, so the property and
    // descriptor steps below must not touch it.
    if (dest[1] != OM_OBJ_NULL) {
        return;
    }
    if (om_obj_get_type(dest[0]) == &om_type_property) {
        om_obj_t getter = om_obj_property_get(dest[0])[0];
        if (getter == om_const_none) {
            om_raise_AttributeError(OM_ERROR_TEXT("unreadable attribute"));
        }
        dest[0] = om_call_function_1(getter, s->obj);
        return;
    }
    // The array follows the method-call layout: function, self, then the two positional arguments
    // of `__get__`, the object and its type. Without a `__get__` the value found is returned
    // unchanged.
    om_obj_t get[2];
    om_load_method_protected(dest[0], OM_QSTR___get__, get, false);
    if (get[0] != OM_OBJ_NULL) {
        om_obj_t args[4] = {get[0], get[1], s->obj, om_obj_from_ptr(om_obj_get_type(s->obj))};
        dest[0] = om_call_method_n_kw(2, 0, args);
    }
}

static void super_attr(om_obj_t self, qstr attr, om_obj_t *dest) {
    if (dest[0] != OM_OBJ_NULL) {
        return;   // super objects take no stores
    }
    super_lookup(om_obj_to_ptr<const om_obj_super_t>(self), attr, dest);
}

OM_DEFINE_CONST_OBJ_TYPE(om_type_super, OM_QSTR_super, OM_TYPE_FLAG_NONE, OM_SLOT(make_new, super_make_new),
                         OM_SLOT(print, super_print), OM_SLOT(attr, super_attr));

void om_load_super_method(qstr attr, om_obj_t *items) {
    // The class and object are copied out first because super_lookup clears items[0] and items[1]
    // before it searches. The super object lives on the stack, so this path allocates none on the
    // heap. items[1] must be a type, as super_lookup casts it without a check.
    om_obj_super_t s = {{&om_type_super}, items[1], items[2]};
    super_lookup(&s, attr, items);
    if (items[0] == OM_OBJ_NULL) {
        om_raise_msg_varg(&om_type_AttributeError, OM_ERROR_TEXT("'super' object has no attribute '%q'"), attr);
    }
}

// ---- The class builder ------------------------------------------------------------------------

// __build_class__(body, name, *bases): runs the class body with a fresh
// locals dict (restored afterwards, also when the body raises) and makes the
// class through the first base's type (type without bases).
static om_obj_t builtin___build_class__(size_t n_args, const om_obj_t *args) {
    // Saved before nlr_push and not changed afterwards, so the value is still valid when a raise
    // lands in the else branch.
    om_obj_dict_t *saved = OM_STATE_THREAD(dict_locals);
    om_obj_t locals = om_obj_new_dict(0);
    OM_STATE_THREAD(dict_locals) = om_obj_to_ptr<om_obj_dict_t>(locals);
    om_obj_t cell;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        cell = om_call_function_0(args[0]);
        nlr_pop();
    } else {
        OM_STATE_THREAD(dict_locals) = saved;
        nlr_jump(nlr.ret_val);
    }
    OM_STATE_THREAD(dict_locals) = saved;

    // With arguments (body, name, A, B), n_args is 4: the metaclass is the type of A and the bases
    // tuple takes 2 items from args + 2. With n_args 2 the tuple is empty and type itself is
    // called.
    om_obj_t meta = n_args > 2 ? om_obj_from_ptr(om_obj_get_type(args[2])) : om_obj_from_ptr(&om_type_type);
    om_obj_t cargs[3] = {args[1], om_obj_new_tuple(n_args - 2, args + 2), locals};
    om_obj_t cls = om_call_function_n_kw(meta, 3, 0, cargs);
    // The body returns None or a cell. The cell can be filled only now, since the class did not
    // exist while the body ran.
    if (cell != om_const_none) {
        om_obj_cell_set(cell, cls);
    }
    return cls;
}
// The minimum of 2 arguments guarantees a body and a name, and keeps n_args - 2 from wrapping
// below zero.
OM_DEFINE_CONST_FUN_OBJ_VAR(om_builtin___build_class___obj, 2, builtin___build_class__);

// ---- object's methods -------------------------------------------------------------------------

static om_obj_t object___init__(om_obj_t self) {
    (void)self;
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_1(object___init___obj, object___init__);

// Makes the bare instance without running `__init__`. Native types are refused because the result
// has the layout of a user-class instance.
static om_obj_t object___new__(om_obj_t cls) {
    if (!is_type_obj(cls) || !om_obj_is_instance_type(as_type(cls))) {
        om_raise_TypeError(OM_ERROR_TEXT("arg must be user-type"));
    }
    return om_obj_new_instance_of(as_type(cls));
}
static OM_DEFINE_CONST_FUN_OBJ_1(object___new___fun_obj, object___new__);
// The staticmethod wrapper keeps the class from being bound as self, so callers pass it
// explicitly, as in `object.__new__(cls)`.
static const om_obj_static_class_method_t object___new___obj = {{&om_type_staticmethod},
                                                                 OM_ROM_PTR(&object___new___fun_obj)};

// The members map of a user-class instance, for a string name.
static om_map_t *instance_members(om_obj_t self, om_obj_t name) {
    // The type test must come before the cast at the end: a native object has no members map at
    // that place. The pointer returned points into the instance itself.
    if (!om_obj_is_obj(self) || !om_obj_is_instance_type(om_obj_get_type(self))) {
        om_raise_TypeError(OM_ERROR_TEXT("arg must be user-type"));
    }
    if (!om_obj_is_str(name)) {
        om_raise_TypeError(OM_ERROR_TEXT("attribute name must be a string"));
    }
    return &om_obj_to_ptr<om_obj_instance_t>(self)->members;
}

// Writes straight into the members map without consulting the class, so a Python `__setattr__` can
// call this to store a value without calling itself again. The name is interned to make the key a
// qstr, the form attribute names take elsewhere.
static om_obj_t object___setattr__(om_obj_t self, om_obj_t name, om_obj_t value) {
    om_map_t *members = instance_members(self, name);
    om_map_lookup(members, om_obj_str_intern_checked(name), OM_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_3(object___setattr___obj, object___setattr__);

static om_obj_t object___delattr__(om_obj_t self, om_obj_t name) {
    om_map_t *members = instance_members(self, name);
    // The lookup removes the entry and returns null only if there was none, so one call both
    // deletes and detects a missing name. Class attributes are not considered.
    if (om_map_lookup(members, om_obj_str_intern_checked(name), OM_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
        om_raise_AttributeError(OM_ERROR_TEXT("no such attribute"));
    }
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(object___delattr___obj, object___delattr__);

static const om_rom_map_elem_t object_locals_dict_table[] = {
    {OM_ROM_QSTR(OM_QSTR___init__), OM_ROM_PTR(&object___init___obj)},
    {OM_ROM_QSTR(OM_QSTR___new__), OM_ROM_PTR(&object___new___obj)},
    {OM_ROM_QSTR(OM_QSTR___setattr__), OM_ROM_PTR(&object___setattr___obj)},
    {OM_ROM_QSTR(OM_QSTR___delattr__), OM_ROM_PTR(&object___delattr___obj)},
};
// super_lookup reads this table directly as its last resort, so an entry added here also becomes
// reachable through super.
OM_DEFINE_CONST_DICT(om_type_object_locals_dict, object_locals_dict_table);
