// array, bytearray and memoryview: construction, storage growth, the shared
// slots (print, length, operators, indexing and slices, iteration, buffer)
// and the methods. The layout and its invariants are in py/objarray.h.
#include "py/objarray.h"

#include <cstring>

#include "py/gc.h"
#include "py/misc.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/omprint.h"
#include "py/runtime.h"
#include "py/sequence.h"

static om_obj_array_t *array_of(om_obj_t o) { return om_obj_to_ptr<om_obj_array_t>(o); }

static char code_of(const om_obj_array_t *o) { return (char)(o->typecode & OM_OBJ_ARRAY_TYPECODE_MASK); }

// Spare items of an array or bytearray (the free field without its mark).
static size_t spare_of(const om_obj_array_t *o) { return o->free & OM_OBJ_ARRAY_SPARE_MAX; }
static void set_spare(om_obj_array_t *o, size_t n) {
    o->free = (o->free & OM_OBJ_ARRAY_FREE_EXPORTED) | (n > OM_OBJ_ARRAY_SPARE_MAX ? OM_OBJ_ARRAY_SPARE_MAX : n);
}

static bool is_memoryview(const om_obj_array_t *o) { return o->base.type == &om_type_memoryview; }

static size_t item_size_of(const om_obj_array_t *o) { return om_binary_get_size('@', code_of(o), nullptr); }

// Where an object with no storage (items null, len 0) points its readers:
// never null, so byte functions are never handed a null pointer.
static uint8_t no_items[1];

// The first item a memoryview shows (an array's own items start at 0).
static uint8_t *first_item(const om_obj_array_t *o) {
    if (o->items == nullptr) {
        return no_items;
    }
    size_t off = is_memoryview(o) ? o->free * item_size_of(o) : 0;
    return static_cast<uint8_t *>(o->items) + off;
}

static bool is_array_type(const om_obj_type_t *t) {
    return t == &om_type_array || t == &om_type_bytearray || t == &om_type_memoryview;
}

[[noreturn]] static void raise_bad_typecode(void) { om_raise_ValueError(OM_ERROR_TEXT("bad typecode")); }

// The typecode named by a one-character str; x and the internal bytearray
// code are not array codes.
static char typecode_arg(om_obj_t arg) {
    size_t len;
    const char *s = om_obj_str_get_data(arg, &len);
    if (len != 1 || s[0] == 'x' || s[0] == OM_BYTEARRAY_TYPECODE || om_binary_get_size('@', s[0], nullptr) == 0) {
        raise_bad_typecode();
    }
    return s[0];
}

// ---- Construction and storage ------------------------------------------------------------

// An array or bytearray of typecode with n items (zeroed) and no spare room.
static om_obj_array_t *array_new(char typecode, size_t n) {
    size_t sz = om_binary_get_size('@', typecode, nullptr);
    if (sz == 0) {
        raise_bad_typecode();
    }
    size_t nbytes = om_seq_multiply_len(sz, n);
    om_obj_array_t *o = om_obj_malloc(om_obj_array_t, typecode == OM_BYTEARRAY_TYPECODE ? &om_type_bytearray
                                                                                         : &om_type_array);
    o->typecode = (uint8_t)typecode;
    o->free = 0;
    o->len = n;
    // Items are raw data: the collector never scans them.
    o->items = m_malloc_without_collect(nbytes);
    return o;
}

// The views of an array whose items moved: every memoryview over the old
// block (views of views and slices share it) is pointed at the new one,
// where the same items sit at the same offsets.
struct items_move_t {
    void *from;
    void *to;
};

static void retarget_view(void *block, void *ctx) {
    om_obj_array_t *v = static_cast<om_obj_array_t *>(block);
    const items_move_t *move = static_cast<const items_move_t *>(ctx);
    if (v->base.type == &om_type_memoryview && v->items == move->from) {
        v->items = move->to;
    }
}

static void views_follow(om_obj_array_t *o, void *old_items) {
    if ((o->free & OM_OBJ_ARRAY_FREE_EXPORTED) && old_items != nullptr && old_items != o->items) {
        items_move_t move = {old_items, o->items};
        gc_each_block(retarget_view, &move);
    }
}

// Makes room for extra more items after len (spare = extra spare slots to
// keep beyond them when the block has to grow). In place when the block can
// grow; otherwise the items are copied into a new block and the old one is
// left to the collector, because a memoryview may still point into it.
static void array_reserve(om_obj_array_t *o, size_t extra, size_t spare) {
    if (spare_of(o) >= extra) {
        return;
    }
    size_t sz = item_size_of(o);
    size_t want = o->len + extra + spare;
    if (want < o->len) {
        om_raise_OverflowError(OM_ERROR_TEXT("array too big"));
    }
    size_t nbytes = om_seq_multiply_len(sz, want);
    void *grown = nullptr;
    if (!(o->typecode & OM_OBJ_ARRAY_TYPECODE_FLAG_BORROWED) && o->items != nullptr) {
        grown = m_realloc_maybe(o->items, nbytes, false);
    }
    void *old_items = o->items;
    if (grown == nullptr) {
        grown = m_malloc_without_collect(nbytes);
        // With views, the spare items too: a view may reach past a length
        // that shrank since it was made.
        size_t keep = (o->free & OM_OBJ_ARRAY_FREE_EXPORTED) ? o->len + spare_of(o) : o->len;
        if (keep != 0) {
            std::memcpy(grown, o->items, keep * sz);
        }
        o->typecode &= OM_OBJ_ARRAY_TYPECODE_MASK;
    }
    o->items = grown;
    set_spare(o, want - o->len);
    views_follow(o, old_items);
}

// Drops n items from the end, keeping them as spare room (never shrinking
// the block; a count beyond the free field is simply not recorded).
static void array_drop_tail(om_obj_array_t *o, size_t n) {
    o->len -= n;
    set_spare(o, spare_of(o) + n);
}

// Appends the bytes of a buffer: nbytes / item size whole items.
static void array_extend_bytes(om_obj_array_t *o, const void *src, size_t nbytes) {
    size_t sz = item_size_of(o);
    size_t n = nbytes / sz;
    if (n == 0) {
        return;
    }
    array_reserve(o, n, 0);
    std::memmove(static_cast<uint8_t *>(o->items) + o->len * sz, src, n * sz);
    o->len += n;
    o->free -= n;
}

om_obj_t om_obj_array_append(om_obj_t self, om_obj_t arg) {
    om_obj_array_t *o = array_of(self);
    // Converted first: a value that does not fit changes nothing.
    uint8_t item[8];
    om_binary_set_val_array(code_of(o), item, 0, arg);
    array_reserve(o, 1, 7);   // grows in blocks of 8 items
    size_t sz = item_size_of(o);
    std::memcpy(static_cast<uint8_t *>(o->items) + o->len * sz, item, sz);
    o->len += 1;
    o->free -= 1;
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(array_append_obj, om_obj_array_append);

static void array_extend_iterable(om_obj_t self, om_obj_t iterable) {
    om_obj_iter_buf_t iter_buf;
    om_obj_t iter = om_getiter(iterable, &iter_buf);
    om_obj_t item;
    while ((item = om_iternext(iter)) != OM_OBJ_STOP_ITERATION) {
        om_obj_array_append(self, item);
    }
}

// extend(x): the bytes of a buffer, otherwise the items of an iterable.
static om_obj_t array_extend(om_obj_t self, om_obj_t arg) {
    om_buffer_info_t info;
    if (om_get_buffer(arg, &info, OM_BUFFER_READ)) {
        array_extend_bytes(array_of(self), info.buf, info.len);
    } else {
        array_extend_iterable(self, arg);
    }
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(array_extend_obj, array_extend);

om_obj_t om_obj_new_array(char typecode, size_t n) { return om_obj_from_ptr(array_new(typecode, n)); }

om_obj_t om_obj_new_bytearray(size_t n, const void *items) {
    om_obj_array_t *o = array_new(OM_BYTEARRAY_TYPECODE, n);
    if (n != 0) {
        std::memcpy(o->items, items, n);
    }
    return om_obj_from_ptr(o);
}

om_obj_t om_obj_new_bytearray_of_zeros(size_t n) { return om_obj_from_ptr(array_new(OM_BYTEARRAY_TYPECODE, n)); }

om_obj_t om_obj_new_bytearray_by_ref(size_t n, void *items) {
    om_obj_array_t *o = om_obj_malloc(om_obj_array_t, &om_type_bytearray);
    o->typecode = OM_BYTEARRAY_TYPECODE | OM_OBJ_ARRAY_TYPECODE_FLAG_BORROWED;
    o->free = 0;
    o->len = n;
    o->items = items;
    return om_obj_from_ptr(o);
}

om_obj_t om_obj_new_memoryview(uint8_t typecode, size_t nitems, void *items) {
    om_obj_array_t *o = om_obj_malloc(om_obj_array_t, &om_type_memoryview);
    o->typecode = typecode;
    o->free = 0;
    o->len = nitems;
    o->items = items;
    return om_obj_from_ptr(o);
}

// An array of typecode from an initializer: the bytes of a buffer when
// copy_any_buffer or the initializer is bytes or bytearray, otherwise its
// items, the array pre-sized from its length when it has one.
static om_obj_t array_from_initializer(char typecode, om_obj_t init, bool copy_any_buffer) {
    const om_obj_type_t *t = om_obj_get_type(init);
    om_buffer_info_t info;
    if ((copy_any_buffer || t == &om_type_bytes || t == &om_type_bytearray || om_obj_is_qstr(init)) &&
        om_get_buffer(init, &info, OM_BUFFER_READ)) {
        size_t sz = om_binary_get_size('@', typecode, nullptr);
        if (info.len % sz != 0) {
            om_raise_ValueError(OM_ERROR_TEXT("bytes length not a multiple of item size"));
        }
        om_obj_array_t *o = array_new(typecode, info.len / sz);
        if (info.len != 0) {
            std::memcpy(o->items, info.buf, info.len);
        }
        return om_obj_from_ptr(o);
    }
    om_obj_array_t *o = array_new(typecode, 0);
    om_obj_t len = om_obj_len_maybe(init);
    if (len != OM_OBJ_NULL && om_obj_is_small_int(len)) {
        size_t n = (size_t)om_obj_small_int_value(len);
        array_reserve(o, n > OM_OBJ_ARRAY_SPARE_MAX ? OM_OBJ_ARRAY_SPARE_MAX : n, 0);
    }
    om_obj_t self = om_obj_from_ptr(o);
    array_extend_iterable(self, init);
    return self;
}

// array(typecode[, initializer]).
static om_obj_t array_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args) {
    (void)type;
    om_arg_check_num(n_args, n_kw, 1, 2, false);
    char typecode = typecode_arg(args[0]);
    if (n_args == 1) {
        return om_obj_from_ptr(array_new(typecode, 0));
    }
    return array_from_initializer(typecode, args[1], false);
}

static bool is_integer_arg(om_obj_t o) {
    return om_obj_is_small_int(o) || (om_obj_is_obj(o) && om_obj_get_type(o) == &om_type_int);
}

// bytearray(), bytearray(n), bytearray(str, encoding), bytearray(iterable or buffer).
static om_obj_t bytearray_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args) {
    (void)type;
    om_arg_check_num(n_args, n_kw, 0, 3, false);
    if (n_args == 0) {
        return om_obj_new_bytearray_of_zeros(0);
    }
    om_obj_t arg = args[0];
    if (om_obj_is_str(arg)) {
        if (n_args < 2) {
            om_raise_TypeError(OM_ERROR_TEXT("string argument without an encoding"));
        }
        size_t len;
        const char *data = om_obj_str_get_data(arg, &len);
        return om_obj_new_bytearray(len, data);
    }
    if (n_args > 1) {
        om_raise_TypeError(OM_ERROR_TEXT("encoding without a string argument"));
    }
    if (is_integer_arg(arg)) {
        om_int_t n = om_obj_get_int(arg);
        if (n < 0) {
            om_raise_ValueError(OM_ERROR_TEXT("negative count"));
        }
        return om_obj_new_bytearray_of_zeros((size_t)n);
    }
    return array_from_initializer(OM_BYTEARRAY_TYPECODE, arg, true);
}

// memoryview(obj): a view sharing obj's buffer, writable when obj offers a
// writable one; a view of a view keeps its offset.
static om_obj_t memoryview_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args) {
    (void)type;
    om_arg_check_num(n_args, n_kw, 1, 1, false);
    om_obj_t obj = args[0];
    if (om_obj_is_obj(obj) && om_obj_get_type(obj) == &om_type_memoryview) {
        om_obj_array_t *src = array_of(obj);
        om_obj_array_t *o = array_of(om_obj_new_memoryview((uint8_t)src->typecode, src->len, src->items));
        o->free = src->free;
        return om_obj_from_ptr(o);
    }
    om_buffer_info_t info;
    bool writable = om_get_buffer(obj, &info, OM_BUFFER_RW);
    if (!writable) {
        om_get_buffer(obj, &info, OM_BUFFER_READ | OM_BUFFER_RAISE_IF_UNSUPPORTED);
    }
    char code = (char)(info.typecode & OM_OBJ_ARRAY_TYPECODE_MASK);
    size_t sz = om_binary_get_size('@', code, nullptr);
    if (sz == 0) {
        raise_bad_typecode();
    }
    if (om_obj_is_obj(obj) && is_array_type(om_obj_get_type(obj))) {
        array_of(obj)->free |= OM_OBJ_ARRAY_FREE_EXPORTED;   // its items may now be viewed
    }
    return om_obj_new_memoryview((uint8_t)(code | (writable ? OM_OBJ_ARRAY_TYPECODE_FLAG_RW : 0)), info.len / sz,
                                 info.buf);
}

// ---- Printing ----------------------------------------------------------------------------------

static void array_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    (void)kind;
    om_obj_array_t *o = array_of(self);
    if (code_of(o) == OM_BYTEARRAY_TYPECODE) {
        om_print_str(print, "bytearray(");
        om_str_print_quoted(print, first_item(o), o->len, true);
        om_print_str(print, ")");
        return;
    }
    om_printf(print, "array('%c'", code_of(o));
    if (o->len != 0) {
        om_print_str(print, ", [");
        for (size_t i = 0; i < o->len; ++i) {
            if (i != 0) {
                om_print_str(print, ", ");
            }
            om_obj_print_helper(print, om_binary_get_val_array(code_of(o), o->items, i), PRINT_REPR);
        }
        om_print_str(print, "]");
    }
    om_print_str(print, ")");
}

// ---- Length and truth ---------------------------------------------------------------------------

static om_obj_t array_unary_op(om_unary_op_t op, om_obj_t self) {
    om_obj_array_t *o = array_of(self);
    switch (op) {
        case OM_UNARY_OP_BOOL:
            return om_obj_new_bool(o->len != 0);
        case OM_UNARY_OP_LEN:
            return om_obj_new_int_from_uint((om_uint_t)o->len);
        default:
            return OM_OBJ_NULL;
    }
}

// ---- Operators -----------------------------------------------------------------------------------

static bool is_float_code(char c) { return c == 'f' || c == 'd' || c == 'e'; }

static bool is_signed_code(char c) { return c == 'b' || c == 'h' || c == 'i' || c == 'l' || c == 'q'; }

// Comparison of two buffers. Float codes are not compared; integer codes of
// one size compare by their bytes for == (whatever their signedness) and
// item by item for ordering, which needs equal signedness. Null when the
// comparison is not supported.
static om_obj_t array_compare(om_binary_op_t op, const om_buffer_info_t &l, const om_buffer_info_t &r) {
    char lc = (char)(l.typecode & OM_OBJ_ARRAY_TYPECODE_MASK);
    char rc = (char)(r.typecode & OM_OBJ_ARRAY_TYPECODE_MASK);
    if (is_float_code(lc) || is_float_code(rc)) {
        om_raise_NotImplementedError(OM_ERROR_TEXT("comparison of float arrays"));
    }
    size_t lsz = om_binary_get_size('@', lc, nullptr);
    size_t rsz = om_binary_get_size('@', rc, nullptr);
    if (op == OM_BINARY_OP_EQUAL || op == OM_BINARY_OP_NOT_EQUAL) {
        bool eq = lsz == rsz && l.len == r.len && (l.len == 0 || std::memcmp(l.buf, r.buf, l.len) == 0);
        return om_obj_new_bool(eq == (op == OM_BINARY_OP_EQUAL));
    }
    if (lsz != rsz || is_signed_code(lc) != is_signed_code(rc)) {
        return OM_OBJ_NULL;
    }
    if (lsz == 1 && !is_signed_code(lc)) {
        return om_obj_new_bool(om_seq_cmp_bytes(op, static_cast<const uint8_t *>(l.buf), l.len,
                                                static_cast<const uint8_t *>(r.buf), r.len));
    }
    // Lexicographic on the item values: the first differing item decides,
    // else the shorter buffer is the smaller.
    size_t ln = l.len / lsz, rn = r.len / rsz;
    int cmp = 0;
    bool is_signed = is_signed_code(lc);
    for (size_t i = 0; i < ln && i < rn && cmp == 0; ++i) {
        long long a = om_binary_get_int(lsz, is_signed, false, static_cast<const uint8_t *>(l.buf) + i * lsz);
        long long b = om_binary_get_int(rsz, is_signed, false, static_cast<const uint8_t *>(r.buf) + i * rsz);
        if (is_signed) {
            cmp = a < b ? -1 : a > b ? 1 : 0;
        } else {
            cmp = (unsigned long long)a < (unsigned long long)b ? -1 : (unsigned long long)a > (unsigned long long)b;
        }
    }
    if (cmp == 0) {
        cmp = ln < rn ? -1 : ln > rn ? 1 : 0;
    }
    switch (op) {
        case OM_BINARY_OP_LESS:
            return om_obj_new_bool(cmp < 0);
        case OM_BINARY_OP_LESS_EQUAL:
            return om_obj_new_bool(cmp <= 0);
        case OM_BINARY_OP_MORE:
            return om_obj_new_bool(cmp > 0);
        default:
            return om_obj_new_bool(cmp >= 0);
    }
}

// A new array (bytearray for the bytearray code) of lhs's code holding the
// bytes of lhs then those of rhs_buf (a whole number of items).
static om_obj_t array_concat(om_obj_array_t *lhs, const om_buffer_info_t &rhs_buf) {
    size_t sz = item_size_of(lhs);
    if (rhs_buf.len % sz != 0) {
        om_raise_ValueError(OM_ERROR_TEXT("bytes length not a multiple of item size"));
    }
    size_t n = lhs->len + rhs_buf.len / sz;
    if (n < lhs->len) {
        om_raise_OverflowError(OM_ERROR_TEXT("array too big"));
    }
    // The left bytes are read only after the allocation, which may collect
    // but never moves them.
    om_obj_array_t *o = array_new(code_of(lhs), n);
    if (lhs->len != 0) {
        std::memcpy(o->items, first_item(lhs), lhs->len * sz);
    }
    if (rhs_buf.len != 0) {
        std::memcpy(static_cast<uint8_t *>(o->items) + lhs->len * sz, rhs_buf.buf, rhs_buf.len);
    }
    return om_obj_from_ptr(o);
}

// self * n as a new array, or in place for *=.
static om_obj_t array_repeat(om_obj_t self, om_obj_t rhs, bool in_place) {
    om_obj_array_t *o = array_of(self);
    om_int_t times;
    if (!om_obj_get_int_maybe(rhs, &times)) {
        return OM_OBJ_NULL;
    }
    size_t n = times <= 0 ? 0 : (size_t)times;
    size_t sz = item_size_of(o);
    size_t total = o->len == 0 ? 0 : om_seq_multiply_len(o->len, n);
    om_seq_multiply_len(sz, total);   // raises when the byte count overflows
    if (!in_place) {
        om_obj_array_t *r = array_new(code_of(o), total);
        if (total != 0) {
            om_seq_multiply(first_item(o), sz, o->len, n, r->items);
        }
        return om_obj_from_ptr(r);
    }
    size_t len = o->len;
    if (total <= len) {
        array_drop_tail(o, len - total);
        return self;
    }
    array_reserve(o, total - len, 0);
    uint8_t *items = static_cast<uint8_t *>(o->items);
    for (size_t i = 1; i < n; ++i) {
        std::memcpy(items + i * len * sz, items, len * sz);
    }
    o->free -= total - len;
    o->len = total;
    return self;
}

static om_obj_t array_binary_op(om_binary_op_t op, om_obj_t lhs, om_obj_t rhs) {
    om_obj_array_t *o = array_of(lhs);
    switch (op) {
        case OM_BINARY_OP_ADD: {
            om_buffer_info_t rhs_buf;
            om_get_buffer(rhs, &rhs_buf, OM_BUFFER_READ | OM_BUFFER_RAISE_IF_UNSUPPORTED);
            return array_concat(o, rhs_buf);
        }
        case OM_BINARY_OP_INPLACE_ADD:
            if (is_memoryview(o)) {
                return OM_OBJ_NULL;
            }
            array_extend(lhs, rhs);
            return lhs;
        case OM_BINARY_OP_MULTIPLY:
        case OM_BINARY_OP_REVERSE_MULTIPLY:
            return is_memoryview(o) ? OM_OBJ_NULL : array_repeat(lhs, rhs, false);
        case OM_BINARY_OP_INPLACE_MULTIPLY:
            return is_memoryview(o) ? OM_OBJ_NULL : array_repeat(lhs, rhs, true);
        case OM_BINARY_OP_CONTAINS: {
            if (is_integer_arg(rhs) || rhs == om_const_true || rhs == om_const_false) {
                om_raise_NotImplementedError(OM_ERROR_TEXT("'in' of an integer in an array"));
            }
            om_buffer_info_t needle;
            if (code_of(o) == OM_BYTEARRAY_TYPECODE && !is_memoryview(o) &&
                om_get_buffer(rhs, &needle, OM_BUFFER_READ)) {
                const uint8_t *hay = first_item(o);
                if (needle.len == 0) {
                    return om_const_true;
                }
                for (size_t i = 0; i + needle.len <= o->len; ++i) {
                    if (std::memcmp(hay + i, needle.buf, needle.len) == 0) {
                        return om_const_true;
                    }
                }
            }
            return om_const_false;
        }
        case OM_BINARY_OP_EQUAL:
        case OM_BINARY_OP_NOT_EQUAL:
        case OM_BINARY_OP_LESS:
        case OM_BINARY_OP_LESS_EQUAL:
        case OM_BINARY_OP_MORE:
        case OM_BINARY_OP_MORE_EQUAL: {
            om_buffer_info_t l, r;
            om_get_buffer(lhs, &l, OM_BUFFER_READ);
            // A str offers its bytes as a buffer but is never equal to one.
            if (om_obj_is_str(rhs) || !om_get_buffer(rhs, &r, OM_BUFFER_READ)) {
                return op == OM_BINARY_OP_EQUAL      ? om_const_false
                       : op == OM_BINARY_OP_NOT_EQUAL ? om_const_true
                                                      : OM_OBJ_NULL;
            }
            return array_compare(op, l, r);
        }
        default:
            return OM_OBJ_NULL;
    }
}

// ---- Indexing and slices -----------------------------------------------------------------------

// The bytes of a slice assignment's value and their item size: another
// array-family object, or bytes for item size 1. NotImplementedError for
// anything else.
static void slice_source(om_obj_t value, size_t dest_sz, om_buffer_info_t *src, size_t *src_sz) {
    const om_obj_type_t *t = om_obj_get_type(value);
    if (is_array_type(t)) {
        om_obj_array_t *v = array_of(value);
        *src_sz = item_size_of(v);
        src->buf = first_item(v);
        src->len = v->len * *src_sz;
        return;
    }
    if (dest_sz == 1 && t == &om_type_bytes) {
        om_get_buffer(value, src, OM_BUFFER_READ);
        *src_sz = 1;
        return;
    }
    om_raise_NotImplementedError(OM_ERROR_TEXT("array/bytes required on right side"));
}

// self[a:b] = value. A memoryview keeps its length; an array grows or
// shrinks in place. The source is copied aside when it lies in the
// destination's own storage, since moving the tail would change it.
static void array_store_slice(om_obj_array_t *o, const om_bound_slice_t &s, om_obj_t value) {
    size_t sz = item_size_of(o);
    om_buffer_info_t src;
    size_t src_sz;
    slice_source(value, sz, &src, &src_sz);
    if (src_sz != sz) {
        om_raise_ValueError(OM_ERROR_TEXT("lhs and rhs should be compatible"));
    }
    size_t src_n = src.len / sz;
    size_t old_n = (size_t)(s.stop - s.start);
    if (is_memoryview(o)) {
        if (src_n != old_n) {
            om_raise_ValueError(OM_ERROR_TEXT("memoryview slice assignment of another length"));
        }
        if (src.len != 0) {
            std::memmove(first_item(o) + s.start * sz, src.buf, src.len);
        }
        return;
    }
    const uint8_t *from = static_cast<const uint8_t *>(src.buf);
    const uint8_t *own = static_cast<const uint8_t *>(o->items);
    if (src.len != 0 && from >= own && from < own + (o->len + spare_of(o)) * sz) {
        uint8_t *copy = static_cast<uint8_t *>(m_malloc_without_collect(src.len));
        std::memcpy(copy, from, src.len);
        from = copy;
    }
    if (src_n > old_n) {
        array_reserve(o, src_n - old_n, 0);
    }
    uint8_t *items = static_cast<uint8_t *>(o->items);
    size_t tail = o->len - (size_t)s.stop;
    if (tail != 0) {
        std::memmove(items + (s.start + src_n) * sz, items + s.stop * sz, tail * sz);
    }
    if (src.len != 0) {
        std::memmove(items + s.start * sz, from, src_n * sz);
    }
    if (src_n > old_n) {
        o->free -= src_n - old_n;
        o->len += src_n - old_n;
    } else {
        array_drop_tail(o, old_n - src_n);
    }
}

static om_obj_t array_load_slice(om_obj_t self, const om_bound_slice_t &s) {
    om_obj_array_t *o = array_of(self);
    size_t n = (size_t)(s.stop - s.start);
    if (is_memoryview(o)) {
        size_t off = o->free + (size_t)s.start;
        if (off > OM_OBJ_ARRAY_FREE_MAX) {
            om_raise_OverflowError(OM_ERROR_TEXT("memoryview offset too large"));
        }
        om_obj_array_t *v = array_of(om_obj_new_memoryview((uint8_t)o->typecode, n, o->items));
        v->free = off;
        return om_obj_from_ptr(v);
    }
    size_t sz = item_size_of(o);
    om_obj_array_t *r = array_new(code_of(o), n);
    if (n != 0) {
        std::memcpy(r->items, static_cast<uint8_t *>(o->items) + s.start * sz, n * sz);
    }
    return om_obj_from_ptr(r);
}

static om_obj_t array_subscr(om_obj_t self, om_obj_t index, om_obj_t value) {
    if (value == OM_OBJ_NULL) {
        return OM_OBJ_NULL;   // no deletion
    }
    om_obj_array_t *o = array_of(self);
    bool read_only = is_memoryview(o) && !(o->typecode & OM_OBJ_ARRAY_TYPECODE_FLAG_RW);
    if (value != OM_OBJ_SENTINEL && read_only) {
        return OM_OBJ_NULL;   // a read-only view takes no stores
    }
    if (om_obj_is_obj(index) && om_obj_get_type(index) == &om_type_slice) {
        om_bound_slice_t s;
        if (!om_seq_get_fast_slice_indexes(o->len, index, &s)) {
            om_raise_NotImplementedError(OM_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        if (value == OM_OBJ_SENTINEL) {
            return array_load_slice(self, s);
        }
        array_store_slice(o, s, value);
        return om_const_none;
    }
    size_t i = om_get_index(o->base.type, o->len, index, false);
    if (value == OM_OBJ_SENTINEL) {
        return om_binary_get_val_array(code_of(o), first_item(o), i);
    }
    om_binary_set_val_array(code_of(o), first_item(o), i, value);
    return om_const_none;
}

// ---- Iteration ----------------------------------------------------------------------------------------

// Reads the live length at each step, so it sees appends and truncation.
struct array_it_t {
    om_obj_polymorph_iter_t base;
    om_obj_t array;
    size_t cur;
};
static_assert(sizeof(array_it_t) <= sizeof(om_obj_iter_buf_t));

static om_obj_t array_it_iternext(om_obj_t self) {
    array_it_t *it = om_obj_to_ptr<array_it_t>(self);
    om_obj_array_t *o = array_of(it->array);
    if (it->cur >= o->len) {
        return OM_OBJ_STOP_ITERATION;
    }
    return om_binary_get_val_array(code_of(o), first_item(o), it->cur++);
}

static om_obj_t array_getiter(om_obj_t self, om_obj_iter_buf_t *iter_buf) {
    array_it_t *it = iter_buf != nullptr ? reinterpret_cast<array_it_t *>(iter_buf)
                                         : om_obj_malloc(array_it_t, &om_type_polymorph_iter);
    it->base.base.type = &om_type_polymorph_iter;
    it->base.iternext = array_it_iternext;
    it->array = self;
    it->cur = 0;
    return om_obj_from_ptr(it);
}

// ---- Buffer --------------------------------------------------------------------------------------------

// The items' bytes (from the view offset for a memoryview) and the code;
// a read-only view refuses a writable request (non-zero).
static om_int_t array_get_buffer(om_obj_t self, om_buffer_info_t *bufinfo, om_uint_t flags) {
    om_obj_array_t *o = array_of(self);
    if ((flags & OM_BUFFER_WRITE) && is_memoryview(o) && !(o->typecode & OM_OBJ_ARRAY_TYPECODE_FLAG_RW)) {
        return 1;
    }
    bufinfo->buf = first_item(o);
    bufinfo->len = o->len * item_size_of(o);
    bufinfo->typecode = code_of(o);
    return 0;
}

// ---- memoryview methods ---------------------------------------------------------------------------------

// cast(typecode): the same bytes seen as items of another size; the byte
// length and the view's byte offset must both be multiples of it.
static om_obj_t memoryview_cast(om_obj_t self, om_obj_t typecode_in) {
    om_obj_array_t *o = array_of(self);
    char code = typecode_arg(typecode_in);
    size_t old_sz = item_size_of(o);
    size_t new_sz = om_binary_get_size('@', code, nullptr);
    size_t nbytes = o->len * old_sz;
    size_t off_bytes = o->free * old_sz;
    if (nbytes % new_sz != 0 || off_bytes % new_sz != 0) {
        om_raise_TypeError(OM_ERROR_TEXT("memoryview: length is not a multiple of itemsize"));
    }
    om_obj_array_t *v = array_of(om_obj_new_memoryview(
        (uint8_t)(code | (o->typecode & OM_OBJ_ARRAY_TYPECODE_FLAG_RW)), nbytes / new_sz, o->items));
    v->free = off_bytes / new_sz;
    return om_obj_from_ptr(v);
}
static OM_DEFINE_CONST_FUN_OBJ_2(memoryview_cast_obj, memoryview_cast);

// hex(): two lower-case hex digits per byte.
static om_obj_t memoryview_hex(om_obj_t self) {
    om_obj_array_t *o = array_of(self);
    size_t n = o->len * item_size_of(o);
    vstr_t vstr;
    vstr_init_len(&vstr, om_seq_multiply_len(2, n));
    const uint8_t *p = first_item(o);
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        vstr.buf[2 * i] = digits[p[i] >> 4];
        vstr.buf[2 * i + 1] = digits[p[i] & 15];
    }
    return om_obj_new_str_from_utf8_vstr(&vstr);
}
static OM_DEFINE_CONST_FUN_OBJ_1(memoryview_hex_obj, memoryview_hex);

// ---- Types ------------------------------------------------------------------------------------------------

static const om_rom_map_elem_t array_locals_dict_table[] = {
    {OM_ROM_QSTR(OM_QSTR_append), OM_ROM_PTR(&array_append_obj)},
    {OM_ROM_QSTR(OM_QSTR_extend), OM_ROM_PTR(&array_extend_obj)},
};
static OM_DEFINE_CONST_DICT(array_locals_dict, array_locals_dict_table);

// append and extend, then the bytes text methods (py/objstr.h), which read a
// bytearray receiver through its buffer.
static const om_rom_map_elem_t bytearray_locals_dict_table[] = {
    {OM_ROM_QSTR(OM_QSTR_append), OM_ROM_PTR(&array_append_obj)},
    {OM_ROM_QSTR(OM_QSTR_extend), OM_ROM_PTR(&array_extend_obj)},
    {OM_ROM_QSTR(OM_QSTR_hex), OM_ROM_PTR(&bytes_hex_obj)},
    {OM_ROM_QSTR(OM_QSTR_fromhex), OM_ROM_PTR(&bytes_fromhex_obj)},
    {OM_ROM_QSTR(OM_QSTR_decode), OM_ROM_PTR(&bytes_decode_obj)},
    OM_STR_TEXT_METHODS_TABLE_ENTRIES,
};
static OM_DEFINE_CONST_DICT(bytearray_locals_dict, bytearray_locals_dict_table);

static const om_rom_map_elem_t memoryview_locals_dict_table[] = {
    {OM_ROM_QSTR(OM_QSTR_cast), OM_ROM_PTR(&memoryview_cast_obj)},
    {OM_ROM_QSTR(OM_QSTR_hex), OM_ROM_PTR(&memoryview_hex_obj)},
};
static OM_DEFINE_CONST_DICT(memoryview_locals_dict, memoryview_locals_dict_table);

OM_DEFINE_CONST_OBJ_TYPE(om_type_array, OM_QSTR_array, OM_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE,
                         OM_SLOT(make_new, array_make_new), OM_SLOT(print, array_print),
                         OM_SLOT(unary_op, array_unary_op), OM_SLOT(binary_op, array_binary_op),
                         OM_SLOT(subscr, array_subscr), OM_SLOT_GETITER(array_getiter),
                         OM_SLOT(buffer, array_get_buffer), OM_SLOT(locals_dict, &array_locals_dict));

OM_DEFINE_CONST_OBJ_TYPE(om_type_bytearray, OM_QSTR_bytearray, OM_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE,
                         OM_SLOT(make_new, bytearray_make_new), OM_SLOT(print, array_print),
                         OM_SLOT(unary_op, array_unary_op), OM_SLOT(binary_op, array_binary_op),
                         OM_SLOT(subscr, array_subscr), OM_SLOT_GETITER(array_getiter),
                         OM_SLOT(buffer, array_get_buffer), OM_SLOT(locals_dict, &bytearray_locals_dict));

OM_DEFINE_CONST_OBJ_TYPE(om_type_memoryview, OM_QSTR_memoryview, OM_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE,
                         OM_SLOT(make_new, memoryview_make_new), OM_SLOT(unary_op, array_unary_op),
                         OM_SLOT(binary_op, array_binary_op), OM_SLOT(subscr, array_subscr),
                         OM_SLOT_GETITER(array_getiter), OM_SLOT(buffer, array_get_buffer),
                         OM_SLOT(locals_dict, &memoryview_locals_dict));
