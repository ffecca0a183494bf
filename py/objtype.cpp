// User classes: type records built at run time, their instances, class
// lookup over the bases, special methods through the type slots, super, the
// class builder and the object type's own methods.
//
// Invariant: native slot functions and native methods only ever receive the
// native sub-object of an instance, never the instance itself.
#include "py/objtype.h"

#include "py/map.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objfun_bc.h"
#include "py/objproperty.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/omprint.h"
#include "py/omstate.h"
#include "py/runtime.h"

// Builds class records at run time whose slots all point at the instance functions below, and runs
// their instances. A slot call is turned into a search for a special method over the class and its
// bases; the answer in dest[0] is null (none), OM_OBJ_SENTINEL (a native base implements the slot)
// or a method to call. An instance holds a map of members and, when its bases lead to a native
// type, one more word, subobj[0]. That word starts as a placeholder and must be replaced by a real
// native object before native code is given it.
static bool is_type_obj(om_obj_t o) { return om_obj_is_obj(o) && om_obj_get_type(o) == &om_type_type; }
static const om_obj_type_t *as_type(om_obj_t o) { return om_obj_to_ptr<const om_obj_type_t>(o); }
static om_obj_instance_t *as_instance(om_obj_t o) { return om_obj_to_ptr<om_obj_instance_t>(o); }

// ---- The placeholder native sub-object ---------------------------------------------

// Until the native object of an instance is built its sub-object is this
// wrapper. Called as a method of the instance (super().__init__(...)) it
// builds the native object from the arguments and stores it.
static const om_obj_type_t *instance_native_base(const om_obj_type_t *type);

// args[0] is the instance and the remaining arguments belong to the native constructor. The class
// of the instance decides which native type is built, so one shared wrapper object serves all
// classes.
static om_obj_t native_base_init_wrapper_call(om_obj_t self, size_t n_args, size_t n_kw, const om_obj_t *args) {
    (void)self;
    if (n_args == 0 || !om_obj_is_obj(args[0]) || !om_obj_is_instance_type(om_obj_get_type(args[0]))) {
        om_raise_TypeError(OM_ERROR_TEXT("native base __init__ needs an instance"));
    }
    const om_obj_type_t *native = instance_native_base(om_obj_get_type(args[0]));
    // Without a native base the instance has no subobj word, so storing one would write past its
    // allocation. The call then does nothing, whatever arguments it was given.
    if (native == nullptr) {
        return om_const_none;
    }
    // Dropping the instance leaves n_args - 1 positionals, followed by the untouched keyword
    // pairs. For super().__init__(5) on an int subclass, n_args is 2 and the native constructor
    // sees one argument, 5.
    om_obj_t sub = OM_OBJ_TYPE_GET_SLOT(native, make_new)(native, n_args - 1, n_kw, args + 1);
    as_instance(args[0])->subobj[0] = sub;
    return om_const_none;
}

OM_DEFINE_CONST_OBJ_TYPE(om_type_native_base_init_wrapper, OM_QSTR_function, OM_TYPE_FLAG_NONE,
                         OM_SLOT(call, native_base_init_wrapper_call));
// The one placeholder object. Whether a native object has been built is decided by comparing
// subobj[0] with this address, so a second such object would pass for a built one.
static const om_obj_base_t native_base_init_wrapper_obj_ = {&om_type_native_base_init_wrapper};
#define native_base_init_wrapper_obj (om_obj_from_ptr(&native_base_init_wrapper_obj_))

om_obj_t om_obj_native_base_init_wrapper(void) { return native_base_init_wrapper_obj; }

// ---- Bases ------------------------------------------------------------------------------

// The parent slot as a list of bases: one type, or the items of a tuple.
static size_t type_bases(const om_obj_type_t *type, const om_obj_t **items, om_obj_t *single) {
    if (!OM_OBJ_TYPE_HAS_SLOT(type, parent) || OM_OBJ_TYPE_GET_SLOT(type, parent) == nullptr) {
        return 0;
    }
    // A type record and a tuple both begin with om_obj_base_t, so the parent can be read as one
    // first and its type then tells which of the two it is.
    const om_obj_base_t *parent = static_cast<const om_obj_base_t *>(OM_OBJ_TYPE_GET_SLOT(type, parent));
    // *items points at the caller's own variable here, so the caller must keep single alive for as
    // long as it reads the list.
    if (parent->type == &om_type_type) {
        *single = om_obj_from_ptr(parent);
        *items = single;
        return 1;
    }
    const om_obj_tuple_t *t = reinterpret_cast<const om_obj_tuple_t *>(parent);
    *items = t->items;
    return t->len;
}

// The distinct native types (other than object) reachable from type: counts
// them and leaves one in *found.
static size_t count_native_bases(const om_obj_type_t *type, const om_obj_type_t **found) {
    // Recursion stops at a native type, whose own parent is not followed. The caller must set
    // *found to null first. When two bases both come from int, the second visit equals *found and
    // adds 0, so the total stays 1.
    if (!om_obj_is_instance_type(type)) {
        if (type == &om_type_object || type == *found) {
            return 0;
        }
        *found = type;
        return 1;
    }
    om_obj_t single;
    const om_obj_t *items;
    size_t n = type_bases(type, &items, &single);
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) {
        count += count_native_bases(as_type(items[i]), found);
    }
    return count;
}

// The native base of a user class, or null when it has none.
static const om_obj_type_t *instance_native_base(const om_obj_type_t *type) {
    // om_obj_new_type refuses a class that counts more than one native base, so the type left in
    // found is the single candidate. Given a native type other than object, this returns that type
    // itself.
    const om_obj_type_t *found = nullptr;
    count_native_bases(type, &found);
    return found;
}

// Depth-first search by address; a type counts as a subclass of itself. All bases but the last are
// searched by recursion and the last by the loop, so a chain of single bases needs no extra stack.
bool om_obj_is_subclass_fast(om_obj_t object, om_obj_t classinfo) {
    if (!is_type_obj(object)) {
        return false;
    }
    const om_obj_type_t *t = as_type(object);
    for (;;) {
        if (om_obj_from_ptr(t) == classinfo) {
            return true;
        }
        om_obj_t single;
        const om_obj_t *items;
        size_t n = type_bases(t, &items, &single);
        if (n == 0) {
            return false;
        }
        for (size_t i = 0; i + 1 < n; ++i) {
            if (om_obj_is_subclass_fast(items[i], classinfo)) {
                return true;
            }
        }
        t = as_type(items[n - 1]);
    }
}

static void instance_special(om_obj_t self, qstr meth, om_slot_id_t slot, om_obj_t *dest);

// ---- Native sub-objects ---------------------------------------------------------------------

static bool has_native_sub_object(const om_obj_type_t *type) {
    // Tells whether subobj[0] exists at all. The allocation in om_obj_new_instance_of uses the
    // same test, so code must ask this before it touches that word.
    return om_obj_is_instance_type(type) && instance_native_base(type) != nullptr;
}

// Does not check that the native object has been built, so the result can still be the
// placeholder. native_type may be an ancestor of the native base: an instance of a class derived
// from a named tuple type, asked for as a tuple, yields its named tuple.
om_obj_t om_obj_cast_to_native_base(om_obj_t obj, const om_obj_type_t *native_type) {
    const om_obj_type_t *type = om_obj_get_type(obj);
    if (type == native_type) {
        return obj;
    }
    if (om_obj_is_instance_type(type) && has_native_sub_object(type) &&
        om_obj_is_subclass_fast(om_obj_from_ptr(type), om_obj_from_ptr(native_type))) {
        return as_instance(obj)->subobj[0];
    }
    return OM_OBJ_NULL;
}

// Raises while the placeholder is still in place. Objects that are not instances, and instances
// without a native base, pass.
void om_obj_assert_native_inited(om_obj_t obj) {
    if (om_obj_is_obj(obj) && has_native_sub_object(om_obj_get_type(obj)) &&
        as_instance(obj)->subobj[0] == native_base_init_wrapper_obj) {
        om_raise_NotImplementedError(OM_ERROR_TEXT("call super().__init__() first"));
    }
}

// Unwraps an instance for native code. Anything without a native sub-object comes back unchanged,
// so callers need not test the kind of object first.
om_obj_t om_obj_native_sub_object(om_obj_t obj) {
    if (!om_obj_is_obj(obj) || !has_native_sub_object(om_obj_get_type(obj))) {
        return obj;
    }
    om_obj_assert_native_inited(obj);
    return as_instance(obj)->subobj[0];
}

// Also true for objects that have no native sub-object, since nothing is left to build for them.
// Unlike om_obj_assert_native_inited it does not raise, which lets a lookup carry on before the
// native object exists.
static bool native_inited(om_obj_t obj) {
    return !om_obj_is_obj(obj) || !has_native_sub_object(om_obj_get_type(obj)) ||
           as_instance(obj)->subobj[0] != native_base_init_wrapper_obj;
}

om_obj_t om_obj_instance_native_operand(om_obj_t obj, om_binary_op_t op) {
    if (!om_obj_is_obj(obj) || !has_native_sub_object(om_obj_get_type(obj)) || !native_inited(obj)) {
        return OM_OBJ_NULL;
    }
    // The reverse operators follow the same order as the plain ones, so adding the distance
    // between the two OR entries finds the partner: OR itself maps to REVERSE_OR. If a class
    // supplies that reverse method in Python, null is returned so that the instance is not
    // replaced by its native object.
    if (op >= OM_BINARY_OP_OR && op <= OM_BINARY_OP_POWER) {
        qstr meth = om_binary_op_method_name[op + (OM_BINARY_OP_REVERSE_OR - OM_BINARY_OP_OR)];
        om_obj_t dest[2];
        instance_special(obj, meth, OM_SLOT_ID_binary_op, dest);
        if (dest[0] != OM_OBJ_SENTINEL && dest[0] != OM_OBJ_NULL) {
            return OM_OBJ_NULL;
        }
    }
    return as_instance(obj)->subobj[0];
}

// The object a member found in `type`'s table binds to: the native
// sub-object when type is the native base of the instance.
static om_obj_t self_for(om_obj_t obj, const om_obj_type_t *type) {
    // Methods from a user class or from object take the instance itself. For a native type's
    // method this raises while the placeholder is in place, so such a method cannot be bound too
    // early.
    if (om_obj_is_instance_type(type) || type == &om_type_object) {
        return obj;
    }
    return om_obj_native_sub_object(obj);
}

// ---- Class lookup -----------------------------------------------------------------------------

// Does the native type implement the slot that stands for a special method?
static bool native_has_slot(const om_obj_type_t *type, size_t slot_offset) {
    // slot_offset is the slot identifier plus one. Iteration needs its own test because the type
    // flags can also mark a type as iterable; OM_TYPE_FLAG_ITER_IS_STREAM serves here both as the
    // mask and as one of the values compared.
    if (slot_offset == OM_SLOT_ID_iter + 1) {
        om_uint_t f = type->flags & OM_TYPE_FLAG_ITER_IS_STREAM;
        if (f == OM_TYPE_FLAG_ITER_IS_ITERNEXT || f == OM_TYPE_FLAG_ITER_IS_STREAM) {
            return true;
        }
    }
    // The slot index fields follow the slot identifiers' order.
    return (&type->slot_index_make_new)[slot_offset - 1] != 0;
}

// Searches one type's own table (and, for a native type, its attr slot).
// True when the search is over.
static bool class_lookup_one(om_class_lookup_t *lookup, const om_obj_type_t *type) {
    om_obj_t *dest = lookup->dest;
    // A special method search ends at the first native type that has the slot, before its table is
    // read. User classes below it have been searched by then, so their overrides win. object is
    // left out, or its own slots would hide the fallbacks of the instance functions.
    if (lookup->slot_offset != 0 && !om_obj_is_instance_type(type) && type != &om_type_object &&
        native_has_slot(type, lookup->slot_offset)) {
        dest[0] = OM_OBJ_SENTINEL;
        return true;
    }
    if (OM_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        om_map_t *map = const_cast<om_map_t *>(&OM_OBJ_TYPE_GET_SLOT(type, locals_dict)->map);
        om_map_elem_t *elem = om_map_lookup(map, om_obj_new_qstr(lookup->attr), OM_MAP_LOOKUP);
        if (elem != nullptr) {
            // For a lookup on a class there is no self to bind, and the class the search was made
            // for is passed on, not the base whose table held the entry.
            if (lookup->is_type) {
                om_convert_member_lookup(OM_OBJ_NULL, as_type(lookup->obj), elem->value, dest);
            } else if (om_obj_get_type(elem->value) == &om_type_property) {
                // A property is handed back raw with dest[1] left null. Its functions must run
                // with the instance, which instance_load_attr and instance_store_special take care
                // of.
                dest[0] = elem->value;
            } else {
                om_convert_member_lookup(self_for(lookup->obj, type), type, elem->value, dest);
            }
            return true;
        }
    }
    // The native type's own attributes, once its object exists.
    if (!lookup->is_type && !om_obj_is_instance_type(type) && type != &om_type_object &&
        OM_OBJ_TYPE_HAS_SLOT(type, attr) && native_inited(lookup->obj)) {
        OM_OBJ_TYPE_GET_SLOT(type, attr)(om_obj_native_sub_object(lookup->obj), lookup->attr, dest);
        // A sentinel in dest[1] does not stand for a found member. Both words are cleared so that
        // the null tests here and in om_obj_class_lookup let the search go on to the bases.
        if (dest[1] == OM_OBJ_SENTINEL) {
            dest[0] = dest[1] = OM_OBJ_NULL;
        }
        if (dest[0] != OM_OBJ_NULL) {
            return true;
        }
    }
    return false;
}

void om_obj_class_lookup(om_class_lookup_t *lookup, const om_obj_type_t *type) {
    // Searches depth first, bases from left to right, and the first hit wins. With D(B, C), B(A)
    // and C(A) the order is D, B, A, C, A, so a name defined in both A and C is taken from A.
    // dest[0] stays null when nothing matches.
    lookup->dest[0] = lookup->dest[1] = OM_OBJ_NULL;
    for (;;) {
        if (class_lookup_one(lookup, type)) {
            return;
        }
        om_obj_t single;
        const om_obj_t *items;
        size_t n = type_bases(type, &items, &single);
        if (n == 0) {
            return;
        }
        for (size_t i = 0; i + 1 < n; ++i) {
            // object is skipped among the earlier bases, where its methods would otherwise hide
            // those of the bases to its right.
            if (items[i] == om_obj_from_ptr(&om_type_object)) {
                continue;
            }
            om_obj_class_lookup(lookup, as_type(items[i]));
            if (lookup->dest[0] != OM_OBJ_NULL) {
                return;
            }
        }
        // object is not searched as the last base either. A class that inherits from object alone
        // therefore reports no __new__ or __init__ of its own, and om_obj_instance_make_new takes
        // its default path.
        if (items[n - 1] == om_obj_from_ptr(&om_type_object)) {
            return;
        }
        type = as_type(items[n - 1]);
    }
}

// A special method of an instance: dest[0] null (none), OM_OBJ_SENTINEL (the
// native base handles it), or the method and self.
static void instance_special(om_obj_t self, qstr meth, om_slot_id_t slot, om_obj_t *dest) {
    // The identifier is raised by one because a slot_offset of 0 marks an ordinary attribute
    // search, in which a native slot never answers for the name.
    om_class_lookup_t lookup = {self, meth, (size_t)slot + 1, dest, false};
    om_obj_class_lookup(&lookup, om_obj_get_type(self));
}

static om_obj_t call_method_0(om_obj_t *dest) { return om_call_method_n_kw(0, 0, dest); }
// The call takes one array laid out as method, self, arguments, so the pair found by the lookup is
// copied in front of the argument.
static om_obj_t call_method_1(om_obj_t *dest, om_obj_t arg) {
    om_obj_t args[3] = {dest[0], dest[1], arg};
    return om_call_method_n_kw(1, 0, args);
}
static om_obj_t call_method_2(om_obj_t *dest, om_obj_t a, om_obj_t b) {
    om_obj_t args[4] = {dest[0], dest[1], a, b};
    return om_call_method_n_kw(2, 0, args);
}

// ---- Instances --------------------------------------------------------------------------------

om_obj_t om_obj_new_instance_of(const om_obj_type_t *cls) {
    // The extra word for the native object is allocated only when the class has a native base. The
    // finaliser flag has to be known here too, because it selects the allocator.
    bool native = has_native_sub_object(cls);
    size_t bytes = sizeof(om_obj_instance_t) + (native ? sizeof(om_obj_t) : 0);
    om_obj_instance_t *o = static_cast<om_obj_instance_t *>(
        (cls->flags & OM_TYPE_FLAG_HAS_FINALISER) ? om_obj_malloc_with_finaliser_helper(bytes, cls) : om_obj_malloc_helper(bytes, cls));
    om_map_init(&o->members, 0);
    // The placeholder goes in at once, since the checks on subobj[0] compare against it: any other
    // value would be taken for a finished native object.
    if (native) {
        o->subobj[0] = native_base_init_wrapper_obj;
    }
    return om_obj_from_ptr(o);
}

// An argument array with `first` prepended to n_args positionals and n_kw
// pairs, on the heap (keyword pairs may make it long).
static om_obj_t *prepend_arg(om_obj_t first, om_obj_t second, size_t n_args, size_t n_kw, const om_obj_t *args) {
    // Each keyword takes two words, its name and its value. With 5 positionals and 2 keywords n is
    // 9 and the block has 11 words, the first two for the method and its self. The caller frees
    // the block after the call.
    size_t n = n_args + 2 * n_kw;
    om_obj_t *a = static_cast<om_obj_t *>(m_malloc((n + 2) * sizeof(om_obj_t)));
    a[0] = first;
    a[1] = second;
    for (size_t i = 0; i < n; ++i) {
        a[i + 2] = args[i];
    }
    return a;
}

// Creates an object in a fixed order: __new__ or a plain allocation, then __init__, then the
// native object if it is still missing. Each step relies on the one before it.
om_obj_t om_obj_instance_make_new(const om_obj_type_t *cls, size_t n_args, size_t n_kw, const om_obj_t *args) {
    om_obj_t dest[2];
    // The search is made on the class, as no instance exists yet. With slot_offset 0 a native
    // make_new slot does not count as __new__.
    om_class_lookup_t lookup = {om_obj_from_ptr(cls), OM_QSTR___new__, 0, dest, true};
    om_obj_class_lookup(&lookup, cls);
    om_obj_t self;
    if (dest[0] != OM_OBJ_NULL) {
        // __new__(cls, args...): a result of another class skips __init__.
        om_obj_t *a = prepend_arg(dest[0], om_obj_from_ptr(cls), n_args, n_kw, args);
        // The class sits in the place of self, so __new__ receives it as its first argument, ahead
        // of the n_args counted here.
        self = om_call_method_n_kw(n_args, n_kw, a);
        m_free(a);
        // The types must be identical: even an instance of a subclass is returned as it is,
        // without running __init__ or building a native object here.
        if (om_obj_get_type(self) != cls) {
            return self;
        }
    } else {
        self = om_obj_new_instance_of(cls);
    }

    lookup = {self, OM_QSTR___init__, 0, dest, false};
    om_obj_class_lookup(&lookup, cls);
    if (dest[0] != OM_OBJ_NULL) {
        om_obj_t r;
        // Up to four positionals fit the local array of six words, two of which hold the method
        // and self, so the usual small call needs no heap block.
        if (n_kw == 0 && n_args <= 4) {
            om_obj_t a[6] = {dest[0], dest[1]};
            for (size_t i = 0; i < n_args; ++i) {
                a[i + 2] = args[i];
            }
            r = om_call_method_n_kw(n_args, 0, a);
        } else {
            om_obj_t *a = prepend_arg(dest[0], dest[1], n_args, n_kw, args);
            r = om_call_method_n_kw(n_args, n_kw, a);
            m_free(a);
        }
        if (r != om_const_none) {
            om_raise_TypeError(OM_ERROR_TEXT("__init__() should return None"));
        }
    }
    // A native base left unbuilt by __init__ is built from the same arguments.
    if (has_native_sub_object(cls) && as_instance(self)->subobj[0] == native_base_init_wrapper_obj) {
        // args does not contain the instance here, so nothing is dropped. For a list subclass
        // without __init__, calling it with (1, 2) passes that tuple straight to the list
        // constructor. An __init__ that skips super().__init__() leads here too, so its arguments
        // must also suit the native type.
        const om_obj_type_t *native = instance_native_base(cls);
        as_instance(self)->subobj[0] = OM_OBJ_TYPE_GET_SLOT(native, make_new)(native, n_args, n_kw, args);
    }
    return self;
}

// ---- Instance printing --------------------------------------------------------------------------

static void instance_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    // The subclass bit is masked off first, as the comparisons below need the bare kind. Kinds
    // other than PRINT_STR and PRINT_EXC go to __repr__.
    om_print_kind_t base_kind = static_cast<om_print_kind_t>(kind & ~PRINT_EXC_SUBCLASS);
    qstr meth = (base_kind == PRINT_STR || base_kind == PRINT_EXC) ? OM_QSTR___str__ : OM_QSTR___repr__;
    om_obj_t dest[2];
    instance_special(self, meth, OM_SLOT_ID_print, dest);
    if (dest[0] == OM_OBJ_NULL && meth == OM_QSTR___str__) {
        instance_special(self, OM_QSTR___repr__, OM_SLOT_ID_print, dest);
    }
    if (dest[0] == OM_OBJ_SENTINEL) {
        om_obj_t sub = om_obj_native_sub_object(self);
        // The native exception does not know the name of the user class, so the name is printed
        // here and PRINT_EXC_SUBCLASS is passed along with the kind. In PRINT_EXC kind a class E
        // prints "E: " before its message, or just "E" when it has no arguments; PRINT_STR adds no
        // name.
        if (om_obj_is_exception_instance(sub)) {
            if (base_kind == PRINT_REPR || base_kind == PRINT_EXC) {
                om_print_str(print, qstr_str(om_obj_get_type(self)->name));
                if (base_kind == PRINT_EXC && om_obj_exception_get_native(sub)->args->len != 0) {
                    om_print_str(print, ": ");
                }
            }
            kind = static_cast<om_print_kind_t>(base_kind | PRINT_EXC_SUBCLASS);
        }
        om_obj_print_helper(print, sub, kind);
        return;
    }
    if (dest[0] != OM_OBJ_NULL) {
        om_obj_t r = call_method_0(dest);
        // Printed in PRINT_STR kind, so a string returned by __repr__ appears without a further
        // pair of quotes.
        om_obj_print_helper(print, r, PRINT_STR);
        return;
    }
    om_printf(print, "<%q object at %p>", (qstr)om_obj_get_type(self)->name, OM_OBJ_TO_PTR(self));
}

// ---- Instance operators -------------------------------------------------------------------------

static om_obj_t instance_unary_op(om_unary_op_t op, om_obj_t self) {
    qstr meth = om_unary_op_method_name[op];
    // An operator without a method name cannot be overridden by a class and is reported as
    // unsupported.
    if (meth == OM_QSTRnull) {
        return OM_OBJ_NULL;
    }
    om_obj_t dest[2];
    instance_special(self, meth, OM_SLOT_ID_unary_op, dest);
    if (dest[0] == OM_OBJ_SENTINEL) {
        return om_unary_op(op, om_obj_native_sub_object(self));
    }
    if (dest[0] != OM_OBJ_NULL) {
        om_obj_t r = call_method_0(dest);
        // A hash must be a small int, so a large result is truncated and masked. The mask also
        // clears the sign, which makes a negative __hash__ result non-negative.
        if (op == OM_UNARY_OP_HASH) {
            return om_obj_new_small_int(om_obj_get_int_truncated(r) & OM_SMALL_INT_MAX);
        }
        if (op == OM_UNARY_OP_INT_MAYBE && !om_obj_is_small_int(r) && om_obj_get_type(r) != &om_type_int) {
            om_raise_TypeError(OM_ERROR_TEXT("__int__ returned non-int"));
        }
        return r;
    }
    if (op == OM_UNARY_OP_HASH) {
        // Without __hash__ an object hashes by identity, unless it defines
        // __eq__: equal objects must hash alike, so it is unhashable.
        om_class_lookup_t lookup = {self, OM_QSTR___eq__, 0, dest, false};
        // object is skipped as a base in this search, so what counts is an __eq__ from the class,
        // its user bases or its native base.
        om_obj_class_lookup(&lookup, om_obj_get_type(self));
        if (dest[0] != OM_OBJ_NULL) {
            return OM_OBJ_NULL;
        }
        // Instances are aligned in memory, so the two lowest address bits carry no information and
        // are dropped: address 0x1000 gives 0x400.
        return om_obj_new_small_int((om_int_t)((om_uint_t)self >> 2));
    }
    return OM_OBJ_NULL;
}

static om_obj_t instance_binary_op(om_binary_op_t op, om_obj_t lhs, om_obj_t rhs) {
    qstr meth = om_binary_op_method_name[op];
    if (meth == OM_QSTRnull) {
        return OM_OBJ_NULL;
    }
    om_obj_t dest[2];
    instance_special(lhs, meth, OM_SLOT_ID_binary_op, dest);
    if (dest[0] == OM_OBJ_SENTINEL) {
        // Only the left operand is unwrapped; rhs goes back into om_binary_op as it came.
        om_obj_t sub = om_obj_native_sub_object(lhs);
        om_obj_t r = om_binary_op(op, sub, rhs);
        // An in-place operation on the native object leaves the instance in place.
        return r == sub ? lhs : r;
    }
    if (dest[0] == OM_OBJ_NULL) {
        return OM_OBJ_NULL;
    }
    om_obj_t r = call_method_1(dest, rhs);
    // NotImplemented becomes null, the same answer as having no method, so the caller sees both as
    // an unsupported operation.
    if (r == om_const_notimplemented_obj) {
        return OM_OBJ_NULL;
    }
    // A membership test yields a bool whatever the method returned: a __contains__ that returns 3
    // gives True.
    if (op == OM_BINARY_OP_CONTAINS) {
        return om_obj_new_bool(om_obj_is_true(r));
    }
    return r;
}

static om_obj_t instance_call(om_obj_t self, size_t n_args, size_t n_kw, const om_obj_t *args) {
    om_obj_t dest[2];
    instance_special(self, OM_QSTR___call__, OM_SLOT_ID_call, dest);
    // The native object is called through the general call path, so its own call slot receives the
    // sub-object and the arguments unchanged.
    if (dest[0] == OM_OBJ_SENTINEL) {
        return om_call_function_n_kw(om_obj_native_sub_object(self), n_args, n_kw, args);
    }
    if (dest[0] == OM_OBJ_NULL) {
        om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("'%q' object isn't callable"),
                          (qstr)om_obj_get_type(self)->name);
    }
    return om_call_method_self_n_kw(dest[0], dest[1], n_args, n_kw, args);
}

// Runs the same lookup as instance_call without calling. A sentinel counts as callable as well,
// since the native base then has a call slot.
bool om_obj_instance_is_callable(om_obj_t obj) {
    om_obj_t dest[2];
    instance_special(obj, OM_QSTR___call__, OM_SLOT_ID_call, dest);
    return dest[0] != OM_OBJ_NULL;
}

// Native subscription receives the sub-object like every other native slot.
static om_obj_t instance_subscr(om_obj_t self, om_obj_t index, om_obj_t value) {
    // value selects the operation: the sentinel asks for a load, null for a deletion, and any
    // other value is stored.
    qstr meth = value == OM_OBJ_SENTINEL ? OM_QSTR___getitem__
                : value == OM_OBJ_NULL   ? OM_QSTR___delitem__
                                         : OM_QSTR___setitem__;
    om_obj_t dest[2];
    instance_special(self, meth, OM_SLOT_ID_subscr, dest);
    if (dest[0] == OM_OBJ_SENTINEL) {
        return om_obj_subscr(om_obj_native_sub_object(self), index, value);
    }
    if (dest[0] == OM_OBJ_NULL) {
        return OM_OBJ_NULL;
    }
    if (value == OM_OBJ_SENTINEL || value == OM_OBJ_NULL) {
        om_obj_t r = call_method_1(dest, index);
        // What __delitem__ returns is discarded. None tells the caller that the deletion was done,
        // whereas null would mean it is unsupported.
        return value == OM_OBJ_SENTINEL ? r : om_const_none;
    }
    call_method_2(dest, index, value);
    return om_const_none;
}

static om_obj_t instance_getiter(om_obj_t self, om_obj_iter_buf_t *iter_buf) {
    om_obj_t dest[2];
    instance_special(self, OM_QSTR___iter__, OM_SLOT_ID_iter, dest);
    if (dest[0] == OM_OBJ_SENTINEL) {
        // A native iterator built in iter_buf would not outlive the caller
        // when the caller gave none; om_getiter allocates then.
        return om_getiter(om_obj_native_sub_object(self), iter_buf);
    }
    if (dest[0] == OM_OBJ_NULL) {
        return OM_OBJ_NULL;   // the caller falls back to __getitem__
    }
    // Whatever __iter__ returns is used as the iterator, and iter_buf stays unused on this path.
    return call_method_0(dest);
}

static om_int_t instance_buffer(om_obj_t self, om_buffer_info_t *bufinfo, om_uint_t flags) {
    om_obj_t dest[2];
    // There is no Python method for buffer access: the lookup matters only for the sentinel, and
    // any other outcome is a failure. 0 means success and 1 failure, hence the inverted bool
    // below.
    instance_special(self, OM_QSTR_, OM_SLOT_ID_buffer, dest);
    if (dest[0] == OM_OBJ_SENTINEL) {
        return om_get_buffer(om_obj_native_sub_object(self), bufinfo, flags) ? 0 : 1;
    }
    return 1;
}

// ---- Instance attributes --------------------------------------------------------------------------

static bool has_special_accessors(const om_obj_type_t *type) {
    // om_obj_new_type sets this flag from the class dictionary and copies it from the bases.
    // Without it, loads return members as found and stores go straight to the member map.
    return (type->flags & OM_TYPE_FLAG_HAS_SPECIAL_ACCESSORS) != 0;
}

// Looks in the instance's members first, then __dict__, the class and its bases, and last
// __getattr__. A member of the instance therefore hides a class attribute of the same name. dest
// stays null when nothing is found.
static void instance_load_attr(om_obj_t self, qstr attr, om_obj_t *dest) {
    om_obj_instance_t *inst = as_instance(self);
    om_map_elem_t *elem = om_map_lookup(&inst->members, om_obj_new_qstr(attr), OM_MAP_LOOKUP);
    if (elem != nullptr) {
        dest[0] = elem->value;
        return;
    }
    if (attr == OM_QSTR___dict__) {
        // __dict__ is a fresh copy, marked fixed once it is filled; fixing it earlier would get in
        // the way of the stores above. It does not follow later changes to the instance.
        om_obj_t d = om_obj_new_dict(inst->members.used);
        for (size_t i = 0; i < inst->members.alloc; ++i) {
            if (om_map_slot_is_filled(&inst->members, i)) {
                om_obj_dict_store(d, inst->members.table[i].key, inst->members.table[i].value);
            }
        }
        om_obj_dict_get_map(d)->is_fixed = 1;
        dest[0] = d;
        return;
    }
    const om_obj_type_t *type = om_obj_get_type(self);
    om_class_lookup_t lookup = {self, attr, 0, dest, false};
    om_obj_class_lookup(&lookup, type);
    om_obj_t member = dest[0];
    if (member != OM_OBJ_NULL) {
        // A non-null dest[1] means a method already bound to self, which needs no descriptor
        // handling. Only a plain value may be a property or have __get__.
        if (!has_special_accessors(type) || dest[1] != OM_OBJ_NULL) {
            return;
        }
        if (om_obj_get_type(member) == &om_type_property) {
            om_obj_t getter = om_obj_property_get(member)[0];
            if (getter == om_const_none) {
                om_raise_AttributeError(OM_ERROR_TEXT("unreadable attribute"));
            }
            dest[0] = om_call_function_1(getter, self);
            return;
        }
        // A member whose type has __get__ is replaced by the result of __get__(instance, class).
        // Otherwise dest[0] keeps the member as found.
        om_obj_t get[2];
        om_load_method_maybe(member, OM_QSTR___get__, get);
        if (get[0] != OM_OBJ_NULL) {
            dest[0] = call_method_2(get, self, om_obj_from_ptr(type));
        }
        return;
    }
    // These names are probed by the attribute code itself, for instance when a member is asked for
    // __get__. Passing them to a user's __getattr__ would run it for internal questions and could
    // make any object look like a descriptor.
    switch (attr) {
        case OM_QSTR___getattr__: case OM_QSTR___get__: case OM_QSTR___set__: case OM_QSTR___delete__:
        case OM_QSTR___delattr__: case OM_QSTR___set_name__: case OM_QSTR___setattr__:
            return;
        default:
            break;
    }
    om_obj_t ga[2];
    lookup = {self, OM_QSTR___getattr__, 0, ga, false};
    om_obj_class_lookup(&lookup, type);
    if (ga[0] != OM_OBJ_NULL) {
        dest[0] = call_method_1(ga, om_obj_new_qstr(attr));
    }
}

// Store (value non-null) or delete through a descriptor, property or the
// class's __setattr__/__delattr__. True when handled.
static bool instance_store_special(om_obj_t self, qstr attr, om_obj_t value) {
    // Tries a property first, then a descriptor found on the class, then __setattr__ or
    // __delattr__. A property setter is thus used even when the class defines __setattr__. False
    // leaves the change to the caller's member map.
    const om_obj_type_t *type = om_obj_get_type(self);
    om_obj_t dest[2];
    om_class_lookup_t lookup = {self, attr, 0, dest, false};
    om_obj_class_lookup(&lookup, type);
    if (dest[0] != OM_OBJ_NULL && om_obj_get_type(dest[0]) == &om_type_property) {
        const om_obj_t *proxy = om_obj_property_get(dest[0]);
        // The property holds its getter, setter and deleter at 0, 1 and 2. None in the chosen
        // place means the operation was not provided and raises AttributeError.
        om_obj_t fun = proxy[value != OM_OBJ_NULL ? 1 : 2];
        if (fun == om_const_none) {
            om_raise_msg_varg(&om_type_AttributeError,
                              value != OM_OBJ_NULL ? OM_ERROR_TEXT("can't set attribute '%q'")
                                                   : OM_ERROR_TEXT("can't delete attribute '%q'"),
                              attr);
        }
        if (value != OM_OBJ_NULL) {
            om_call_function_2(fun, self, value);
        } else {
            om_call_function_1(fun, self);
        }
        return true;
    }
    // A null dest[1] means the entry was not bound as a method, so it may be a descriptor object.
    // If it lacks the accessor needed, the search goes on to __setattr__ or __delattr__.
    if (dest[0] != OM_OBJ_NULL && dest[1] == OM_OBJ_NULL) {
        om_obj_t acc[2];
        om_load_method_maybe(dest[0], value != OM_OBJ_NULL ? OM_QSTR___set__ : OM_QSTR___delete__, acc);
        if (acc[0] != OM_OBJ_NULL) {
            if (value != OM_OBJ_NULL) {
                call_method_2(acc, self, value);
            } else {
                call_method_1(acc, self);
            }
            return true;
        }
    }
    lookup = {self, value != OM_OBJ_NULL ? OM_QSTR___setattr__ : OM_QSTR___delattr__, 0, dest, false};
    om_obj_class_lookup(&lookup, type);
    if (dest[0] != OM_OBJ_NULL) {
        if (value != OM_OBJ_NULL) {
            call_method_2(dest, om_obj_new_qstr(attr), value);
        } else {
            call_method_1(dest, om_obj_new_qstr(attr));
        }
        return true;
    }
    return false;
}

// dest carries both request and answer. A null dest[0] asks for a load; otherwise dest[1] is the
// value to store, or null to delete. Clearing dest[0] reports a store or deletion as done.
void om_obj_instance_attr(om_obj_t self, qstr attr, om_obj_t *dest) {
    if (dest[0] == OM_OBJ_NULL) {
        instance_load_attr(self, attr, dest);
        return;
    }
    om_obj_t value = dest[1];
    if (has_special_accessors(om_obj_get_type(self)) && instance_store_special(self, attr, value)) {
        dest[0] = OM_OBJ_NULL;
        return;
    }
    om_map_t *members = &as_instance(self)->members;
    if (value != OM_OBJ_NULL) {
        om_map_lookup(members, om_obj_new_qstr(attr), OM_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
        dest[0] = OM_OBJ_NULL;
    } else if (om_map_lookup(members, om_obj_new_qstr(attr), OM_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr) {
        // Reached only when the name was present. Deleting a missing attribute leaves dest[0]
        // non-null, which tells the caller that nothing was done.
        dest[0] = OM_OBJ_NULL;
    }
}

// ---- Class records ------------------------------------------------------------------------------

// Does a class dictionary entry need the special-accessor path?
static bool is_special_accessor(om_obj_t key, om_obj_t value) {
    if (key == om_obj_new_qstr(OM_QSTR___setattr__) || key == om_obj_new_qstr(OM_QSTR___delattr__)) {
        return true;
    }
    if (om_obj_get_type(value) == &om_type_property) {
        return true;
    }
    // Any one of the three methods is enough. Each entry is probed once when the class is made, so
    // that later loads and stores can rely on a single flag.
    static const qstr accessors[] = {OM_QSTR___get__, OM_QSTR___set__, OM_QSTR___delete__};
    for (qstr q : accessors) {
        om_obj_t dest[2];
        om_load_method_protected(value, q, dest, false);
        if (dest[0] != OM_OBJ_NULL) {
            return true;
        }
    }
    return false;
}

bool om_obj_type_entry_is_special_accessor(om_obj_t key, om_obj_t value) { return is_special_accessor(key, value); }

// The slots of every class, in this order; parent and protocol follow when
// present.
static constexpr size_t CLASS_FIXED_SLOTS = 10;

// Checks the bases, fills a record with room for its slots, then scans the dictionary for entries
// that change the flags. The dictionary becomes the class's own table without being copied, so a
// change made here to an entry shows in the object passed in.
om_obj_t om_obj_new_type(qstr name, om_obj_t bases_tuple, om_obj_t locals_dict) {
    if (!om_obj_is_obj(bases_tuple) || om_obj_get_type(bases_tuple) != &om_type_tuple) {
        om_raise_TypeError(OM_ERROR_TEXT("type() bases must be a tuple"));
    }
    if (!om_obj_is_dict_or_ordereddict(locals_dict)) {
        om_raise_TypeError(OM_ERROR_TEXT("type() dict must be a dict"));
    }
    size_t n_bases;
    om_obj_t *bases;
    om_obj_get_array(bases_tuple, &n_bases, &bases);
    uint16_t flags = OM_TYPE_FLAG_INSTANCE_TYPE | OM_TYPE_FLAG_EQ_NOT_REFLEXIVE | OM_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE |
                     OM_TYPE_FLAG_EQ_HAS_NEQ_TEST;
    for (size_t i = 0; i < n_bases; ++i) {
        if (!is_type_obj(bases[i])) {
            om_raise_TypeError(OM_ERROR_TEXT("type isn't an acceptable base type"));
        }
        // A base needs make_new because the native object of an instance is built through that
        // slot without a further test.
        om_obj_type_t *t = om_obj_to_ptr<om_obj_type_t>(bases[i]);
        // bool has exactly two instances, so it cannot be a base either.
        if (!OM_OBJ_TYPE_HAS_SLOT(t, make_new) || t == &om_type_bool) {
            om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("type '%q' isn't an acceptable base type"),
                              (qstr)t->name);
        }
        if (om_obj_is_instance_type(t)) {
            t->flags |= OM_TYPE_FLAG_IS_SUBCLASSED;   // a heap record: writable
        }
        // Both flags are inherited: a property in a base must still be honoured by stores on the
        // subclass, and a base with __del__ needs subclass instances allocated with a finaliser.
        flags |= t->flags & (OM_TYPE_FLAG_HAS_SPECIAL_ACCESSORS | OM_TYPE_FLAG_HAS_FINALISER);
    }
    const om_obj_type_t *first = n_bases > 0 ? as_type(bases[0]) : nullptr;
    bool has_protocol = first != nullptr && OM_OBJ_TYPE_HAS_SLOT(first, protocol);
    // Two bases, the first with a protocol, give 10 + 1 + 1 = 12 slots; a class without bases has
    // 10.
    size_t n_slots = CLASS_FIXED_SLOTS + (n_bases > 0 ? 1 : 0) + (has_protocol ? 1 : 0);
    om_obj_type_t *cls =
        static_cast<om_obj_type_t *>(om_obj_malloc_helper(sizeof(om_obj_type_t) + n_slots * sizeof(om_slot_t), &om_type_type));
    cls->name = (uint16_t)name;
    size_t k = 0;
    // Stores a slot and records its position counted from one, since index 0 stands for an absent
    // slot. The first call fills slots[0] and writes index 1.
    auto put = [&](uint8_t &index, om_slot_t value) {
        cls->slots[k] = value;
        index = (uint8_t)++k;
    };
    // The unconditional calls from here to locals_dict must number exactly CLASS_FIXED_SLOTS. One
    // more without raising that constant would write past the end of the record.
    put(cls->slot_index_make_new, om_slot_t{.make_new = om_obj_instance_make_new});
    put(cls->slot_index_print, om_slot_t{.print = instance_print});
    put(cls->slot_index_call, om_slot_t{.call = instance_call});
    put(cls->slot_index_unary_op, om_slot_t{.unary_op = instance_unary_op});
    put(cls->slot_index_binary_op, om_slot_t{.binary_op = instance_binary_op});
    put(cls->slot_index_attr, om_slot_t{.attr = om_obj_instance_attr});
    put(cls->slot_index_subscr, om_slot_t{.subscr = instance_subscr});
    put(cls->slot_index_iter, om_slot_t{.getiter = instance_getiter});
    put(cls->slot_index_buffer, om_slot_t{.buffer = instance_buffer});
    put(cls->slot_index_locals_dict, om_slot_t{.locals_dict = om_obj_to_ptr<const om_obj_dict_t>(locals_dict)});
    // A single base is stored directly and several as the tuple itself, the two forms type_bases
    // tells apart.
    if (n_bases == 1) {
        put(cls->slot_index_parent, om_slot_t{.parent = first});
    } else if (n_bases > 1) {
        put(cls->slot_index_parent, om_slot_t{.parent = om_obj_to_ptr<const void>(bases_tuple)});
    }
    if (has_protocol) {
        // Only the first base supplies a protocol; those of later bases are not consulted.
        put(cls->slot_index_protocol, om_slot_t{.protocol = OM_OBJ_TYPE_GET_SLOT(first, protocol)});
    }

    // Only one native layout can back an instance.
    cls->flags = flags;
    // The count needs the flags and the parent slot in place, or the new class would itself be
    // taken for a native type. Bases int and str count 2 and are refused; two user classes that
    // both derive from int count 1.
    const om_obj_type_t *found = nullptr;
    if (count_native_bases(cls, &found) > 1) {
        om_raise_TypeError(OM_ERROR_TEXT("multiple bases have instance lay-out conflict"));
    }

    om_map_t *map = om_obj_dict_get_map(locals_dict);
    // An ordered map keeps its entries in the first used places, while a hashed one may have them
    // anywhere in the table, so the whole allocation is scanned.
    size_t end = map->is_ordered ? map->used : map->alloc;
    for (size_t i = 0; i < end; ++i) {
        if (!om_map_slot_is_filled(map, i)) {
            continue;
        }
        om_map_elem_t *e = &map->table[i];
        if (is_special_accessor(e->key, e->value)) {
            flags |= OM_TYPE_FLAG_HAS_SPECIAL_ACCESSORS;
        }
        if (e->key == om_obj_new_qstr(OM_QSTR___del__)) {
            flags |= OM_TYPE_FLAG_HAS_FINALISER;
        }
        // A plain __new__ acts as a static method taking the class.
        if (e->key == om_obj_new_qstr(OM_QSTR___new__) && om_obj_get_type(e->value)->name == OM_QSTR_function) {
            // The wrapper replaces the entry in the dictionary itself, so the class lookup later
            // yields the bare function and om_obj_instance_make_new can put the class in front of
            // the arguments.
            om_obj_static_class_method_t *sm = om_obj_malloc(om_obj_static_class_method_t, &om_type_staticmethod);
            sm->fun = e->value;
            e->value = om_obj_from_ptr(sm);
        }
    }
    // The flags found by the scan must be stored before the hooks below run: a hook receives the
    // class and may create instances or set attributes, which depend on them.
    cls->flags = flags;

    // __set_name__(cls, name) for every entry that has one, in dictionary
    // order. The dictionary is read afresh each step: a hook may change it.
    for (size_t i = 0; i < (map->is_ordered ? map->used : map->alloc); ++i) {
        if (!om_map_slot_is_filled(map, i)) {
            continue;
        }
        om_obj_t dest[2];
        om_load_method_protected(map->table[i].value, OM_QSTR___set_name__, dest, false);
        if (dest[0] != OM_OBJ_NULL) {
            call_method_2(dest, om_obj_from_ptr(cls), map->table[i].key);
        }
    }
    return om_obj_from_ptr(cls);
}
