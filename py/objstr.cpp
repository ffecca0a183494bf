// What str and bytes share: construction, access, hashing, equality,
// printing, the binary operators and the buffer slot; and the bytes type.
//
// Both types use om_obj_str_t. Invariants every constructor keeps:
// - data is followed by a NUL that len does not count;
// - the hash word's low byte is 0 or the qstr hash of the bytes (computed at
//   creation from data, except for long concatenation results, which compute
//   it on first request; constant objects compute it on each request);
// - data points to the start of a heap block, into flash, or into a qstr
//   text chunk, because the collector keeps an allocation alive only through
//   a pointer to its first block; shared data always comes from an
//   immutable object (str, bytes), so it can never change under the sharer
//   (an extendable buffer only ever grows past the used end, which no
//   string on it covers);
// - a str holds valid UTF-8 and is the qstr word whenever its text is an
//   existing qstr at creation time.
#include "py/objstr.h"

#include "py/gc.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objtype.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/sequence.h"

// The bytearray layer: used only when a caller asks for that type, which can
// exist only once that layer is linked.
OM_WEAK_TYPE_REF(bytearray_type_ref, om_type_bytearray);
extern om_obj_t om_obj_new_bytearray(size_t n, const void *items) __attribute__((weak));
extern om_obj_t om_obj_new_bytearray_by_ref(size_t n, void *items) __attribute__((weak));

const om_obj_str_t om_const_empty_bytes_obj_ = {{&om_type_bytes}, 0, 0, reinterpret_cast<const uint8_t *>("")};

static om_obj_str_t *str_obj(om_obj_t o) { return om_obj_to_ptr<om_obj_str_t>(o); }

bool om_obj_is_str_or_bytes(om_obj_t o) {
    if (om_obj_is_qstr(o)) {
        return true;
    }
    if (!om_obj_is_obj(o)) {
        return false;
    }
    const om_obj_type_t *type = om_obj_get_type(o);
    return OM_OBJ_TYPE_HAS_SLOT(type, binary_op) && OM_OBJ_TYPE_GET_SLOT(type, binary_op) == om_obj_str_binary_op;
}

// ---- Construction ---------------------------------------------------------------

// om_obj_new_str_copy with the hash of non-null data already known.
static om_obj_t new_str_copy_hashed(const om_obj_type_t *type, const uint8_t *data, size_t len, size_t hash) {
    om_obj_str_t *o = om_obj_malloc(om_obj_str_t, type);
    o->len = len;
    // The bytes are never scanned: they cannot hold object references.
    uint8_t *buf = static_cast<uint8_t *>(m_malloc_without_collect(len + 1));
    if (data != nullptr) {
        std::memcpy(buf, data, len);
        o->hash = hash;
    }
    buf[len] = 0;
    o->data = buf;
    return om_obj_from_ptr(o);
}

om_obj_t om_obj_new_str_copy(const om_obj_type_t *type, const uint8_t *data, size_t len) {
    return new_str_copy_hashed(type, data, len, data != nullptr ? qstr_compute_hash(data, len) : 0);
}

// A str from text known to be valid UTF-8: the existing qstr or a copy. The
// hash serves both the lookup and the new object.
static om_obj_t new_str_trusted(const uint8_t *data, size_t len) {
    size_t hash = qstr_compute_hash(data, len);
    qstr q = qstr_find_strn_hashed(reinterpret_cast<const char *>(data), len, hash);
    if (q != OM_QSTRnull) {
        return om_obj_new_qstr(q);
    }
    return new_str_copy_hashed(&om_type_str, data, len, hash);
}

static void check_utf8(const uint8_t *data, size_t len) {
    if (!utf8_check(data, len)) {
        om_raise_type(&om_type_UnicodeError);
    }
}

om_obj_t om_obj_new_str(const char *data, size_t len) {
    const uint8_t *d = reinterpret_cast<const uint8_t *>(data);
    check_utf8(d, len);
    return new_str_trusted(d, len);
}

om_obj_t om_obj_new_str_from_cstr(const char *str) { return om_obj_new_str(str, std::strlen(str)); }

om_obj_t om_obj_new_str_via_qstr(const char *data, size_t len) { return om_obj_new_qstr(qstr_from_strn(data, len)); }

// The part of a hash word that describes the bytes rather than the object:
// the hash and, for an extendable buffer, its flag and size.
static size_t shared_part(size_t word) {
    if (word & OM_STR_EXTENDABLE) {
        return word & ~(size_t)(OM_STR_CHARS_KNOWN | OM_STR_ASCII);
    }
    return word & OM_STR_HASH_MASK;
}

size_t om_obj_str_share_word(om_obj_t o) {
    if (om_obj_is_qstr(o)) {
        return 0;
    }
    om_obj_str_t *s = str_obj(o);
    return shared_part(s->hash) | om_obj_str_get_hash(o);
}

om_obj_t om_obj_new_str_sharing(const uint8_t *data, size_t len, size_t share) {
    size_t hash = share & OM_STR_HASH_MASK;
    if (hash == 0) {
        hash = qstr_compute_hash(data, len);
    }
    qstr q = qstr_find_strn_hashed(reinterpret_cast<const char *>(data), len, hash);
    if (q != OM_QSTRnull) {
        return om_obj_new_qstr(q);
    }
    om_obj_str_t *o = om_obj_malloc(om_obj_str_t, &om_type_str);
    o->hash = shared_part(share) | hash;
    o->len = len;
    o->data = data;
    return om_obj_from_ptr(o);
}

om_obj_t om_obj_new_bytes(const uint8_t *data, size_t len) {
    if (len == 0) {
        return om_const_empty_bytes_obj;
    }
    return om_obj_new_str_copy(&om_type_bytes, data, len);
}

om_obj_t om_obj_new_bytes_of_zeros(size_t len) {
    if (len == 0) {
        return om_const_empty_bytes_obj;
    }
    om_obj_t o = om_obj_new_str_copy(&om_type_bytes, nullptr, len);
    om_obj_str_t *s = str_obj(o);
    // The buffer is zeroed by the allocator.
    s->hash = qstr_compute_hash(s->data, len);
    return o;
}

om_obj_t om_obj_new_str_of_type(const om_obj_type_t *type, const uint8_t *data, size_t len) {
    if (type == &om_type_str) {
        return new_str_trusted(data, len);
    }
    if (type == &om_type_bytes) {
        return om_obj_new_bytes(data, len);
    }
    OM_ASSERT(type == &bytearray_type_ref && om_obj_new_bytearray != nullptr);
    return om_obj_new_bytearray(len, data);
}

// Takes the vstr's buffer as the NUL-terminated data of a new object: shrunk
// in place to len + 1 when it is larger, grown when the NUL has no room. A
// fixed buffer belongs to the caller and is copied instead.
static uint8_t *take_vstr_buffer(vstr_t *vstr) {
    size_t len = vstr->len;
    uint8_t *buf;
    if (vstr->fixed_buf) {
        buf = static_cast<uint8_t *>(m_malloc_without_collect(len + 1));
        std::memcpy(buf, vstr->buf, len);
    } else if (vstr->alloc < len + 1) {
        buf = static_cast<uint8_t *>(m_realloc(vstr->buf, len + 1));
    } else {
        buf = reinterpret_cast<uint8_t *>(vstr->buf);
        if (vstr->alloc > len + 1) {
            // Shrinking in place cannot fail in a sound heap; if it does the
            // larger block is kept.
            void *shrunk = m_realloc_maybe(buf, len + 1, false);
            if (shrunk != nullptr) {
                buf = static_cast<uint8_t *>(shrunk);
            }
        }
    }
    buf[len] = 0;
    vstr->buf = nullptr;
    vstr->alloc = 0;
    vstr->len = 0;
    return buf;
}

// om_obj_new_str_type_from_vstr for str or bytes with the hash of the
// vstr's text already known.
static om_obj_t str_from_vstr_hashed(const om_obj_type_t *type, vstr_t *vstr, size_t hash) {
    if (type == &om_type_str) {
        qstr q = qstr_find_strn_hashed(vstr->buf, vstr->len, hash);
        if (q != OM_QSTRnull) {
            vstr_clear(vstr);
            vstr->buf = nullptr;
            vstr->alloc = 0;
            vstr->len = 0;
            return om_obj_new_qstr(q);
        }
    } else if (type == &om_type_bytes && vstr->len == 0) {
        vstr_clear(vstr);
        vstr->buf = nullptr;
        vstr->alloc = 0;
        return om_const_empty_bytes_obj;
    } else if (type != &om_type_bytes) {
        OM_ASSERT(type == &bytearray_type_ref && om_obj_new_bytearray_by_ref != nullptr);
        size_t len = vstr->len;
        uint8_t *buf = take_vstr_buffer(vstr);
        return om_obj_new_bytearray_by_ref(len, buf);
    }
    // Allocate the object first: the buffer is taken only when nothing more
    // can fail, so a MemoryError leaves the vstr intact for its owner.
    om_obj_str_t *o = om_obj_malloc(om_obj_str_t, type);
    o->len = vstr->len;
    o->hash = hash;
    o->data = take_vstr_buffer(vstr);
    return om_obj_from_ptr(o);
}

om_obj_t om_obj_new_str_type_from_vstr(const om_obj_type_t *type, vstr_t *vstr) {
    size_t hash = 0;
    if (type == &om_type_str || type == &om_type_bytes) {
        hash = qstr_compute_hash(reinterpret_cast<const uint8_t *>(vstr->buf), vstr->len);
    }
    return str_from_vstr_hashed(type, vstr, hash);
}

om_obj_t om_obj_new_str_from_vstr(vstr_t *vstr) {
    check_utf8(reinterpret_cast<const uint8_t *>(vstr->buf), vstr->len);
    return om_obj_new_str_type_from_vstr(&om_type_str, vstr);
}

om_obj_t om_obj_new_str_from_utf8_vstr(vstr_t *vstr) { return om_obj_new_str_type_from_vstr(&om_type_str, vstr); }

om_obj_t om_obj_new_bytes_from_vstr(vstr_t *vstr) { return om_obj_new_str_type_from_vstr(&om_type_bytes, vstr); }

// ---- Access -------------------------------------------------------------------------

// TypeError: self cannot stand in for a str (or, when it is a str, for bytes).
[[noreturn]] static void raise_implicit_conversion(om_obj_t self) {
    qstr expected = om_obj_is_str(self) ? OM_QSTR_bytes : OM_QSTR_str;
    om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
                      (qstr)om_obj_get_type_qstr(self), expected);
}

const char *om_obj_str_get_data_no_check(om_obj_t self, size_t *len) {
    if (om_obj_is_qstr(self)) {
        return qstr_data(om_obj_qstr_value(self), len);
    }
    om_obj_str_t *s = str_obj(self);
    *len = s->len;
    return reinterpret_cast<const char *>(s->data);
}

const char *om_obj_str_get_data(om_obj_t self, size_t *len) {
    if (!om_obj_is_str_or_bytes(self)) {
        raise_implicit_conversion(self);
    }
    return om_obj_str_get_data_no_check(self, len);
}

const char *om_obj_str_get_str(om_obj_t self) {
    size_t len;
    // Every qstr text is NUL-terminated, and so is every string object's
    // data unless a longer string on the same buffer has written past it.
    const char *data = om_obj_str_get_data(self, &len);
    if (!om_obj_is_qstr(self) && (str_obj(self)->hash & OM_STR_EXTENDABLE) && data[len] != 0) {
        char *copy = static_cast<char *>(m_malloc_without_collect(len + 1));
        std::memcpy(copy, data, len);
        copy[len] = 0;
        return copy;
    }
    return data;
}

qstr om_obj_str_get_qstr(om_obj_t self) {
    if (om_obj_is_qstr(self)) {
        return om_obj_qstr_value(self);
    }
    // An instance of a subclass of str names what its text names.
    if (om_obj_is_obj(self) && om_obj_is_instance_type(om_obj_get_type(self))) {
        om_obj_t text = om_obj_cast_to_native_base(self, &om_type_str);
        if (text != OM_OBJ_NULL) {
            om_obj_assert_native_inited(self);
            self = text;
            if (om_obj_is_qstr(self)) {
                return om_obj_qstr_value(self);
            }
        }
    }
    if (om_obj_is_str(self)) {
        om_obj_str_t *s = str_obj(self);
        return qstr_from_strn(reinterpret_cast<const char *>(s->data), s->len);
    }
    raise_implicit_conversion(self);
}

om_obj_t om_obj_str_intern_checked(om_obj_t self) { return om_obj_new_qstr(om_obj_str_get_qstr(self)); }

size_t om_obj_str_get_hash(om_obj_t self) {
    if (om_obj_is_qstr(self)) {
        return qstr_hash(om_obj_qstr_value(self));
    }
    om_obj_str_t *s = str_obj(self);
    size_t hash = s->hash & OM_STR_HASH_MASK;
    if (hash != 0) {
        return hash;
    }
    hash = qstr_compute_hash(s->data, s->len);
    // Constant objects may sit in read-only memory: only heap objects
    // remember a hash computed late.
    if (gc_ptr_on_heap(s)) {
        s->hash |= hash;
    }
    return hash;
}

size_t om_obj_str_get_len(om_obj_t self) {
    size_t len;
    om_obj_str_get_data_no_check(self, &len);
    return len;
}

// The hash of a string word when it is already known, else 0.
static size_t known_hash(om_obj_t s) {
    return om_obj_is_qstr(s) ? qstr_hash(om_obj_qstr_value(s)) : str_obj(s)->hash & OM_STR_HASH_MASK;
}

bool om_obj_str_equal(om_obj_t s1, om_obj_t s2) {
    if (om_obj_is_qstr(s1) && om_obj_is_qstr(s2)) {
        return s1 == s2;
    }
    size_t h1 = known_hash(s1), h2 = known_hash(s2);
    if (h1 != 0 && h2 != 0 && h1 != h2) {
        return false;
    }
    size_t l1, l2;
    const char *d1 = om_obj_str_get_data_no_check(s1, &l1);
    const char *d2 = om_obj_str_get_data_no_check(s2, &l2);
    return l1 == l2 && std::memcmp(d1, d2, l1) == 0;
}

// ---- Printing ------------------------------------------------------------------------

static void emit(const om_print_t *print, const char *s, size_t len) { print->print_strn(print->data, s, len); }

// Backslash, the letter, then value as `digits` lowercase hex digits.
static void emit_hex_escape(const om_print_t *print, char letter, uint32_t value, int digits) {
    char buf[10];
    buf[0] = '\\';
    buf[1] = letter;
    for (int i = 0; i < digits; ++i) {
        buf[2 + i] = "0123456789abcdef"[(value >> (4 * (digits - 1 - i))) & 0xf];
    }
    emit(print, buf, (size_t)(2 + digits));
}

// The escapes common to text and bytes: the quote, backslash, newline,
// carriage return and tab. False when c needs none of them.
static bool emit_common_escape(const om_print_t *print, uint32_t c, char quote) {
    char esc;
    if (c == (uint32_t)quote || c == '\\') {
        esc = (char)c;
    } else if (c == '\n') {
        esc = 'n';
    } else if (c == '\r') {
        esc = 'r';
    } else if (c == '\t') {
        esc = 't';
    } else {
        return false;
    }
    char buf[2] = {'\\', esc};
    emit(print, buf, 2);
    return true;
}

// The code point c of a str, taking bytes [p, next) of UTF-8, in repr form.
static void emit_repr_char(const om_print_t *print, uint32_t c, const uint8_t *p, const uint8_t *next, char quote) {
    if (emit_common_escape(print, c, quote)) {
        return;
    }
    if (c >= 0x20 && c <= 0x7e) {
        char ch = (char)c;
        emit(print, &ch, 1);
    } else if (c < 0x20 || (c >= 0x7f && c <= 0xa0) || c == 0xad) {
        emit_hex_escape(print, 'x', c, 2);
    } else if ((c >= 0x2000 && c <= 0x200f) || c == 0x2028 || c == 0x2029 || c == 0xffff) {
        emit_hex_escape(print, 'u', c, 4);
    } else if (c == 0x1ffff) {
        emit_hex_escape(print, 'U', c, 8);
    } else {
        emit(print, reinterpret_cast<const char *>(p), (size_t)(next - p));
    }
}

void om_str_print_quoted(const om_print_t *print, const uint8_t *str_data, size_t str_len, bool is_bytes) {
    const uint8_t *end = str_data + str_len;
    // A double quote only when the text has a single quote and no double quote.
    bool has_single = std::memchr(str_data, '\'', str_len) != nullptr;
    bool has_double = std::memchr(str_data, '"', str_len) != nullptr;
    char quote = has_single && !has_double ? '"' : '\'';
    if (is_bytes) {
        emit(print, "b", 1);
    }
    emit(print, &quote, 1);
    for (const uint8_t *p = str_data; p < end;) {
        if (is_bytes) {
            uint8_t b = *p++;
            if (emit_common_escape(print, b, quote)) {
                continue;
            }
            if (b >= 0x20 && b <= 0x7e) {
                emit(print, reinterpret_cast<const char *>(&b), 1);
            } else {
                emit_hex_escape(print, 'x', b, 2);
            }
        } else {
            const uint8_t *next = utf8_next_char(p);
            if (next > end) {
                next = end;   // a str is valid UTF-8; never trusted past its end
            }
            emit_repr_char(print, utf8_get_char(p), p, next, quote);
            p = next;
        }
    }
    emit(print, &quote, 1);
}

void om_str_print_json(const om_print_t *print, const uint8_t *str_data, size_t str_len) {
    emit(print, "\"", 1);
    const uint8_t *run = str_data;   // start of the bytes not yet emitted
    const uint8_t *end = str_data + str_len;
    for (const uint8_t *p = str_data; p < end; ++p) {
        uint8_t b = *p;
        if (b >= 0x20 && b != '"' && b != '\\') {
            continue;
        }
        emit(print, reinterpret_cast<const char *>(run), (size_t)(p - run));
        run = p + 1;
        if (!emit_common_escape(print, b, '"')) {
            emit_hex_escape(print, 'u', b, 4);
        }
    }
    emit(print, reinterpret_cast<const char *>(run), (size_t)(end - run));
    emit(print, "\"", 1);
}

// ---- The buffer slot ---------------------------------------------------------------------

om_int_t om_obj_str_get_buffer(om_obj_t self, om_buffer_info_t *bufinfo, om_uint_t flags) {
    if (flags & OM_BUFFER_WRITE) {
        return 1;
    }
    size_t len;
    const char *data = om_obj_str_get_data_no_check(self, &len);
    bufinfo->buf = const_cast<char *>(data);
    bufinfo->len = len;
    bufinfo->typecode = 'B';
    return 0;
}

// ---- Binary operators ------------------------------------------------------------------------

// The first occurrence of needle in hay, or null.
static const char *find_subbytes(const char *hay, size_t hay_len, const char *needle, size_t needle_len) {
    if (needle_len == 0) {
        return hay;
    }
    if (needle_len > hay_len) {
        return nullptr;
    }
    const char *last = hay + (hay_len - needle_len);
    for (const char *p = hay; p <= last; ++p) {
        p = static_cast<const char *>(std::memchr(p, needle[0], (size_t)(last - p) + 1));
        if (p == nullptr) {
            return nullptr;
        }
        if (std::memcmp(p, needle, needle_len) == 0) {
            return p;
        }
    }
    return nullptr;
}

static bool is_integer(om_obj_t o) {
    const om_obj_type_t *type = om_obj_get_type(o);
    return om_obj_is_small_int(o) || type == &om_type_int || type == &om_type_bool;
}

static om_obj_t empty_of_type(const om_obj_type_t *type) {
    return type == &om_type_str ? om_obj_new_qstr(OM_QSTR_) : om_const_empty_bytes_obj;
}

// lhs * n for an integer n (also n * lhs): empty below 1; the byte count is
// checked for overflow.
static om_obj_t str_multiply(const om_obj_type_t *type, om_obj_t lhs, om_obj_t rhs) {
    om_int_t n = om_obj_get_int(rhs);
    if (n < 1) {
        return empty_of_type(type);
    }
    if (n == 1) {
        return lhs;
    }
    size_t len;
    const char *data = om_obj_str_get_data_no_check(lhs, &len);
    size_t total = om_seq_multiply_len(len, (size_t)n);
    vstr_t vstr;
    vstr_init_len(&vstr, total);
    om_seq_multiply(data, 1, len, (size_t)n, vstr.buf);
    return om_obj_new_str_type_from_vstr(type, &vstr);
}

// ---- Concatenation ---------------------------------------------------------------------
//
// Results of at most 255 bytes (which may be existing qstrs) are built
// exactly. Longer results go into an extendable buffer (see OM_STR_EXTENDABLE
// in py/objstr.h): its last word holds the used length, and a later
// concatenation whose left operand ends at the used end writes the right
// operand after it instead of copying both. A buffer never changes size, so
// every string on it knows where the used length is; when the room runs out
// the text moves to a new buffer half as large again as needed, which makes
// `s += piece` in a loop linear overall.

static constexpr size_t kExactConcatMax = 255;
static constexpr size_t kUsedWord = sizeof(uint32_t);

static size_t buffer_used(const uint8_t *buf, size_t size) {
    uint32_t used;
    std::memcpy(&used, buf + size - kUsedWord, kUsedWord);
    return used;
}

static void buffer_set_used(uint8_t *buf, size_t size, size_t used) {
    uint32_t u = (uint32_t)used;
    std::memcpy(buf + size - kUsedWord, &u, kUsedWord);
}

// OM_STR_CHARS_KNOWN | OM_STR_ASCII when o is known to be ASCII,
// OM_STR_CHARS_KNOWN when known not to be, 0 when not known. With scan the
// bytes are looked at when the object does not know (a qstr never does).
static size_t ascii_bits(om_obj_t o, const char *data, size_t len, bool scan) {
    size_t known = om_obj_is_qstr(o) ? 0 : str_obj(o)->hash & (OM_STR_CHARS_KNOWN | OM_STR_ASCII);
    if (known != 0 || !(scan || om_obj_is_qstr(o))) {
        return known;
    }
    for (size_t i = 0; i < len; ++i) {
        if ((uint8_t)data[i] >= 0x80) {
            return OM_STR_CHARS_KNOWN;
        }
    }
    return OM_STR_CHARS_KNOWN | OM_STR_ASCII;
}

static om_obj_t str_concat(const om_obj_type_t *type, om_obj_t lhs, const char *d1, size_t l1, om_obj_t rhs,
                           const char *d2, size_t l2) {
    size_t total = l1 + l2;
    if (total < l1 || total > OM_STR_COUNT_MAX) {
        m_malloc_fail(SIZE_MAX);
    }
    size_t chars = 0;   // the result's ASCII flags
    if (type == &om_type_str) {
        // The right operand is copied anyway, so looking at it costs no more;
        // the left one may be long and is only asked.
        size_t a = ascii_bits(lhs, d1, l1, false), b = ascii_bits(rhs, d2, l2, true);
        if ((a & b & OM_STR_ASCII) != 0) {
            chars = OM_STR_CHARS_KNOWN | OM_STR_ASCII;
        } else if ((a & OM_STR_CHARS_KNOWN && !(a & OM_STR_ASCII)) || (b & OM_STR_CHARS_KNOWN && !(b & OM_STR_ASCII))) {
            chars = OM_STR_CHARS_KNOWN;
        }
    }
    if (total <= kExactConcatMax) {
        vstr_t vstr;
        vstr_init_len(&vstr, total);
        std::memcpy(vstr.buf, d1, l1);
        std::memcpy(vstr.buf + l1, d2, l2);
        // The left operand's known hash carries over, so only the right
        // operand's bytes are hashed.
        size_t h1 = om_obj_is_qstr(lhs) ? qstr_hash(om_obj_qstr_value(lhs)) : (str_obj(lhs)->hash & OM_STR_HASH_MASK);
        size_t hash = qstr_compute_hash_concat(h1, reinterpret_cast<const uint8_t *>(d1), l1,
                                               reinterpret_cast<const uint8_t *>(d2), l2);
        om_obj_t r = str_from_vstr_hashed(type, &vstr, hash);
        if (chars != 0 && om_obj_is_obj(r)) {
            str_obj(r)->hash |= chars;
            if (chars & OM_STR_ASCII) {
                str_obj(r)->hash |= total << OM_STR_COUNT_SHIFT;
            }
        }
        return r;
    }
    // The object first: nothing is written to a buffer until nothing can fail.
    om_obj_str_t *o = om_obj_malloc(om_obj_str_t, type);
    uint8_t *buf = nullptr;
    size_t size = 0;
    bool appending = false;
    if (om_obj_is_obj(lhs) && (str_obj(lhs)->hash & OM_STR_EXTENDABLE)) {
        uint8_t *b = const_cast<uint8_t *>(str_obj(lhs)->data);
        size_t s = (str_obj(lhs)->hash >> OM_STR_COUNT_SHIFT) * 16;
        if (buffer_used(b, s) == l1) {
            appending = true;
            if (total + 1 + kUsedWord <= s) {
                buf = b;
                size = s;
            }
        }
    }
    if (buf == nullptr) {
        size_t exact = (total + 1 + kUsedWord + 15) & ~(size_t)15;
        size_t roomy = appending ? ((total + total / 2 + 1 + kUsedWord + 15) & ~(size_t)15) : exact;
        if (roomy / 16 > OM_STR_COUNT_MAX || roomy < exact) {
            roomy = exact;
        }
        buf = static_cast<uint8_t *>(m_malloc_maybe_without_collect(roomy));
        size = roomy;
        if (buf == nullptr && roomy != exact) {
            buf = static_cast<uint8_t *>(m_malloc_without_collect(exact));
            size = exact;
        } else if (buf == nullptr) {
            m_malloc_fail(roomy);
        }
        std::memcpy(buf, d1, l1);
    }
    // d2 cannot lie past l1 in this buffer: every string on it ends at or
    // before the used end.
    std::memcpy(buf + l1, d2, l2);
    buf[total] = 0;
    buffer_set_used(buf, size, total);
    o->len = total;
    o->data = buf;
    o->hash = OM_STR_EXTENDABLE | ((size / 16) << OM_STR_COUNT_SHIFT) | chars;
    return om_obj_from_ptr(o);
}

// fmt % args: the result has the format's type (a str result is checked to
// be UTF-8, since "%c" of an integer prints a single byte).
static om_obj_t str_modulo(const om_obj_type_t *type, om_obj_t fmt, om_obj_t args) {
    size_t len;
    const char *data = om_obj_str_get_data_no_check(fmt, &len);
    vstr_t vstr;
    vstr_init(&vstr, len + 16);
    om_obj_str_modulo_format(&vstr, data, len, args, type == &om_type_bytes);
    if (type == &om_type_str) {
        return om_obj_new_str_from_vstr(&vstr);
    }
    return om_obj_new_bytes_from_vstr(&vstr);
}

// Shared by str and bytes; lhs is an instance of either. The other operand
// must be of the same type, except that bytes take any buffer and that any
// string is multiplied by an integer. `x in s` arrives as CONTAINS with s as
// lhs. Unsupported combinations give null; `non-str in str` raises the
// implicit-conversion TypeError.
om_obj_t om_obj_str_binary_op(om_binary_op_t op, om_obj_t lhs, om_obj_t rhs) {
    const om_obj_type_t *lhs_type = om_obj_get_type(lhs);
    if (op == OM_BINARY_OP_INPLACE_ADD || op == OM_BINARY_OP_INPLACE_MULTIPLY) {
        op = (om_binary_op_t)(op + (OM_BINARY_OP_ADD - OM_BINARY_OP_INPLACE_ADD));
    }
    if (op == OM_BINARY_OP_MODULO) {
        return str_modulo(lhs_type, lhs, rhs);
    }
    if ((op == OM_BINARY_OP_MULTIPLY || op == OM_BINARY_OP_REVERSE_MULTIPLY) && is_integer(rhs)) {
        return str_multiply(lhs_type, lhs, rhs);
    }

    size_t lhs_len;
    const char *lhs_data = om_obj_str_get_data_no_check(lhs, &lhs_len);
    const om_obj_type_t *rhs_type = om_obj_get_type(rhs);
    size_t rhs_len;
    const char *rhs_data;
    if (rhs_type == lhs_type) {
        rhs_data = om_obj_str_get_data_no_check(rhs, &rhs_len);
    } else if (lhs_type == &om_type_bytes) {
        if (om_obj_is_str(rhs) && (op == OM_BINARY_OP_EQUAL || op == OM_BINARY_OP_NOT_EQUAL)) {
            // Text never equals bytes, even though a str offers its bytes.
            return om_obj_new_bool(op == OM_BINARY_OP_NOT_EQUAL);
        }
        om_buffer_info_t bufinfo;
        if (!om_get_buffer(rhs, &bufinfo, OM_BUFFER_READ)) {
            return OM_OBJ_NULL;
        }
        rhs_data = static_cast<const char *>(bufinfo.buf);
        rhs_len = bufinfo.len;
    } else {
        if (op == OM_BINARY_OP_CONTAINS) {
            raise_implicit_conversion(rhs);
        }
        return OM_OBJ_NULL;
    }

    switch (op) {
        case OM_BINARY_OP_ADD:
            if (lhs_len == 0 && rhs_type == lhs_type) {
                return rhs;
            }
            if (rhs_len == 0) {
                return lhs;
            }
            return str_concat(lhs_type, lhs, lhs_data, lhs_len, rhs, rhs_data, rhs_len);
        case OM_BINARY_OP_EQUAL:
        case OM_BINARY_OP_NOT_EQUAL: {
            bool eq = rhs_type == lhs_type ? om_obj_str_equal(lhs, rhs)
                                           : lhs_len == rhs_len && std::memcmp(lhs_data, rhs_data, lhs_len) == 0;
            return om_obj_new_bool(eq == (op == OM_BINARY_OP_EQUAL));
        }
        case OM_BINARY_OP_LESS:
        case OM_BINARY_OP_LESS_EQUAL:
        case OM_BINARY_OP_MORE:
        case OM_BINARY_OP_MORE_EQUAL:
            return om_obj_new_bool(om_seq_cmp_bytes(op, reinterpret_cast<const uint8_t *>(lhs_data), lhs_len,
                                                    reinterpret_cast<const uint8_t *>(rhs_data), rhs_len));
        case OM_BINARY_OP_CONTAINS:
            return om_obj_new_bool(find_subbytes(lhs_data, lhs_len, rhs_data, rhs_len) != nullptr);
        default:
            return OM_OBJ_NULL;
    }
}

// ---- bytes --------------------------------------------------------------------------------------

static void bytes_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    om_obj_str_t *s = str_obj(self);
    if (kind == PRINT_RAW) {
        emit(print, reinterpret_cast<const char *>(s->data), s->len);
    } else if (kind == PRINT_JSON) {
        om_str_print_json(print, s->data, s->len);
    } else {
        om_str_print_quoted(print, s->data, s->len, true);
    }
}

// bytes(str, encoding[, errors]) shares the text's bytes: the str is immutable.
om_obj_t om_obj_str_to_bytes_sharing(om_obj_t s) {
    if (om_obj_is_qstr(s)) {
        qstr q = om_obj_qstr_value(s);
        if (q == OM_QSTR_) {
            return om_const_empty_bytes_obj;
        }
        size_t len;
        const char *data = qstr_data(q, &len);
        om_obj_str_t *o = om_obj_malloc(om_obj_str_t, &om_type_bytes);
        o->hash = qstr_hash(q);
        o->len = len;
        o->data = reinterpret_cast<const uint8_t *>(data);
        return om_obj_from_ptr(o);
    }
    om_obj_str_t *src = str_obj(s);
    om_obj_str_t *o = om_obj_malloc(om_obj_str_t, &om_type_bytes);
    o->hash = om_obj_str_share_word(s);
    o->len = src->len;
    o->data = src->data;
    return om_obj_from_ptr(o);
}

// bytes(iterable): every item an integer 0..255.
static om_obj_t bytes_from_iterable(om_obj_t iterable) {
    vstr_t vstr;
    vstr_init(&vstr, 16);
    om_obj_iter_buf_t iter_buf;
    om_obj_t iter = om_getiter(iterable, &iter_buf);
    om_obj_t item;
    while ((item = om_iternext(iter)) != OM_OBJ_STOP_ITERATION) {
        om_int_t v = om_obj_get_int(item);
        if (v < 0 || v > 255) {
            om_raise_ValueError(OM_ERROR_TEXT("bytes value out of range"));
        }
        vstr_add_byte(&vstr, (uint8_t)v);
    }
    return om_obj_new_bytes_from_vstr(&vstr);
}

static om_obj_t bytes_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args) {
    (void)type;
    om_arg_check_num(n_args, n_kw, 0, 3, false);
    if (n_args == 0) {
        return om_const_empty_bytes_obj;
    }
    om_obj_t arg = args[0];
    if (om_obj_is_str(arg)) {
        if (n_args < 2) {
            om_raise_TypeError(OM_ERROR_TEXT("string argument without an encoding"));
        }
        return om_obj_str_to_bytes_sharing(arg);
    }
    if (n_args > 1) {
        om_raise_TypeError(OM_ERROR_TEXT("encoding without a string argument"));
    }
    if (is_integer(arg)) {
        om_int_t n = om_obj_get_int(arg);
        if (n < 0) {
            om_raise_type(&om_type_ValueError);
        }
        return om_obj_new_bytes_of_zeros((size_t)n);
    }
    om_obj_t dest[2];
    om_load_method_maybe(arg, OM_QSTR___bytes__, dest);
    if (dest[0] != OM_OBJ_NULL) {
        om_obj_t r = om_call_method_n_kw(0, 0, dest);
        if (om_obj_get_type(r) != &om_type_bytes) {
            om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("__bytes__ returned non-bytes (type %q)"),
                              (qstr)om_obj_get_type_qstr(r));
        }
        return r;
    }
    om_buffer_info_t bufinfo;
    if (om_get_buffer(arg, &bufinfo, OM_BUFFER_READ)) {
        // Any buffer but str's is copied: bytearrays, memoryviews and arrays
        // may change later.
        return om_obj_new_bytes(static_cast<const uint8_t *>(bufinfo.buf), bufinfo.len);
    }
    return bytes_from_iterable(arg);
}

static om_obj_t bytes_subscr(om_obj_t self, om_obj_t index, om_obj_t value) {
    if (value != OM_OBJ_SENTINEL) {
        return OM_OBJ_NULL;   // immutable
    }
    om_obj_str_t *s = str_obj(self);
    if (om_obj_is_obj(index) && om_obj_get_type(index) == &om_type_slice) {
        om_bound_slice_t bs;
        if (!om_seq_get_fast_slice_indexes(s->len, index, &bs)) {
            om_raise_NotImplementedError(OM_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        return om_obj_new_bytes(s->data + bs.start, (size_t)(bs.stop - bs.start));
    }
    size_t i = om_get_index(&om_type_bytes, s->len, index, false);
    return om_obj_new_small_int(s->data[i]);
}

// Iterates the bytes as integers; the object is immutable, so its length
// is read once.
struct bytes_it_t {
    om_obj_polymorph_iter_t base;
    om_obj_t bytes;
    size_t cur;
};
static_assert(sizeof(bytes_it_t) <= sizeof(om_obj_iter_buf_t));

static om_obj_t bytes_it_iternext(om_obj_t self) {
    bytes_it_t *it = om_obj_to_ptr<bytes_it_t>(self);
    om_obj_str_t *s = str_obj(it->bytes);
    if (it->cur >= s->len) {
        return OM_OBJ_STOP_ITERATION;
    }
    return om_obj_new_small_int(s->data[it->cur++]);
}

static om_obj_t bytes_getiter(om_obj_t self, om_obj_iter_buf_t *iter_buf) {
    bytes_it_t *it = iter_buf != nullptr ? reinterpret_cast<bytes_it_t *>(iter_buf)
                                         : static_cast<bytes_it_t *>(m_malloc(sizeof(bytes_it_t)));
    it->base.base.type = &om_type_polymorph_iter;
    it->base.iternext = bytes_it_iternext;
    it->bytes = self;
    it->cur = 0;
    return om_obj_from_ptr(it);
}

OM_DEFINE_CONST_OBJ_TYPE(om_type_bytes, OM_QSTR_bytes, OM_TYPE_FLAG_NONE, OM_SLOT(make_new, bytes_make_new),
                         OM_SLOT(print, bytes_print), OM_SLOT(binary_op, om_obj_str_binary_op),
                         OM_SLOT(subscr, bytes_subscr), OM_SLOT_GETITER(bytes_getiter),
                         OM_SLOT(buffer, om_obj_str_get_buffer), OM_SLOT(locals_dict, &om_bytes_locals_dict));
