// str and bytes objects.
//
// A str is either a qstr word or an om_obj_str_t holding valid UTF-8; bytes
// are always objects. Both cache the qstr hash of their bytes (1..255; 0
// means not yet computed) and may point into another immutable object's data
// or into flash. Constructors that build a str first look the text up among
// existing qstrs and return the qstr word when found, so names are never
// duplicated; they intern new texts only where stated.
#pragma once

#include "py/misc.h"
#include "py/obj.h"

struct om_obj_str_t {
    om_obj_base_t base;
    size_t hash;
    size_t len;
    const uint8_t *data;   // followed by a NUL that len does not count
};

extern const om_obj_type_t om_type_str;
extern const om_obj_type_t om_type_bytes;
// Shared empty bytes (hash 0). The empty str is the qstr OM_QSTR_.
extern const om_obj_str_t om_const_empty_bytes_obj_;
#define om_const_empty_bytes_obj (om_obj_from_ptr(&om_const_empty_bytes_obj_))

// A constant str or bytes object over a literal (hash computed on first use).
#define OM_DEFINE_STR_OBJ(obj_name, str) \
    om_obj_str_t obj_name = {{&om_type_str}, 0, sizeof(str) - 1, (const uint8_t *)(str)}
#define OM_DEFINE_BYTES_OBJ(obj_name, str) \
    om_obj_str_t obj_name = {{&om_type_bytes}, 0, sizeof(str) - 1, (const uint8_t *)(str)}

// ---- Construction (all may raise) ---------------------------------------------

// Checks UTF-8 (UnicodeError without a message if invalid); an existing qstr
// or a new object with a copy of the text.
om_obj_t om_obj_new_str(const char *data, size_t len);
om_obj_t om_obj_new_str_from_cstr(const char *str);
// Always interns.
om_obj_t om_obj_new_str_via_qstr(const char *data, size_t len);
// A new object of type with a copied, NUL-terminated buffer and its hash; with
// null data only the object and an uninitialised buffer are made (hash 0).
om_obj_t om_obj_new_str_copy(const om_obj_type_t *type, const uint8_t *data, size_t len);
om_obj_t om_obj_new_bytes(const uint8_t *data, size_t len);
om_obj_t om_obj_new_bytes_of_zeros(size_t len);
// str, bytes or bytearray from a copy of the data (str: no UTF-8 check).
om_obj_t om_obj_new_str_of_type(const om_obj_type_t *type, const uint8_t *data, size_t len);
// Take over vstr's buffer (the vstr is left empty). For str an existing qstr
// is returned instead and the buffer freed; for bytearray the new object
// refers to the buffer.
om_obj_t om_obj_new_str_type_from_vstr(const om_obj_type_t *type, vstr_t *vstr);
om_obj_t om_obj_new_str_from_vstr(vstr_t *vstr);        // checks UTF-8
om_obj_t om_obj_new_str_from_utf8_vstr(vstr_t *vstr);   // trusts it
om_obj_t om_obj_new_bytes_from_vstr(vstr_t *vstr);

// ---- Access --------------------------------------------------------------------

// For qstrs and objects whose type's binary_op is the string one (str,
// bytes); anything else raises TypeError naming the object's type and the
// expected one.
const char *om_obj_str_get_data(om_obj_t self, size_t *len);
const char *om_obj_str_get_str(om_obj_t self);   // NUL-terminated
// Unchecked: self is a qstr, str or bytes.
const char *om_obj_str_get_data_no_check(om_obj_t self, size_t *len);
// The qstr of a qstr word; a str object is interned; anything else TypeError.
qstr om_obj_str_get_qstr(om_obj_t self);
// Interns any str and returns the qstr word.
om_obj_t om_obj_str_intern_checked(om_obj_t self);
// True for qstrs and objects whose type's binary_op is the string one.
bool om_obj_is_str_or_bytes(om_obj_t o);
// The cached hash, computed from the bytes when still 0 (1..255).
size_t om_obj_str_get_hash(om_obj_t self);
size_t om_obj_str_get_len(om_obj_t self);   // bytes
bool om_obj_str_equal(om_obj_t s1, om_obj_t s2);

// ---- Printing --------------------------------------------------------------------

// repr form: quote choice, escapes; with is_bytes a "b" prefix and byte escapes.
void om_str_print_quoted(const om_print_t *print, const uint8_t *str_data, size_t str_len, bool is_bytes);
void om_str_print_json(const om_print_t *print, const uint8_t *str_data, size_t str_len);

// ---- Shared by the text types ---------------------------------------------------------

// The byte position of a character index into a str (walks UTF-8); is_slice
// clamps, otherwise IndexError past either end. TypeError for a non-integer.
const uint8_t *str_index_to_ptr(const om_obj_type_t *type, const uint8_t *self_data, size_t self_len,
                                om_obj_t index, bool is_slice);
// The string types' binary_op (also used to recognise string types).
om_obj_t om_obj_str_binary_op(om_binary_op_t op, om_obj_t lhs, om_obj_t rhs);
// The string types' buffer slot: read-only, typecode 'B'; a request that
// includes OM_BUFFER_WRITE fails (non-zero).
om_int_t om_obj_str_get_buffer(om_obj_t self, om_buffer_info_t *bufinfo, om_uint_t flags);
// A str sharing the bytes of an immutable object (str or bytes): the data must
// be valid UTF-8 and stay unchanged for as long as the result lives. An
// existing qstr is returned when there is one. hash may be 0 (computed here).
om_obj_t om_obj_new_str_sharing(const uint8_t *data, size_t len, size_t hash);
