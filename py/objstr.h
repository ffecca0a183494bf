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
#include "py/objfun.h"

struct om_obj_str_t {
    om_obj_base_t base;
    size_t hash;   // the hash word, below
    size_t len;
    const uint8_t *data;   // followed by a NUL that len does not count (but see OM_STR_EXTENDABLE)
};

// The hash word of a string object. Bits 0-7 hold the 8-bit hash of the
// bytes (0: not computed yet; read it with om_obj_str_get_hash). The other
// bits cache what would otherwise need a walk over the text:
// - OM_STR_CHARS_KNOWN: OM_STR_ASCII is valid (the text is pure ASCII, so
//   character and byte positions are the same), and for a str that is not
//   extendable the character count is in the count field;
// - OM_STR_EXTENDABLE: data starts a heap block of count-field 16-byte
//   blocks whose last word holds the buffer's used length. Every string on
//   the buffer is a prefix of its used bytes, and a concatenation whose left
//   operand ends at the used end appends in place: the bytes of a string
//   never change, but the byte after a shorter one may no longer be a NUL
//   (om_obj_str_get_str copies such a string to terminate it).
// Constant objects (which may sit in read-only memory) keep the word 0.
#define OM_STR_HASH_MASK (0xffu)
#define OM_STR_CHARS_KNOWN (1u << 8)
#define OM_STR_EXTENDABLE (1u << 9)
#define OM_STR_ASCII (1u << 10)
#define OM_STR_COUNT_SHIFT (11)
#define OM_STR_COUNT_MAX (0xffffffffu >> OM_STR_COUNT_SHIFT)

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
// NUL-terminated; a string whose terminator was overwritten by an in-place
// concatenation gives a terminated copy (may raise MemoryError).
const char *om_obj_str_get_str(om_obj_t self);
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
// existing qstr is returned when there is one. share is the source's
// om_obj_str_share_word, or 0 (the hash is then computed here).
om_obj_t om_obj_new_str_sharing(const uint8_t *data, size_t len, size_t share);
// What a string sharing o's bytes takes over from o's hash word: the hash
// and the buffer description (0 for a qstr).
size_t om_obj_str_share_word(om_obj_t o);
// The number of characters of a str (qstr or object); cached in the object.
size_t om_obj_str_char_count(om_obj_t self);
// The byte position of character index i (an int object or small int) of
// the str self, as str_index_to_ptr but constant-time for ASCII text and
// for steps near the previous lookup of the same text.
const uint8_t *om_obj_str_index_to_ptr(om_obj_t self, om_obj_t index, bool is_slice);

// ---- Text methods (py/objstr_methods.cpp, py/objstr_format.cpp) -----------------------
//
// Shared by str, bytes and bytearray. The receiver is the first argument;
// a bytearray receiver is read through its buffer and gets bytearray
// results where the method returns text of the receiver's kind. Arguments
// that must be text of the receiver's kind accept str for str, and bytes or
// any other buffer (bytearray, memoryview) for bytes and bytearray; mixing
// str and bytes raises the implicit-conversion TypeError.
extern const om_obj_fun_builtin_var_t str_find_obj;
extern const om_obj_fun_builtin_var_t str_rfind_obj;
extern const om_obj_fun_builtin_var_t str_index_obj;
extern const om_obj_fun_builtin_var_t str_rindex_obj;
extern const om_obj_fun_builtin_fixed_t str_join_obj;
extern const om_obj_fun_builtin_var_t str_split_obj;
extern const om_obj_fun_builtin_var_t str_splitlines_obj;
extern const om_obj_fun_builtin_var_t str_rsplit_obj;
extern const om_obj_fun_builtin_var_t str_startswith_obj;
extern const om_obj_fun_builtin_var_t str_endswith_obj;
extern const om_obj_fun_builtin_var_t str_strip_obj;
extern const om_obj_fun_builtin_var_t str_lstrip_obj;
extern const om_obj_fun_builtin_var_t str_rstrip_obj;
extern const om_obj_fun_builtin_var_t str_format_obj;
extern const om_obj_fun_builtin_var_t str_replace_obj;
extern const om_obj_fun_builtin_var_t str_count_obj;
extern const om_obj_fun_builtin_fixed_t str_partition_obj;
extern const om_obj_fun_builtin_fixed_t str_rpartition_obj;
extern const om_obj_fun_builtin_fixed_t str_center_obj;
extern const om_obj_fun_builtin_fixed_t str_lower_obj;
extern const om_obj_fun_builtin_fixed_t str_upper_obj;
extern const om_obj_fun_builtin_fixed_t str_isspace_obj;
extern const om_obj_fun_builtin_fixed_t str_isalpha_obj;
extern const om_obj_fun_builtin_fixed_t str_isdigit_obj;
extern const om_obj_fun_builtin_fixed_t str_isupper_obj;
extern const om_obj_fun_builtin_fixed_t str_islower_obj;
extern const om_obj_fun_builtin_var_t str_encode_obj;      // str only
extern const om_obj_fun_builtin_var_t bytes_hex_obj;       // bytes, bytearray
extern const om_obj_static_class_method_t bytes_fromhex_obj;   // a class method
extern const om_obj_fun_builtin_var_t bytes_decode_obj;    // bytes, bytearray

// The locals dicts of str and bytes.
extern const om_obj_dict_t om_str_locals_dict;
extern const om_obj_dict_t om_bytes_locals_dict;

// The entries of the text methods common to str, bytes and bytearray, in
// their dict order (find ... islower), for a constant locals table:
//   static const om_rom_map_elem_t t[] = {..., OM_STR_TEXT_METHODS_TABLE_ENTRIES};
// bytes and bytearray put hex, fromhex and decode before them, str puts
// encode after them.
#define OM_STR_TEXT_METHODS_TABLE_ENTRIES                                   \
    {OM_ROM_QSTR(OM_QSTR_find), OM_ROM_PTR(&str_find_obj)},                 \
    {OM_ROM_QSTR(OM_QSTR_rfind), OM_ROM_PTR(&str_rfind_obj)},               \
    {OM_ROM_QSTR(OM_QSTR_index), OM_ROM_PTR(&str_index_obj)},               \
    {OM_ROM_QSTR(OM_QSTR_rindex), OM_ROM_PTR(&str_rindex_obj)},             \
    {OM_ROM_QSTR(OM_QSTR_join), OM_ROM_PTR(&str_join_obj)},                 \
    {OM_ROM_QSTR(OM_QSTR_split), OM_ROM_PTR(&str_split_obj)},               \
    {OM_ROM_QSTR(OM_QSTR_splitlines), OM_ROM_PTR(&str_splitlines_obj)},     \
    {OM_ROM_QSTR(OM_QSTR_rsplit), OM_ROM_PTR(&str_rsplit_obj)},             \
    {OM_ROM_QSTR(OM_QSTR_startswith), OM_ROM_PTR(&str_startswith_obj)},     \
    {OM_ROM_QSTR(OM_QSTR_endswith), OM_ROM_PTR(&str_endswith_obj)},         \
    {OM_ROM_QSTR(OM_QSTR_strip), OM_ROM_PTR(&str_strip_obj)},               \
    {OM_ROM_QSTR(OM_QSTR_lstrip), OM_ROM_PTR(&str_lstrip_obj)},             \
    {OM_ROM_QSTR(OM_QSTR_rstrip), OM_ROM_PTR(&str_rstrip_obj)},             \
    {OM_ROM_QSTR(OM_QSTR_format), OM_ROM_PTR(&str_format_obj)},             \
    {OM_ROM_QSTR(OM_QSTR_replace), OM_ROM_PTR(&str_replace_obj)},           \
    {OM_ROM_QSTR(OM_QSTR_count), OM_ROM_PTR(&str_count_obj)},               \
    {OM_ROM_QSTR(OM_QSTR_partition), OM_ROM_PTR(&str_partition_obj)},       \
    {OM_ROM_QSTR(OM_QSTR_rpartition), OM_ROM_PTR(&str_rpartition_obj)},     \
    {OM_ROM_QSTR(OM_QSTR_center), OM_ROM_PTR(&str_center_obj)},             \
    {OM_ROM_QSTR(OM_QSTR_lower), OM_ROM_PTR(&str_lower_obj)},               \
    {OM_ROM_QSTR(OM_QSTR_upper), OM_ROM_PTR(&str_upper_obj)},               \
    {OM_ROM_QSTR(OM_QSTR_isspace), OM_ROM_PTR(&str_isspace_obj)},           \
    {OM_ROM_QSTR(OM_QSTR_isalpha), OM_ROM_PTR(&str_isalpha_obj)},           \
    {OM_ROM_QSTR(OM_QSTR_isdigit), OM_ROM_PTR(&str_isdigit_obj)},           \
    {OM_ROM_QSTR(OM_QSTR_isupper), OM_ROM_PTR(&str_isupper_obj)},           \
    {OM_ROM_QSTR(OM_QSTR_islower), OM_ROM_PTR(&str_islower_obj)}

// bytes(s, encoding) and s.encode(): a bytes object sharing the data of the
// str s (qstr or object).
om_obj_t om_obj_str_to_bytes_sharing(om_obj_t s);

// The text of `fmt % args` for a str or bytes format (is_bytes), appended
// to vstr; all of Python's errors of the operator are raised here.
void om_obj_str_modulo_format(vstr_t *vstr, const char *fmt, size_t fmt_len, om_obj_t args, bool is_bytes);
// str.format over text [str, top): positional args[0..n_args), keywords
// kwargs (may be null); *arg_i carries the automatic numbering state across
// the recursion into nested specs (0 initially). Appends to vstr.
void om_obj_str_format_helper(vstr_t *vstr, const char *str, const char *top, int *arg_i, size_t n_args,
                              const om_obj_t *args, om_map_t *kwargs);
