// User classes and their instances.
//
// A class is a type record built at run time; calling it builds an
// instance: a members map and, when the class derives from a native type,
// one native sub-object. Special methods written in Python are reached
// through the same slots native types use. Native code never sees an
// instance where it expects its own object: the instance slots hand native
// slots the sub-object, methods found in a native type's table bind to the
// sub-object, and om_obj_native_sub_object resolves it for generic readers.
#pragma once

#include "py/obj.h"

struct om_obj_instance_t {
    om_obj_base_t base;   // the class
    om_map_t members;
    om_obj_t subobj[];    // present only when the class has a native base
};

// One class lookup: the attribute attr searched for obj (an instance, or
// the class itself when is_type). slot_offset is the native slot that
// stands for a special method (om_slot_id_t + 1, 0 for none): a native type
// in the chain that has it answers OM_OBJ_SENTINEL in dest[0].
struct om_class_lookup_t {
    om_obj_t obj;
    qstr attr;
    size_t slot_offset;
    om_obj_t *dest;
    bool is_type;
};

// Depth-first, left-to-right search of type and its bases; fills dest as a
// method lookup does (dest[0] null when nothing was found).
void om_obj_class_lookup(om_class_lookup_t *lookup, const om_obj_type_t *type);

om_obj_t om_obj_new_type(qstr name, om_obj_t bases_tuple, om_obj_t locals_dict);
om_obj_t om_obj_instance_make_new(const om_obj_type_t *self, size_t n_args, size_t n_kw, const om_obj_t *args);
void om_obj_instance_attr(om_obj_t self, qstr attr, om_obj_t *dest);
void om_obj_type_attr(om_obj_t self, qstr attr, om_obj_t *dest);

static inline bool om_obj_is_instance_type(const om_obj_type_t *type) {
    return (type->flags & OM_TYPE_FLAG_INSTANCE_TYPE) != 0;
}
// True when object is a type that is classinfo or derives from it.
bool om_obj_is_subclass_fast(om_obj_t object, om_obj_t classinfo);

// obj itself if its type is exactly native_type, its native sub-object if
// its class derives from native_type, else null.
om_obj_t om_obj_cast_to_native_base(om_obj_t obj, const om_obj_type_t *native_type);
// NotImplementedError when obj is an instance whose native sub-object has
// not been built yet.
void om_obj_assert_native_inited(om_obj_t obj);
// The native object behind obj: the sub-object of an instance of a class
// with a native base (checked as above), otherwise obj itself.
om_obj_t om_obj_native_sub_object(om_obj_t obj);
// The operand a native binary operator takes for obj on its right: the
// built native sub-object of an instance of a class with a native base,
// unless the class defines op's reflected method in Python (that method
// decides then); otherwise null.
om_obj_t om_obj_instance_native_operand(om_obj_t obj, om_binary_op_t op);

// A new instance of the user class cls: empty members, the placeholder
// sub-object when it has a native base.
om_obj_t om_obj_new_instance_of(const om_obj_type_t *cls);
// The placeholder sub-object; called as a method of an instance it builds
// the native object from the arguments.
om_obj_t om_obj_native_base_init_wrapper(void);
// Does a class dictionary entry need the special-accessor path (a property,
// a descriptor, __setattr__ or __delattr__)?
bool om_obj_type_entry_is_special_accessor(om_obj_t key, om_obj_t value);

// Does obj's class (a user class) provide __call__, or a native base that is
// callable?
bool om_obj_instance_is_callable(om_obj_t obj);

// super(type, obj) and the super-method instruction: items[1] the class,
// items[2] the object; leaves the method and self in items[0], items[1].
extern const om_obj_type_t om_type_super;
void om_load_super_method(qstr attr, om_obj_t *items);

// __build_class__(body, name, *bases).
extern const struct om_obj_fun_builtin_var_t om_builtin___build_class___obj;

// The object type's own methods (__init__, __new__, __setattr__, __delattr__).
extern const om_obj_dict_t om_type_object_locals_dict;
