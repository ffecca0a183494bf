// The object word and the type records: the value model every other part of
// the interpreter is built on.
//
// Every Python value is one 32-bit word, om_obj_t. Small integers, interned
// strings (qstrs), None/True/False and most floats live inside the word; every
// other value is a pointer to an object whose first field is a pointer to its
// constant type record. The low bits of the word select the kind, tested in
// this order:
//
//   small int   2v + 1                bit 0 set
//   pointer     the address           low two bits 0 (and not a special word)
//   qstr        16q + 6               (w & 0xff80000f) == 0x06
//   immediate   16v + 14              (w & 0xff80000f) == 0x0e
//   float       see om_obj_new_float  (w & 3) == 2 and (w & 0xff800007) != 6
//
// Checked tests are om_obj_is_*; om_obj_get_* on these kinds are unchecked
// decoders that assume the test already passed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "py/ombconfig.h"

static_assert(sizeof(void *) == 4, "the object word holds addresses exactly: build 32-bit");

// ---- Basic types --------------------------------------------------------------

typedef uint32_t om_obj_t;
typedef int32_t om_int_t;     // machine signed word
typedef uint32_t om_uint_t;   // machine unsigned word
typedef float om_float_t;     // the interpreter's float (single precision)
typedef uint32_t qstr;        // interned-string number (Part of py/qstr.h)

// Special words that are never Python values.
#define OM_OBJ_NULL ((om_obj_t)0)
#define OM_OBJ_STOP_ITERATION ((om_obj_t)0)
#define OM_OBJ_SENTINEL ((om_obj_t)4)

// ---- Small integers -----------------------------------------------------------

#define OM_SMALL_INT_MIN ((om_int_t)(-0x40000000))
#define OM_SMALL_INT_MAX ((om_int_t)0x3fffffff)

static inline bool om_obj_is_small_int(om_obj_t o) { return (o & 1) != 0; }
// Unchecked: o must be a small integer.
static inline om_int_t om_obj_small_int_value(om_obj_t o) { return ((om_int_t)o) >> 1; }
// Unchecked: v must fit (om_small_int_fits).
static inline om_obj_t om_obj_new_small_int(om_int_t v) { return ((om_uint_t)v << 1) | 1; }
// True when a machine integer fits a small integer: v ^ (v << 1) has its sign bit clear.
static inline bool om_small_int_fits(om_int_t v) { return (((om_uint_t)v ^ ((om_uint_t)v << 1)) & 0x80000000u) == 0; }
static inline bool om_small_int_fits_unsigned(om_uint_t v) { return v < 0x40000000u; }

// ---- Interned strings ---------------------------------------------------------

static inline bool om_obj_is_qstr(om_obj_t o) { return (o & 0xff80000f) == 0x00000006; }
// Unchecked: o must be a qstr word.
static inline qstr om_obj_qstr_value(om_obj_t o) { return o >> 4; }
static inline om_obj_t om_obj_new_qstr(qstr q) { return ((om_obj_t)q << 4) | 6; }

// ---- Immediate objects --------------------------------------------------------

static inline bool om_obj_is_immediate_obj(om_obj_t o) { return (o & 0xff80000f) == 0x0000000e; }
static inline om_uint_t om_obj_immediate_obj_value(om_obj_t o) { return o >> 4; }
#define OM_OBJ_NEW_IMMEDIATE_OBJ(v) ((om_obj_t)(((om_uint_t)(v) << 4) | 0xe))

#define om_const_none OM_OBJ_NEW_IMMEDIATE_OBJ(0)
#define om_const_false OM_OBJ_NEW_IMMEDIATE_OBJ(1)
#define om_const_true OM_OBJ_NEW_IMMEDIATE_OBJ(3)

static inline om_obj_t om_obj_new_bool(bool b) { return b ? om_const_true : om_const_false; }

// ---- Floats -------------------------------------------------------------------

// A float is stored in 30 bits: the two lowest mantissa bits are dropped on
// encoding and refilled from mantissa bits 2 and 3 on decoding. Adding
// 0x80800000 moves every finite value and infinity out of the qstr and
// immediate ranges; NaNs all become the canonical word 0x00400002.
#define OM_OBJ_FLOAT_NAN_WORD ((om_obj_t)0x00400002)

static inline bool om_obj_is_float(om_obj_t o) { return (o & 3) == 2 && (o & 0xff800007) != 6; }

static inline om_obj_t om_obj_new_float(om_float_t f) {
    if (f != f) {
        return OM_OBJ_FLOAT_NAN_WORD;
    }
    uint32_t b;
    std::memcpy(&b, &f, sizeof(b));
    return ((b & ~(uint32_t)3) | 2) + 0x80800000u;
}

// Unchecked: o must be a float word.
static inline om_float_t om_obj_float_value(om_obj_t o) {
    uint32_t b = ((o - 0x80800000u) & ~(uint32_t)3) | ((o >> 2) & 3);
    om_float_t f;
    std::memcpy(&f, &b, sizeof(f));
    return f;
}

// ---- Pointers -----------------------------------------------------------------

// A pointer word: low two bits clear and not one of the special words.
static inline bool om_obj_is_obj(om_obj_t o) { return (o & 3) == 0 && o != OM_OBJ_NULL && o != OM_OBJ_SENTINEL; }
template <typename T>
static inline T *om_obj_to_ptr(om_obj_t o) { return reinterpret_cast<T *>(static_cast<uintptr_t>(o)); }
static inline om_obj_t om_obj_from_ptr(const void *p) { return static_cast<om_obj_t>(reinterpret_cast<uintptr_t>(p)); }
#define OM_OBJ_TO_PTR(o) ((void *)(uintptr_t)(o))
#define OM_OBJ_FROM_PTR(p) ((om_obj_t)(uintptr_t)(p))

// ---- Records shared by all types ----------------------------------------------

struct om_obj_type_t;

// The header every object starts with.
struct om_obj_base_t {
    const om_obj_type_t *type;
};

// Print kinds.
typedef enum {
    PRINT_STR = 0,
    PRINT_REPR = 1,
    PRINT_EXC = 2,
    PRINT_JSON = 3,
    PRINT_RAW = 4,
    PRINT_EXC_SUBCLASS = 0x80,
} om_print_kind_t;

// A print sink: every text output of printing goes through one.
typedef void (*om_print_strn_t)(void *data, const char *str, size_t len);
struct om_print_t {
    void *data;
    om_print_strn_t print_strn;
};

// The sink handed to printers in PRINT_JSON kind: a print sink followed by
// the two separators the json module chose. The list, tuple and dict
// printers read the separators only in that kind (", " and ": " otherwise).
struct om_print_ext_t {
    om_print_t base;
    const char *item_separator;
    const char *key_separator;
};

// The item separator for a container printer: the JSON one in PRINT_JSON kind.
static inline const char *om_print_item_separator(const om_print_t *print, om_print_kind_t kind) {
    return kind == PRINT_JSON ? reinterpret_cast<const om_print_ext_t *>(print)->item_separator : ", ";
}

// The buffer protocol.
struct om_buffer_info_t {
    void *buf;
    size_t len;
    om_int_t typecode;
};
#define OM_BUFFER_READ (1)
#define OM_BUFFER_WRITE (2)
#define OM_BUFFER_RW (OM_BUFFER_READ | OM_BUFFER_WRITE)
#define OM_BUFFER_RAISE_IF_UNSUPPORTED (4)

// Storage a caller of getiter supplies so that simple iterators need no heap.
struct om_obj_iter_buf_t {
    om_obj_base_t base;
    om_obj_t buf[3];
};

// Unary operators.
typedef enum : uint8_t {
    OM_UNARY_OP_POSITIVE,
    OM_UNARY_OP_NEGATIVE,
    OM_UNARY_OP_INVERT,
    OM_UNARY_OP_NOT,
    OM_UNARY_OP_BOOL,
    OM_UNARY_OP_LEN,
    OM_UNARY_OP_HASH,
    OM_UNARY_OP_ABS,
    OM_UNARY_OP_INT_MAYBE,
    OM_UNARY_OP_FLOAT_MAYBE,
    OM_UNARY_OP_COMPLEX_MAYBE,
    OM_UNARY_OP_SIZEOF,
} om_unary_op_t;

// Binary operators. The in-place, plain and reflected groups share one order:
// in-place + 13 = plain, plain + 15 = reflected.
typedef enum : uint8_t {
    OM_BINARY_OP_LESS,
    OM_BINARY_OP_MORE,
    OM_BINARY_OP_EQUAL,
    OM_BINARY_OP_LESS_EQUAL,
    OM_BINARY_OP_MORE_EQUAL,
    OM_BINARY_OP_NOT_EQUAL,
    OM_BINARY_OP_IN,
    OM_BINARY_OP_IS,
    OM_BINARY_OP_EXCEPTION_MATCH,

    OM_BINARY_OP_INPLACE_OR,
    OM_BINARY_OP_INPLACE_XOR,
    OM_BINARY_OP_INPLACE_AND,
    OM_BINARY_OP_INPLACE_LSHIFT,
    OM_BINARY_OP_INPLACE_RSHIFT,
    OM_BINARY_OP_INPLACE_ADD,
    OM_BINARY_OP_INPLACE_SUBTRACT,
    OM_BINARY_OP_INPLACE_MULTIPLY,
    OM_BINARY_OP_INPLACE_MAT_MULTIPLY,
    OM_BINARY_OP_INPLACE_FLOOR_DIVIDE,
    OM_BINARY_OP_INPLACE_TRUE_DIVIDE,
    OM_BINARY_OP_INPLACE_MODULO,
    OM_BINARY_OP_INPLACE_POWER,

    OM_BINARY_OP_OR,
    OM_BINARY_OP_XOR,
    OM_BINARY_OP_AND,
    OM_BINARY_OP_LSHIFT,
    OM_BINARY_OP_RSHIFT,
    OM_BINARY_OP_ADD,
    OM_BINARY_OP_SUBTRACT,
    OM_BINARY_OP_MULTIPLY,
    OM_BINARY_OP_MAT_MULTIPLY,
    OM_BINARY_OP_FLOOR_DIVIDE,
    OM_BINARY_OP_TRUE_DIVIDE,
    OM_BINARY_OP_MODULO,
    OM_BINARY_OP_POWER,

    OM_BINARY_OP_DIVMOD,
    OM_BINARY_OP_CONTAINS,

    OM_BINARY_OP_REVERSE_OR,
    OM_BINARY_OP_REVERSE_XOR,
    OM_BINARY_OP_REVERSE_AND,
    OM_BINARY_OP_REVERSE_LSHIFT,
    OM_BINARY_OP_REVERSE_RSHIFT,
    OM_BINARY_OP_REVERSE_ADD,
    OM_BINARY_OP_REVERSE_SUBTRACT,
    OM_BINARY_OP_REVERSE_MULTIPLY,
    OM_BINARY_OP_REVERSE_MAT_MULTIPLY,
    OM_BINARY_OP_REVERSE_FLOOR_DIVIDE,
    OM_BINARY_OP_REVERSE_TRUE_DIVIDE,
    OM_BINARY_OP_REVERSE_MODULO,
    OM_BINARY_OP_REVERSE_POWER,

    OM_BINARY_OP_NOT_IN,
    OM_BINARY_OP_IS_NOT,
} om_binary_op_t;

static_assert(OM_BINARY_OP_OR == OM_BINARY_OP_INPLACE_OR + 13);
static_assert(OM_BINARY_OP_REVERSE_OR == OM_BINARY_OP_OR + 15);
static_assert(OM_BINARY_OP_IS_NOT == 51);

// ---- Slot functions -----------------------------------------------------------

struct om_obj_dict_t;

typedef om_obj_t (*om_make_new_fun_t)(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args);
typedef void (*om_print_fun_t)(const om_print_t *print, om_obj_t self, om_print_kind_t kind);
typedef om_obj_t (*om_call_fun_t)(om_obj_t self, size_t n_args, size_t n_kw, const om_obj_t *args);
typedef om_obj_t (*om_unary_op_fun_t)(om_unary_op_t op, om_obj_t self);
typedef om_obj_t (*om_binary_op_fun_t)(om_binary_op_t op, om_obj_t lhs, om_obj_t rhs);
typedef void (*om_attr_fun_t)(om_obj_t self, qstr attr, om_obj_t *dest);
typedef om_obj_t (*om_subscr_fun_t)(om_obj_t self, om_obj_t index, om_obj_t value);
typedef om_obj_t (*om_getiter_fun_t)(om_obj_t self, om_obj_iter_buf_t *iter_buf);
typedef om_obj_t (*om_iternext_fun_t)(om_obj_t self);
typedef om_int_t (*om_buffer_fun_t)(om_obj_t obj, om_buffer_info_t *bufinfo, om_uint_t flags);

// The `iter` slot with OM_TYPE_FLAG_ITER_IS_CUSTOM points at one of these.
struct om_getiter_iternext_custom_t {
    om_getiter_fun_t getiter;
    om_iternext_fun_t iternext;
};

// One entry of a type's slot table. Which member is live is fixed by the slot
// the entry stands for (and, for `iter`, by the iterator flags).
union om_slot_t {
    om_make_new_fun_t make_new;
    om_print_fun_t print;
    om_call_fun_t call;
    om_unary_op_fun_t unary_op;
    om_binary_op_fun_t binary_op;
    om_attr_fun_t attr;
    om_subscr_fun_t subscr;
    om_getiter_fun_t getiter;                      // iter, no iterator flag
    om_iternext_fun_t iternext;                    // iter, OM_TYPE_FLAG_ITER_IS_ITERNEXT
    const om_getiter_iternext_custom_t *iter_custom; // iter, OM_TYPE_FLAG_ITER_IS_CUSTOM
    om_buffer_fun_t buffer;
    const void *protocol;                          // record whose first field is a 16-bit qstr
    const void *parent;                            // a type record, or a tuple of them
    const om_obj_dict_t *locals_dict;
};
static_assert(sizeof(om_slot_t) == sizeof(void *));

// ---- Type flags ---------------------------------------------------------------

#define OM_TYPE_FLAG_NONE (0x0000)
#define OM_TYPE_FLAG_IS_SUBCLASSED (0x0001)
#define OM_TYPE_FLAG_HAS_SPECIAL_ACCESSORS (0x0002)
#define OM_TYPE_FLAG_EQ_NOT_REFLEXIVE (0x0004)
#define OM_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE (0x0008)
#define OM_TYPE_FLAG_EQ_HAS_NEQ_TEST (0x0010)
#define OM_TYPE_FLAG_BINDS_SELF (0x0020)
#define OM_TYPE_FLAG_BUILTIN_FUN (0x0040)
#define OM_TYPE_FLAG_ITER_IS_ITERNEXT (0x0080)
#define OM_TYPE_FLAG_ITER_IS_CUSTOM (0x0100)
#define OM_TYPE_FLAG_ITER_IS_STREAM (OM_TYPE_FLAG_ITER_IS_ITERNEXT | OM_TYPE_FLAG_ITER_IS_CUSTOM)
#define OM_TYPE_FLAG_INSTANCE_TYPE (0x0200)
#define OM_TYPE_FLAG_SUBSCR_ALLOWS_STACK_SLICE (0x0400)
#define OM_TYPE_FLAG_PRINT_JSON (0x0800)
// A user class (or one of its bases) defines __del__: instances get a finaliser.
#define OM_TYPE_FLAG_HAS_FINALISER (0x1000)

// ---- The type record ----------------------------------------------------------

// A type record: flags, name, one 1-based index per slot (0 = absent), and a
// slot table holding only the slots the type has. Constant types are defined
// with OM_DEFINE_CONST_OBJ_TYPE, which sizes the table exactly; types made at
// run time (user classes) allocate header and table together.
struct om_obj_type_t {
    om_obj_base_t base;   // its type is om_type_type
    uint16_t flags;
    uint16_t name;        // qstr
    uint8_t slot_index_make_new;
    uint8_t slot_index_print;
    uint8_t slot_index_call;
    uint8_t slot_index_unary_op;
    uint8_t slot_index_binary_op;
    uint8_t slot_index_attr;
    uint8_t slot_index_subscr;
    uint8_t slot_index_iter;
    uint8_t slot_index_buffer;
    uint8_t slot_index_protocol;
    uint8_t slot_index_parent;
    uint8_t slot_index_locals_dict;
    om_slot_t slots[];
};

// Slot identifiers, in the order of the index fields above.
enum om_slot_id_t : uint8_t {
    OM_SLOT_ID_make_new,
    OM_SLOT_ID_print,
    OM_SLOT_ID_call,
    OM_SLOT_ID_unary_op,
    OM_SLOT_ID_binary_op,
    OM_SLOT_ID_attr,
    OM_SLOT_ID_subscr,
    OM_SLOT_ID_iter,
    OM_SLOT_ID_buffer,
    OM_SLOT_ID_protocol,
    OM_SLOT_ID_parent,
    OM_SLOT_ID_locals_dict,
    OM_SLOT_ID_COUNT
};

#define OM_OBJ_TYPE_HAS_SLOT(t, s) ((t)->slot_index_##s != 0)
// Unchecked: the type must have the slot.
#define OM_OBJ_TYPE_GET_SLOT(t, s) ((t)->slots[(t)->slot_index_##s - 1].s)
#define OM_OBJ_TYPE_GET_SLOT_OR_NULL(t, s) (OM_OBJ_TYPE_HAS_SLOT(t, s) ? OM_OBJ_TYPE_GET_SLOT(t, s) : nullptr)
// The iter slot's raw entry (which member is live depends on the iterator flags).
#define OM_OBJ_TYPE_ITER_SLOT(t) ((t)->slots[(t)->slot_index_iter - 1])

// ---- Constant type definitions ------------------------------------------------

// A type record with a table of exactly N slots; same layout as om_obj_type_t.
template <size_t N>
struct om_obj_type_def_t {
    om_obj_base_t base;
    uint16_t flags;
    uint16_t name;
    uint8_t slot_index[OM_SLOT_ID_COUNT];
    om_slot_t slots[N];
};
static_assert(offsetof(om_obj_type_def_t<1>, slots) == offsetof(om_obj_type_t, slots));
static_assert(offsetof(om_obj_type_def_t<1>, slot_index) == offsetof(om_obj_type_t, slot_index_make_new));

struct om_slot_entry_t {
    om_slot_id_t id;
    om_slot_t value;
};

extern const om_obj_type_t om_type_type;

template <size_t N>
constexpr om_obj_type_def_t<N> om_type_def_build(uint16_t name, uint16_t flags, const om_slot_entry_t (&list)[N + 1]) {
    om_obj_type_def_t<N> t{};
    t.base.type = &om_type_type;
    t.flags = flags;
    t.name = name;
    for (size_t i = 0; i < N; ++i) {
        t.slot_index[list[i].id] = (uint8_t)(i + 1);
        t.slots[i] = list[i].value;
    }
    return t;
}

// One slot of a constant type: OM_SLOT(print, list_print).
#define OM_SLOT(slot, value) (om_slot_entry_t{OM_SLOT_ID_##slot, om_slot_t{.slot = (value)}})
// The `iter` slot in its three forms.
#define OM_SLOT_GETITER(fn) (om_slot_entry_t{OM_SLOT_ID_iter, om_slot_t{.getiter = (fn)}})
#define OM_SLOT_ITERNEXT(fn) (om_slot_entry_t{OM_SLOT_ID_iter, om_slot_t{.iternext = (fn)}})
#define OM_SLOT_ITER_CUSTOM(rec) (om_slot_entry_t{OM_SLOT_ID_iter, om_slot_t{.iter_custom = (rec)}})
#define OM_SLOT_END (om_slot_entry_t{OM_SLOT_ID_COUNT, om_slot_t{.protocol = nullptr}})

// Defines the constant type record `sym` (declared elsewhere as
// `extern const om_obj_type_t sym;`) with its slots in the order given:
//
//   OM_DEFINE_CONST_OBJ_TYPE(om_type_bool, OM_QSTR_bool, OM_TYPE_FLAG_PRINT_JSON,
//       OM_SLOT(make_new, bool_make_new), OM_SLOT(print, bool_print));
//
// The record is built at compile time with a table of exactly that many slots
// and exported under `sym` as an om_obj_type_t, so it sits in read-only data.
#define OM_DEFINE_CONST_OBJ_TYPE(sym, name_, flags_, ...)                                              \
    static constexpr om_slot_entry_t sym##_slot_list[] = {__VA_ARGS__ __VA_OPT__(, ) OM_SLOT_END};     \
    extern const om_obj_type_def_t<sizeof(sym##_slot_list) / sizeof(om_slot_entry_t) - 1> sym##_def;  \
    constexpr om_obj_type_def_t<sizeof(sym##_slot_list) / sizeof(om_slot_entry_t) - 1> sym##_def =    \
        om_type_def_build<sizeof(sym##_slot_list) / sizeof(om_slot_entry_t) - 1>((name_), (flags_), \
                                                                                  sym##_slot_list); \
    extern const om_obj_type_t sym __attribute__((alias(#sym "_def")))

// ---- Interned-string names ----------------------------------------------------

#include "py/qstr.h"

// ---- Weak references to records defined by later layers ------------------------

// OM_WEAK_TYPE_REF(local, target) declares `local` as a weak reference to the
// type record `target`: its address is null when no linked object defines the
// record. Constant tables that must be laid down before the defining layer is
// linked use it; a definition of the target elsewhere stays strong.
#define OM_WEAK_TYPE_REF(local, target) \
    static om_obj_type_t local __attribute__((weakref(#target), unused))

// ---- Core records -------------------------------------------------------------

// Tuples and lists: the layouts generic code reads (om_obj_get_array).
struct om_obj_tuple_t {
    om_obj_base_t base;
    size_t len;
    om_obj_t items[];
};

struct om_obj_list_t {
    om_obj_base_t base;
    size_t alloc;
    size_t len;
    om_obj_t *items;
};

// A key/value table. Hash mode: a slot's key is OM_OBJ_NULL (empty, ends a
// probe), OM_OBJ_SENTINEL (deleted) or live. Ordered mode: live entries are
// slots 0..used-1. A fixed table (flash or borrowed) is never changed or freed.
struct om_map_elem_t {
    om_obj_t key;
    om_obj_t value;
};
// Entries of constant tables have the same layout, so a constant table can be
// the `table` of a fixed map without conversion.
typedef om_map_elem_t om_rom_map_elem_t;

struct om_map_t {
    uint32_t all_keys_are_qstrs : 1;
    uint32_t is_fixed : 1;
    uint32_t is_ordered : 1;
    uint32_t used : 29;
    size_t alloc;
    om_map_elem_t *table;
};
static_assert(sizeof(om_map_t) == 12);

struct om_obj_dict_t {
    om_obj_base_t base;
    om_map_t map;
};

struct om_obj_module_t {
    om_obj_base_t base;
    om_obj_dict_t *globals;
};

// Constant dicts and modules. The dict and module types are defined by the
// map and import layers; until those are linked the constant objects' type
// reads as null (OM_WEAK_TYPE_REF).
OM_WEAK_TYPE_REF(om_type_dict_weak_ref_, om_type_dict);
OM_WEAK_TYPE_REF(om_type_module_weak_ref_, om_type_module);

// OM_DEFINE_CONST_DICT(name, table): the constant dict `name` over the
// constant array `table` of om_rom_map_elem_t, all keys qstrs, fixed and
// ordered. Prefix with `static` or declare `extern const om_obj_dict_t name;`.
#define OM_DEFINE_CONST_DICT(dict_name, table_name)                                              \
    const om_obj_dict_t dict_name = {                                                           \
        {&om_type_dict_weak_ref_},                                                              \
        {1, 1, 1, (uint32_t)(sizeof(table_name) / sizeof(om_rom_map_elem_t)),                  \
         sizeof(table_name) / sizeof(om_rom_map_elem_t), const_cast<om_map_elem_t *>(table_name)}, \
    }

// OM_DEFINE_CONST_MODULE(name, globals_dict): a built-in module object whose
// globals are the constant dict `globals_dict` (first entry: __name__).
#define OM_DEFINE_CONST_MODULE(module_name, globals_dict) \
    const om_obj_module_t module_name = {{&om_type_module_weak_ref_}, const_cast<om_obj_dict_t *>(&(globals_dict))}

// A constant table entry: OM_ROM_QSTR(OM_QSTR_collect), OM_ROM_PTR(&gc_collect_obj).
#define OM_ROM_QSTR(q) (om_obj_new_qstr(q))
#define OM_ROM_INT(i) (om_obj_new_small_int(i))
#define OM_ROM_PTR(p) ((om_obj_t)(uintptr_t)(p))

// The singleton objects (Ellipsis, NotImplemented): a name and nothing else.
struct om_obj_singleton_t {
    om_obj_base_t base;
    qstr name;
};

// ---- Core types and constant objects -------------------------------------------

extern const om_obj_type_t om_type_object;
extern const om_obj_type_t om_type_NoneType;
extern const om_obj_type_t om_type_bool;
extern const om_obj_type_t om_type_int;
extern const om_obj_type_t om_type_float;
extern const om_obj_type_t om_type_singleton;
extern const om_obj_type_t om_type_polymorph_iter;

extern const om_obj_singleton_t om_const_ellipsis_obj_;
extern const om_obj_singleton_t om_const_notimplemented_obj_;
extern const om_obj_tuple_t om_const_empty_tuple_obj_;
#define om_const_ellipsis_obj (om_obj_from_ptr(&om_const_ellipsis_obj_))
#define om_const_notimplemented_obj (om_obj_from_ptr(&om_const_notimplemented_obj_))
#define om_const_empty_tuple_obj (om_obj_from_ptr(&om_const_empty_tuple_obj_))

// ---- Allocation of objects ------------------------------------------------------

// A collected, scanned heap block of num_bytes whose header is set to `type`;
// raises MemoryError on failure. The finaliser form also marks the block so
// that the collector runs the type's __del__ before freeing it.
void *om_obj_malloc_helper(size_t num_bytes, const om_obj_type_t *type);
void *om_obj_malloc_with_finaliser_helper(size_t num_bytes, const om_obj_type_t *type);

// om_obj_malloc(om_obj_list_t, &om_type_list): size from the structure, result of its kind.
#define om_obj_malloc(struct_type, obj_type) (static_cast<struct_type *>(om_obj_malloc_helper(sizeof(struct_type), (obj_type))))
#define om_obj_malloc_with_finaliser(struct_type, obj_type) \
    (static_cast<struct_type *>(om_obj_malloc_with_finaliser_helper(sizeof(struct_type), (obj_type))))
// A structure with a trailing array of n items of item_type.
#define om_obj_malloc_var(struct_type, item_type, n, obj_type) \
    (static_cast<struct_type *>(om_obj_malloc_helper(sizeof(struct_type) + sizeof(item_type) * (n), (obj_type))))

// ---- Generic object operations ---------------------------------------------------

// Never null for a valid word.
const om_obj_type_t *om_obj_get_type(om_obj_t o);
const char *om_obj_get_type_str(om_obj_t o);
static inline qstr om_obj_get_type_qstr(om_obj_t o) { return om_obj_get_type(o)->name; }

void om_obj_print_helper(const om_print_t *print, om_obj_t o, om_print_kind_t kind);

bool om_obj_is_true(om_obj_t o);
bool om_obj_is_callable(om_obj_t o);
// True for a qstr word or a str object.
bool om_obj_is_str(om_obj_t o);
bool om_obj_equal(om_obj_t o1, om_obj_t o2);
// op is OM_BINARY_OP_EQUAL or OM_BINARY_OP_NOT_EQUAL; answers True/False, or
// whatever object a type's equality returns for EQUAL.
om_obj_t om_obj_equal_not_equal(om_binary_op_t op, om_obj_t o1, om_obj_t o2);

om_int_t om_obj_get_int(om_obj_t o);
bool om_obj_get_int_maybe(om_obj_t o, om_int_t *value);
om_int_t om_obj_get_int_truncated(om_obj_t o);
om_float_t om_obj_get_float(om_obj_t o);
bool om_obj_get_float_maybe(om_obj_t o, om_float_t *value);
void om_obj_get_complex(om_obj_t o, om_float_t *real, om_float_t *imag);
bool om_obj_get_complex_maybe(om_obj_t o, om_float_t *real, om_float_t *imag);

void om_obj_get_array(om_obj_t o, size_t *len, om_obj_t **items);
void om_obj_get_array_fixed_n(om_obj_t o, size_t n, om_obj_t **items);
size_t om_get_index(const om_obj_type_t *type, size_t len, om_obj_t index, bool is_slice);

om_obj_t om_obj_id(om_obj_t o);
om_obj_t om_obj_len(om_obj_t o);
om_obj_t om_obj_len_maybe(om_obj_t o);
om_obj_t om_obj_subscr(om_obj_t o, om_obj_t index, om_obj_t value);
om_obj_t om_obj_generic_subscript_getiter(om_obj_t o, om_obj_iter_buf_t *iter_buf);
bool om_get_buffer(om_obj_t o, om_buffer_info_t *bufinfo, om_uint_t flags);
om_obj_t om_identity(om_obj_t o);

// Hash of a float value, equal to the hash of the equal integer when the
// value is integral (so hash(2.0) == hash(2) and hash(1e20) == hash(10**20));
// fixed values for infinities and NaN. The result fits a small integer.
om_int_t om_float_hash(om_float_t f);

// The state of a polymorphic iterator: any iterator whose type is
// om_type_polymorph_iter starts with this and supplies its own iternext.
struct om_obj_polymorph_iter_t {
    om_obj_base_t base;
    om_iternext_fun_t iternext;
};

// The complex number object (its type is defined with the float layer); generic
// conversions read its two parts.
struct om_obj_complex_t {
    om_obj_base_t base;
    om_float_t real;
    om_float_t imag;
};
