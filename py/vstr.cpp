// Growable byte buffers (see py/misc.h).
//
// Invariant: len <= alloc, and buf holds alloc bytes (a heap block of the
// collected heap, scanned, or the caller's fixed buffer). Growth goes through
// vstr_ensure_extra, which checks every size sum for wrap-around, so a size
// that cannot be represented raises MemoryError instead of allocating a
// short buffer.
#include <cstdarg>
#include <cstring>

#include "py/misc.h"
#include "py/objexcept.h"
#include "py/omprint.h"
#include "py/runtime.h"

[[noreturn]] static void vstr_size_overflow(void) { om_raise_type(&om_type_MemoryError); }

// A fixed buffer cannot grow: RuntimeError without a message.
[[noreturn]] static void vstr_fixed_overflow(void) { om_raise_type(&om_type_RuntimeError); }

static void vstr_realloc(vstr_t *vstr, size_t new_alloc) {
    if (vstr->fixed_buf) {
        vstr_fixed_overflow();
    }
    vstr->buf = static_cast<char *>(m_realloc(vstr->buf, new_alloc));
    vstr->alloc = new_alloc;
}

void vstr_init(vstr_t *vstr, size_t alloc) {
    if (alloc < 1) {
        alloc = 1;
    }
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = static_cast<char *>(m_malloc(alloc));
    vstr->fixed_buf = false;
}

void vstr_init_len(vstr_t *vstr, size_t len) {
    if (len == SIZE_MAX) {
        vstr_size_overflow();
    }
    vstr_init(vstr, len + 1);
    vstr->len = len;
}

void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf) {
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = buf;
    vstr->fixed_buf = true;
}

static void vstr_print_strn(void *data, const char *str, size_t len) {
    vstr_add_strn(static_cast<vstr_t *>(data), str, len);
}

void vstr_init_print(vstr_t *vstr, size_t alloc, om_print_t *print) {
    vstr_init(vstr, alloc);
    print->data = vstr;
    print->print_strn = vstr_print_strn;
}

void vstr_clear(vstr_t *vstr) {
    if (!vstr->fixed_buf) {
        m_free(vstr->buf);
    }
    vstr->buf = nullptr;
}

vstr_t *vstr_new(size_t alloc) {
    vstr_t *vstr = static_cast<vstr_t *>(m_malloc(sizeof(vstr_t)));
    vstr_init(vstr, alloc);
    return vstr;
}

void vstr_free(vstr_t *vstr) {
    if (vstr != nullptr) {
        vstr_clear(vstr);
        m_free(vstr);
    }
}

void vstr_ensure_extra(vstr_t *vstr, size_t size) {
    size_t need;
    if (__builtin_add_overflow(vstr->len, size, &need)) {
        vstr_size_overflow();
    }
    if (need <= vstr->alloc) {
        return;
    }
    // ((need + 16) rounded down to a multiple of 8) + 8: some slack so that
    // appending byte by byte does not reallocate every time.
    size_t new_alloc;
    if (__builtin_add_overflow(need, (size_t)16, &new_alloc)) {
        vstr_size_overflow();
    }
    new_alloc &= ~(size_t)7;
    if (__builtin_add_overflow(new_alloc, (size_t)8, &new_alloc)) {
        vstr_size_overflow();
    }
    vstr_realloc(vstr, new_alloc);
}

void vstr_extend(vstr_t *vstr, size_t size) {
    size_t new_alloc;
    if (__builtin_add_overflow(vstr->alloc, size, &new_alloc)) {
        vstr_size_overflow();
    }
    vstr_realloc(vstr, new_alloc);
}

char *vstr_add_len(vstr_t *vstr, size_t len) {
    vstr_ensure_extra(vstr, len);
    char *place = vstr->buf + vstr->len;
    vstr->len += len;
    return place;
}

char *vstr_null_terminated_str(vstr_t *vstr) {
    if (vstr->len == vstr->alloc) {
        vstr_extend(vstr, 1);
    }
    vstr->buf[vstr->len] = '\0';
    return vstr->buf;
}

void vstr_add_byte(vstr_t *vstr, uint8_t v) { *vstr_add_len(vstr, 1) = (char)v; }

// The UTF-8 form of chr in out (room for 4); returns its length.
static size_t utf8_encode(uint32_t chr, char *out) {
    OM_ASSERT(chr <= 0x10ffff);
    if (chr < 0x80) {
        out[0] = (char)chr;
        return 1;
    }
    if (chr < 0x800) {
        out[0] = (char)(0xc0 | (chr >> 6));
        out[1] = (char)(0x80 | (chr & 0x3f));
        return 2;
    }
    if (chr < 0x10000) {
        out[0] = (char)(0xe0 | (chr >> 12));
        out[1] = (char)(0x80 | ((chr >> 6) & 0x3f));
        out[2] = (char)(0x80 | (chr & 0x3f));
        return 3;
    }
    out[0] = (char)(0xf0 | (chr >> 18));
    out[1] = (char)(0x80 | ((chr >> 12) & 0x3f));
    out[2] = (char)(0x80 | ((chr >> 6) & 0x3f));
    out[3] = (char)(0x80 | (chr & 0x3f));
    return 4;
}

void vstr_add_char(vstr_t *vstr, uint32_t chr) {
    char enc[4];
    size_t n = utf8_encode(chr, enc);
    std::memcpy(vstr_add_len(vstr, n), enc, n);
}

void vstr_add_str(vstr_t *vstr, const char *str) { vstr_add_strn(vstr, str, std::strlen(str)); }

void vstr_add_strn(vstr_t *vstr, const char *str, size_t len) {
    if (len == 0) {
        return;
    }
    std::memcpy(vstr_add_len(vstr, len), str, len);
}

// Opens len bytes at byte_pos (clamped to the end) and returns their place.
static char *vstr_ins_blank_bytes(vstr_t *vstr, size_t byte_pos, size_t len) {
    if (byte_pos > vstr->len) {
        byte_pos = vstr->len;
    }
    vstr_ensure_extra(vstr, len);
    std::memmove(vstr->buf + byte_pos + len, vstr->buf + byte_pos, vstr->len - byte_pos);
    vstr->len += len;
    return vstr->buf + byte_pos;
}

void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, uint8_t b) { *vstr_ins_blank_bytes(vstr, byte_pos, 1) = (char)b; }

// The whole UTF-8 form of chr is inserted, so a code point of 128 or more
// cannot leave a broken sequence behind.
void vstr_ins_char(vstr_t *vstr, size_t char_pos, uint32_t chr) {
    char enc[4];
    size_t n = utf8_encode(chr, enc);
    std::memcpy(vstr_ins_blank_bytes(vstr, char_pos, n), enc, n);
}

void vstr_cut_head_bytes(vstr_t *vstr, size_t bytes_to_cut) {
    if (bytes_to_cut >= vstr->len) {
        vstr->len = 0;
        return;
    }
    std::memmove(vstr->buf, vstr->buf + bytes_to_cut, vstr->len - bytes_to_cut);
    vstr->len -= bytes_to_cut;
}

void vstr_cut_tail_bytes(vstr_t *vstr, size_t bytes_to_cut) {
    vstr->len = bytes_to_cut >= vstr->len ? 0 : vstr->len - bytes_to_cut;
}

void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut) {
    if (byte_pos >= vstr->len) {
        return;
    }
    if (bytes_to_cut >= vstr->len - byte_pos) {
        vstr->len = byte_pos;
        return;
    }
    std::memmove(vstr->buf + byte_pos, vstr->buf + byte_pos + bytes_to_cut, vstr->len - byte_pos - bytes_to_cut);
    vstr->len -= bytes_to_cut;
}

void vstr_printf(vstr_t *vstr, const char *fmt, ...) {
    om_print_t print = {vstr, vstr_print_strn};
    va_list ap;
    va_start(ap, fmt);
    om_vprintf(&print, fmt, ap);
    va_end(ap);
}
