// collections.namedtuple: tuple types with named fields, made at run time.
//
// A named tuple type is a heap type record of eight slots followed by its
// field qstrs. Its iter slot is the tuple's, so its instances count as
// tuples everywhere (om_obj_get_array, equality with EQ_CHECKS_OTHER_TYPE,
// indexing, hashing); only construction, printing and attributes are its
// own. Instances are plain tuple records whose header names the named type,
// and they keep that type alive.
#include "py/objtuple.h"

#include "py/misc.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objiter.h"
#include "py/objstr.h"
#include "py/omprint.h"
#include "py/runtime.h"

static const om_obj_namedtuple_type_t *namedtuple_type_of(const om_obj_type_t *type) {
    return reinterpret_cast<const om_obj_namedtuple_type_t *>(type);
}

size_t om_obj_namedtuple_find_field(const om_obj_namedtuple_type_t *type, qstr name) {
    for (size_t i = 0; i < type->n_fields; ++i) {
        if (type->fields[i] == name) {
            return i;
        }
    }
    return (size_t)-1;
}

// ---- Instances ---------------------------------------------------------------------

void om_obj_namedtuple_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    (void)kind;
    om_obj_tuple_t *o = om_obj_to_ptr<om_obj_tuple_t>(self);
    const om_obj_namedtuple_type_t *type = namedtuple_type_of(o->base.type);
    om_print_str(print, qstr_str(type->base.name));
    om_obj_attrtuple_print_helper(print, type->fields, o);
}

// Field names load their item, other names the tuple's methods; every
// store or deletion is refused.
void om_obj_namedtuple_attr(om_obj_t self, qstr attr, om_obj_t *dest) {
    om_obj_tuple_t *o = om_obj_to_ptr<om_obj_tuple_t>(self);
    if (dest[0] == OM_OBJ_NULL) {
        size_t id = om_obj_namedtuple_find_field(namedtuple_type_of(o->base.type), attr);
        if (id != (size_t)-1) {
            dest[0] = o->items[id];
        } else {
            om_obj_tuple_load_method(self, attr, dest);
        }
        return;
    }
    om_raise_AttributeError(OM_ERROR_TEXT("can't set attribute"));
}

// P(*args, **kw): every field exactly once, positionally or by name.
om_obj_t om_obj_namedtuple_make_new(const om_obj_type_t *type_in, size_t n_args, size_t n_kw, const om_obj_t *args) {
    const om_obj_namedtuple_type_t *type = namedtuple_type_of(type_in);
    size_t n_fields = type->n_fields;
    if (n_args + n_kw != n_fields) {
        om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                          (int)n_fields, (int)(n_args + n_kw));
    }
    // Allocated here rather than through om_obj_new_tuple: with no fields
    // that would give the shared empty tuple, whose type must not change.
    om_obj_tuple_t *o = om_obj_malloc_var(om_obj_tuple_t, om_obj_t, n_fields, type_in);
    o->len = n_fields;
    for (size_t i = 0; i < n_args; ++i) {
        o->items[i] = args[i];
    }
    // Items are zeroed, so a null item is a field still unfilled.
    for (size_t i = 0; i < n_kw; ++i) {
        qstr name = om_obj_str_get_qstr(args[n_args + 2 * i]);
        size_t id = om_obj_namedtuple_find_field(type, name);
        if (id == (size_t)-1) {
            m_free(o);
            om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("unexpected keyword argument '%q'"), name);
        }
        if (o->items[id] != OM_OBJ_NULL) {
            m_free(o);
            om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("function got multiple values for argument '%q'"),
                              name);
        }
        o->items[id] = args[n_args + 2 * i + 1];
    }
    return om_obj_from_ptr(o);
}

// ---- Types ---------------------------------------------------------------------------

// A type record with every slot but the field names set. The name must fit
// the record's 16-bit field: truncating it would name another string.
static om_obj_namedtuple_type_t *namedtuple_type_alloc(qstr name, size_t n_fields) {
    if (name > 0xffff) {
        om_raise_RuntimeError(OM_ERROR_TEXT("name too long"));
    }
    om_obj_namedtuple_type_t *t = static_cast<om_obj_namedtuple_type_t *>(
        m_malloc(sizeof(om_obj_namedtuple_type_t) + n_fields * sizeof(qstr)));
    t->base.base.type = &om_type_type;
    t->base.flags = OM_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE;
    t->base.name = (uint16_t)name;
    for (size_t i = 0; i < 8; ++i) {
        const om_slot_entry_t &slot = om_obj_namedtuple_slot_list[i];
        t->base.slot_index[slot.id] = (uint8_t)(i + 1);
        t->base.slots[i] = slot.value;
    }
    t->n_fields = n_fields;
    return t;
}

om_obj_t om_obj_new_namedtuple_type(qstr name, size_t n_fields, const om_obj_t *fields) {
    om_obj_namedtuple_type_t *t = namedtuple_type_alloc(name, n_fields);
    for (size_t i = 0; i < n_fields; ++i) {
        t->fields[i] = om_obj_str_get_qstr(fields[i]);
    }
    return om_obj_from_ptr(t);
}

// The number of white-space separated words in data[0..len).
static size_t count_words(const char *data, size_t len) {
    size_t n = 0;
    bool in_word = false;
    for (size_t i = 0; i < len; ++i) {
        bool space = unichar_isspace((unsigned char)data[i]);
        n += !space && !in_word;
        in_word = !space;
    }
    return n;
}

// namedtuple(name, fields): fields is one str of names separated by white
// space, or a list or tuple of str.
static om_obj_t new_namedtuple_type(om_obj_t name_in, om_obj_t fields_in) {
    qstr name = om_obj_str_get_qstr(name_in);
    if (!om_obj_is_str(fields_in)) {
        // Anything but a list or tuple is a TypeError here.
        size_t n;
        om_obj_t *items;
        om_obj_get_array(fields_in, &n, &items);
        return om_obj_new_namedtuple_type(name, n, items);
    }
    size_t len;
    const char *data = om_obj_str_get_data(fields_in, &len);
    om_obj_namedtuple_type_t *t = namedtuple_type_alloc(name, count_words(data, len));
    // Interning may collect: the text stays reachable through fields_in.
    size_t n = 0;
    for (size_t i = 0; i < len;) {
        if (unichar_isspace((unsigned char)data[i])) {
            ++i;
            continue;
        }
        size_t start = i;
        while (i < len && !unichar_isspace((unsigned char)data[i])) {
            ++i;
        }
        t->fields[n++] = om_obj_str_get_qstr(om_obj_new_str_via_qstr(data + start, i - start));
    }
    return om_obj_from_ptr(t);
}
OM_DEFINE_CONST_FUN_OBJ_2(om_namedtuple_obj, new_namedtuple_type);
