// The str type: everything that works in character positions over UTF-8
// (length, indexing, slicing, iteration) and the constructor.
//
// A str object caches whether its text is pure ASCII and, when it is not
// extendable, its character count (see the hash word in py/objstr.h), so
// len() and indexing of ASCII text take constant time. Other text is walked,
// from the nearest of its start, its end, and the position of the previous
// lookup in the same text (one cursor for the whole interpreter, valid while
// no memory has been freed since it was set), so stepping through a string
// by index is linear overall. Every character taken out of a str (indexing,
// iteration) is interned, so repeated characters share one qstr for the rest
// of the run.
#include "py/objstr.h"

#include "py/gc.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/sequence.h"

// ---- Character positions ------------------------------------------------------------

static om_obj_str_t *str_obj(om_obj_t o) { return om_obj_to_ptr<om_obj_str_t>(o); }

// An extendable buffer's word holds its size, not the count: the count of
// the last non-ASCII text on such a buffer is remembered here instead, valid
// while no memory has been freed since.
static struct {
    const uint8_t *data;
    size_t len;
    size_t chars;
    uint32_t epoch;
} str_count_memo;

static size_t extendable_char_count(const uint8_t *data, size_t len) {
    if (str_count_memo.data == data && str_count_memo.len == len && str_count_memo.epoch == gc_free_epoch) {
        return str_count_memo.chars;
    }
    size_t chars = utf8_charlen(data, len);
    str_count_memo.data = data;
    str_count_memo.len = len;
    str_count_memo.chars = chars;
    str_count_memo.epoch = gc_free_epoch;
    return chars;
}

size_t om_obj_str_char_count(om_obj_t self) {
    size_t len;
    const uint8_t *data = reinterpret_cast<const uint8_t *>(om_obj_str_get_data_no_check(self, &len));
    if (om_obj_is_qstr(self)) {
        return utf8_charlen(data, len);
    }
    om_obj_str_t *s = str_obj(self);
    size_t word = s->hash;
    if (word & OM_STR_CHARS_KNOWN) {
        if (word & OM_STR_ASCII) {
            return len;
        }
        if (!(word & OM_STR_EXTENDABLE)) {
            return word >> OM_STR_COUNT_SHIFT;
        }
        return extendable_char_count(data, len);
    }
    size_t chars = (word & OM_STR_EXTENDABLE) ? extendable_char_count(data, len) : utf8_charlen(data, len);
    // Constant objects may sit in read-only memory and keep their word.
    if (gc_ptr_on_heap(s)) {
        word |= OM_STR_CHARS_KNOWN | (chars == len ? OM_STR_ASCII : 0);
        if (!(word & OM_STR_EXTENDABLE) && chars <= OM_STR_COUNT_MAX) {
            word |= chars << OM_STR_COUNT_SHIFT;
        }
        s->hash = word;
    }
    return chars;
}

// The cursor of the last walk over non-ASCII text: character `chars` of the
// text at `data` starts at byte `bytes`. Texts that share a data pointer are
// prefixes of one another, so the cursor serves any of them whose length
// covers it.
static struct {
    const uint8_t *data;
    size_t chars;
    size_t bytes;
    uint32_t epoch;
} str_cursor;

// Character i (0 <= i) of non-ASCII text [data, end): walked forward from
// the start or from the cursor, or backward from the cursor, whichever is
// nearest. Past the end gives end.
static const uint8_t *walk_to_char(const uint8_t *data, const uint8_t *end, size_t i) {
    const uint8_t *p = data;
    size_t at = 0;
    if (str_cursor.data == data && str_cursor.epoch == gc_free_epoch && str_cursor.bytes <= (size_t)(end - data)) {
        size_t c = str_cursor.chars;
        if (c <= i || c - i < i) {
            p = data + str_cursor.bytes;
            at = c;
        }
    }
    while (at > i) {
        do {
            --p;
        } while (p > data && UTF8_IS_CONT(*p));
        --at;
    }
    for (; at < i && p < end; ++at) {
        p = utf8_next_char(p);
    }
    if (p > end) {
        p = end;
    }
    if (p < end) {
        str_cursor.data = data;
        str_cursor.chars = at;
        str_cursor.bytes = (size_t)(p - data);
        str_cursor.epoch = gc_free_epoch;
    }
    return p;
}

static om_int_t index_value(const om_obj_type_t *type, om_obj_t index) {
    om_int_t i;
    if (om_obj_is_small_int(index)) {
        i = om_obj_small_int_value(index);
    } else if (!om_obj_get_int_maybe(index, &i)) {
        om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("%q indices must be integers, not %q"), (qstr)type->name,
                          (qstr)om_obj_get_type_qstr(index));
    }
    return i;
}

const uint8_t *om_obj_str_index_to_ptr(om_obj_t self, om_obj_t index, bool is_slice) {
    size_t len;
    const uint8_t *data = reinterpret_cast<const uint8_t *>(om_obj_str_get_data_no_check(self, &len));
    if (om_obj_is_qstr(self)) {
        // At most 255 bytes: the plain walk is as quick as anything.
        return str_index_to_ptr(&om_type_str, data, len, index, is_slice);
    }
    om_int_t i = index_value(&om_type_str, index);
    size_t word = om_obj_to_ptr<om_obj_str_t>(self)->hash;
    if (i >= 0 && (word & (OM_STR_EXTENDABLE | OM_STR_CHARS_KNOWN | OM_STR_ASCII)) ==
                      (OM_STR_EXTENDABLE | OM_STR_CHARS_KNOWN)) {
        // Non-ASCII text on an extendable buffer: walk without the count.
        const uint8_t *p = walk_to_char(data, data + len, (size_t)i);
        if (p == data + len && !is_slice) {
            om_raise_IndexError(OM_ERROR_TEXT("string index out of range"));
        }
        return p;
    }
    size_t chars = om_obj_str_char_count(self);
    if (i < 0) {
        i += (om_int_t)chars;
        if (i < 0) {
            if (is_slice) {
                return data;
            }
            om_raise_IndexError(OM_ERROR_TEXT("string index out of range"));
        }
    }
    if ((size_t)i >= chars) {
        if (is_slice) {
            return data + len;
        }
        om_raise_IndexError(OM_ERROR_TEXT("string index out of range"));
    }
    if (chars == len) {
        return data + i;
    }
    return walk_to_char(data, data + len, (size_t)i);
}


const uint8_t *str_index_to_ptr(const om_obj_type_t *type, const uint8_t *self_data, size_t self_len,
                                om_obj_t index, bool is_slice) {
    om_int_t i;
    if (om_obj_is_small_int(index)) {
        i = om_obj_small_int_value(index);
    } else if (!om_obj_get_int_maybe(index, &i)) {
        om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("%q indices must be integers, not %q"), (qstr)type->name,
                          (qstr)om_obj_get_type_qstr(index));
    }
    const uint8_t *end = self_data + self_len;
    const uint8_t *p;
    if (i >= 0) {
        // Forward: stop on the first byte of character i.
        p = self_data;
        for (; i > 0 && p < end; --i) {
            p = utf8_next_char(p);
        }
        if (p > end) {
            p = end;
        }
        if (p == end && !is_slice) {
            om_raise_IndexError(OM_ERROR_TEXT("string index out of range"));
        }
        return p;
    }
    // Backward: -1 is the last character; step back over continuation bytes.
    p = end;
    for (; i < 0; ++i) {
        if (p == self_data) {
            if (is_slice) {
                return self_data;
            }
            om_raise_IndexError(OM_ERROR_TEXT("string index out of range"));
        }
        do {
            --p;
        } while (p > self_data && UTF8_IS_CONT(*p));
    }
    return p;
}

// The byte just past the character at p (clamped to end).
static const uint8_t *char_end(const uint8_t *p, const uint8_t *end) {
    const uint8_t *next = utf8_next_char(p);
    return next > end ? end : next;
}

// ---- Slots ----------------------------------------------------------------------------

static void str_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    size_t len;
    const uint8_t *data = reinterpret_cast<const uint8_t *>(om_obj_str_get_data_no_check(self, &len));
    kind = (om_print_kind_t)(kind & ~PRINT_EXC_SUBCLASS);
    if (kind == PRINT_STR || kind == PRINT_RAW) {
        print->print_strn(print->data, reinterpret_cast<const char *>(data), len);
    } else if (kind == PRINT_JSON) {
        om_str_print_json(print, data, len);
    } else {
        om_str_print_quoted(print, data, len, false);
    }
}

// Length in characters for str, in bytes for bytes; the hash is the cached
// qstr hash.
static om_obj_t str_unary_op(om_unary_op_t op, om_obj_t self) {
    size_t len;
    om_obj_str_get_data_no_check(self, &len);
    switch (op) {
        case OM_UNARY_OP_BOOL:
            return om_obj_new_bool(len != 0);
        case OM_UNARY_OP_LEN:
            return om_obj_new_small_int(
                (om_int_t)(om_obj_get_type(self) == &om_type_str ? om_obj_str_char_count(self) : len));
        case OM_UNARY_OP_HASH:
            return om_obj_new_small_int((om_int_t)om_obj_str_get_hash(self));
        default:
            return OM_OBJ_NULL;
    }
}

static om_obj_t str_subscr(om_obj_t self, om_obj_t index, om_obj_t value) {
    if (value != OM_OBJ_SENTINEL) {
        return OM_OBJ_NULL;   // immutable
    }
    size_t len;
    const uint8_t *data = reinterpret_cast<const uint8_t *>(om_obj_str_get_data_no_check(self, &len));
    const uint8_t *end = data + len;
    if (om_obj_is_obj(index) && om_obj_get_type(index) == &om_type_slice) {
        om_bound_slice_t bs;
        size_t chars = om_obj_str_char_count(self);
        if (!om_seq_get_fast_slice_indexes(chars, index, &bs)) {
            om_raise_NotImplementedError(OM_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        const uint8_t *start = om_obj_str_index_to_ptr(self, om_obj_new_small_int(bs.start), true);
        const uint8_t *stop = start;
        if (chars == len) {
            stop = bs.stop > bs.start ? data + bs.stop : start;
        } else {
            for (om_int_t n = bs.stop - bs.start; n > 0 && stop < end; --n) {
                stop = char_end(stop, end);
            }
        }
        if (start == data && stop == end) {
            return self;
        }
        om_obj_t r = om_obj_new_str_of_type(&om_type_str, start, (size_t)(stop - start));
        if (chars == len && om_obj_is_obj(r)) {
            // A piece of ASCII text is ASCII.
            size_t n = (size_t)(stop - start);
            str_obj(r)->hash |= OM_STR_CHARS_KNOWN | OM_STR_ASCII | (n << OM_STR_COUNT_SHIFT);
        }
        return r;
    }
    const uint8_t *p = om_obj_str_index_to_ptr(self, index, false);
    return om_obj_new_str_via_qstr(reinterpret_cast<const char *>(p), (size_t)(char_end(p, end) - p));
}

// Iterates the characters as interned one-character strings. cur is a byte
// offset; the str is immutable, so its data stays put.
struct str_it_t {
    om_obj_polymorph_iter_t base;
    om_obj_t str;
    size_t cur;
};
static_assert(sizeof(str_it_t) <= sizeof(om_obj_iter_buf_t));

static om_obj_t str_it_iternext(om_obj_t self) {
    str_it_t *it = om_obj_to_ptr<str_it_t>(self);
    size_t len;
    const uint8_t *data = reinterpret_cast<const uint8_t *>(om_obj_str_get_data_no_check(it->str, &len));
    if (it->cur >= len) {
        return OM_OBJ_STOP_ITERATION;
    }
    const uint8_t *p = data + it->cur;
    const uint8_t *next = char_end(p, data + len);
    it->cur = (size_t)(next - data);
    return om_obj_new_str_via_qstr(reinterpret_cast<const char *>(p), (size_t)(next - p));
}

static om_obj_t str_getiter(om_obj_t self, om_obj_iter_buf_t *iter_buf) {
    str_it_t *it = iter_buf != nullptr ? reinterpret_cast<str_it_t *>(iter_buf)
                                       : static_cast<str_it_t *>(m_malloc(sizeof(str_it_t)));
    it->base.base.type = &om_type_polymorph_iter;
    it->base.iternext = str_it_iternext;
    it->str = self;
    it->cur = 0;
    return om_obj_from_ptr(it);
}

// ---- Constructor --------------------------------------------------------------------------

// str() is the empty string; str(x) prints x in str kind; str(b, encoding[,
// errors]) decodes any buffer as UTF-8 (the encoding and errors are not
// looked at: UTF-8 is the only one), sharing the bytes of an immutable
// object and copying those of any other, which may change later.
static om_obj_t str_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args) {
    (void)type;
    om_arg_check_num(n_args, n_kw, 0, 3, false);
    if (n_args == 0) {
        return om_obj_new_qstr(OM_QSTR_);
    }
    om_obj_t arg = args[0];
    if (n_args == 1) {
        if (om_obj_is_str(arg)) {
            return arg;
        }
        if (om_obj_is_small_int(arg)) {
            // Decimal digits straight into a buffer on the stack: no printer
            // and no UTF-8 check, and the result knows it is ASCII.
            char digits[24];
            char *end = digits + sizeof digits, *p = end;
            om_int_t v = om_obj_small_int_value(arg);
            om_uint_t u = v < 0 ? (om_uint_t)0 - (om_uint_t)v : (om_uint_t)v;
            do {
                *--p = (char)('0' + u % 10);
                u /= 10;
            } while (u != 0);
            if (v < 0) {
                *--p = '-';
            }
            size_t n = (size_t)(end - p);
            om_obj_t r = om_obj_new_str_of_type(&om_type_str, reinterpret_cast<const uint8_t *>(p), n);
            if (om_obj_is_obj(r)) {
                om_obj_to_ptr<om_obj_str_t>(r)->hash |= OM_STR_CHARS_KNOWN | OM_STR_ASCII | (n << OM_STR_COUNT_SHIFT);
            }
            return r;
        }
        vstr_t vstr;
        om_print_t print;
        vstr_init_print(&vstr, 16, &print);
        om_obj_print_helper(&print, arg, PRINT_STR);
        return om_obj_new_str_from_vstr(&vstr);
    }
    om_buffer_info_t bufinfo;
    om_get_buffer(arg, &bufinfo, OM_BUFFER_READ | OM_BUFFER_RAISE_IF_UNSUPPORTED);
    const uint8_t *data = static_cast<const uint8_t *>(bufinfo.buf);
    if (!utf8_check(data, bufinfo.len)) {
        om_raise_type(&om_type_UnicodeError);
    }
    if (om_obj_is_str_or_bytes(arg)) {
        return om_obj_new_str_sharing(data, bufinfo.len, om_obj_str_share_word(arg));
    }
    return om_obj_new_str_of_type(&om_type_str, data, bufinfo.len);
}

OM_DEFINE_CONST_OBJ_TYPE(om_type_str, OM_QSTR_str, OM_TYPE_FLAG_PRINT_JSON, OM_SLOT(make_new, str_make_new),
                         OM_SLOT(print, str_print), OM_SLOT(unary_op, str_unary_op),
                         OM_SLOT(binary_op, om_obj_str_binary_op), OM_SLOT(subscr, str_subscr),
                         OM_SLOT_GETITER(str_getiter), OM_SLOT(buffer, om_obj_str_get_buffer),
                         OM_SLOT(locals_dict, &om_str_locals_dict));
