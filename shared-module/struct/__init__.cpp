// The struct module's format walker and its packing and unpacking cores,
// over the binary value codec (py/binary.h), which reads and writes one
// value of a code at a place.
//
// Every operation first walks the whole format to compute the record's size;
// that walk rejects every bad code, so nothing is read or written for a bad
// format, and the size is checked against the area before the first value.
#include "shared-bindings/struct/__init__.h"

#include <cstring>

#include "py/binary.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Counts and sizes stay below this, so no sum of them overflows.
static const size_t STRUCT_SIZE_LIMIT = 0x7fffffff;

struct format_reader_t {
    const char *p;
    const char *end;
    char mode;   // '@', '<', '>' or '='
};

static void format_start(format_reader_t *r, const char *fmt, size_t len) {
    r->p = fmt;
    r->end = fmt + len;
    r->mode = '@';
    if (len > 0) {
        char c = fmt[0];
        if (c == '<' || c == '=' || c == '>' || c == '@') {
            r->mode = c;
            r->p++;
        } else if (c == '!') {
            r->mode = '>';
            r->p++;
        }
    }
}

[[noreturn]] static void raise_bad_code(void) { om_raise_ValueError(OM_ERROR_TEXT("bad typecode")); }

[[noreturn]] static void raise_too_large(void) { om_raise_OverflowError(OM_ERROR_TEXT("format too large")); }

static bool is_codec_code(char c) {
    return std::strchr("xbBhHeiIlLfqQd", c) != nullptr && c != '\0';
}

// The next item: false at the end of the format. *has_count tells whether a
// count was written (the default is 1).
static bool format_next(format_reader_t *r, char *code, size_t *count) {
    if (r->p >= r->end) {
        return false;
    }
    size_t n = 1;
    if (*r->p >= '0' && *r->p <= '9') {
        n = 0;
        while (r->p < r->end && *r->p >= '0' && *r->p <= '9') {
            n = n * 10 + (size_t)(*r->p - '0');
            if (n > STRUCT_SIZE_LIMIT) {
                raise_too_large();
            }
            r->p++;
        }
        if (r->p >= r->end) {
            raise_bad_code();   // a count with no code after it
        }
    }
    char c = *r->p++;
    // Under "=" the codec takes no item.
    if (r->mode == '=' || (c != 's' && !is_codec_code(c))) {
        raise_bad_code();
    }
    *code = c;
    *count = n;
    return true;
}

// The size of one value of code (not "s") and its alignment in the mode.
static size_t code_size(char mode, char code, size_t *align) { return om_binary_get_size(mode, code, align); }

static size_t align_up(size_t off, size_t align) { return (off + align - 1) / align * align; }

size_t common_hal_struct_calcsize(const char *fmt, size_t len) {
    format_reader_t r;
    format_start(&r, fmt, len);
    size_t size = 0;
    char code;
    size_t count;
    while (format_next(&r, &code, &count)) {
        if (code == 's') {
            size += count;
        } else {
            size_t align;
            size_t item = code_size(r.mode, code, &align);
            for (size_t i = 0; i < count; ++i) {
                size = align_up(size, align) + item;
                if (size > STRUCT_SIZE_LIMIT) {
                    raise_too_large();
                }
            }
        }
        if (size > STRUCT_SIZE_LIMIT) {
            raise_too_large();
        }
    }
    return size;
}

[[noreturn]] static void raise_buffer_too_small(void) { om_raise_RuntimeError(OM_ERROR_TEXT("buffer too small")); }

void common_hal_struct_pack_into(const char *fmt, size_t len, uint8_t *p, const uint8_t *end, size_t n_values,
                                 const om_obj_t *values) {
    size_t total = common_hal_struct_calcsize(fmt, len);
    if (total > (size_t)(end - p)) {
        raise_buffer_too_small();
    }
    format_reader_t r;
    format_start(&r, fmt, len);
    uint8_t *ptr = p;
    size_t i = 0;
    char code;
    size_t count;
    while (format_next(&r, &code, &count)) {
        if (code == 's') {
            if (i < n_values) {
                om_buffer_info_t info;
                om_get_buffer(values[i], &info, OM_BUFFER_READ | OM_BUFFER_RAISE_IF_UNSUPPORTED);
                size_t n = info.len < count ? info.len : count;
                std::memcpy(ptr, info.buf, n);
                std::memset(ptr + n, 0, count - n);
            }
            ptr += count;
            ++i;
            continue;
        }
        for (size_t k = 0; k < count; ++k) {
            if (code == 'x') {
                om_binary_set_val(r.mode, 'x', om_obj_new_small_int(0), p, &ptr);
                continue;
            }
            if (i < n_values) {
                om_binary_set_val(r.mode, code, values[i], p, &ptr);
            } else {
                // No value left: the place keeps its contents; the count
                // is reported after the walk.
                size_t align;
                size_t item = code_size(r.mode, code, &align);
                ptr = p + align_up((size_t)(ptr - p), align) + item;
            }
            ++i;
        }
    }
    om_arg_validate_length(n_values, i, OM_QSTR_values);
}

om_obj_t common_hal_struct_unpack(const char *fmt, size_t len, uint8_t *p, const uint8_t *end, bool exact) {
    format_reader_t r;
    format_start(&r, fmt, len);
    size_t n_items = 0;
    char code;
    size_t count;
    while (format_next(&r, &code, &count)) {
        n_items += code == 's' ? 1 : code == 'x' ? 0 : count;
        if (n_items > STRUCT_SIZE_LIMIT) {
            raise_too_large();
        }
    }
    size_t total = common_hal_struct_calcsize(fmt, len);
    size_t avail = (size_t)(end - p);
    if (exact && avail != total) {
        om_raise_RuntimeError(OM_ERROR_TEXT("buffer size must match format"));
    }
    if (avail < total) {
        raise_buffer_too_small();
    }
    om_obj_t tuple = om_obj_new_tuple(n_items, nullptr);
    om_obj_t *items;
    size_t n;
    om_obj_tuple_get(tuple, &n, &items);
    format_start(&r, fmt, len);
    uint8_t *ptr = p;
    size_t i = 0;
    while (format_next(&r, &code, &count)) {
        if (code == 's') {
            items[i++] = om_obj_new_bytes(ptr, count);
            ptr += count;
            continue;
        }
        if (code == 'x') {
            ptr += count;   // pad bytes: alignment 1, skipped
            continue;
        }
        for (size_t k = 0; k < count; ++k) {
            items[i++] = om_binary_get_val(r.mode, code, p, &ptr);
        }
    }
    return tuple;
}
