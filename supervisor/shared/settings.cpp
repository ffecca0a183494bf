// The settings file reader: one pass over "/settings.toml" per request,
// byte by byte through a small read buffer, straight on the internal drive's
// FAT volume. Nothing is kept between requests, so an edit of the file from
// the host shows at the next read.
#include "supervisor/shared/settings.h"

#include <cstring>

#include "extmod/vfs_fat.h"
#include "lib/fat/ff.h"
#include "py/formatfloat.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/omprint.h"
#include "py/runtime.h"
#include "supervisor/shared/filesystem.h"

namespace {

constexpr int END = -1;   // end of file (or a read error, which ends the scan the same way)

// The open file and its read buffer. Embeds the jump-callback node first so
// that a MemoryError raised while a growable buffer grows closes the file.
struct reader_t {
    nlr_jump_callback_node_t node;
    FIL fil;
    unsigned pos;
    unsigned len;
    bool done;
    uint8_t buf[64];
};

int next_byte(reader_t *r) {
    if (r->pos == r->len) {
        unsigned got = 0;
        if (r->done || f_read(&r->fil, r->buf, sizeof(r->buf), &got) != FR_OK || got == 0) {
            r->done = true;
            return END;
        }
        r->pos = 0;
        r->len = got;
    }
    return r->buf[r->pos++];
}

void close_reader(nlr_jump_callback_node_t *node) {
    (void)f_close(&reinterpret_cast<reader_t *>(node)->fil);   // read-only: closing writes nothing
}

// Where a value goes. total counts every byte of the value, stored or not;
// a fixed buffer stores while there is room for the bytes and a NUL.
struct sink_t {
    vstr_t *vstr;
    size_t start;   // vstr->len before the value
    size_t total;
};

void put(sink_t *s, uint8_t b) {
    vstr_t *v = s->vstr;
    if (!v->fixed_buf) {
        vstr_add_byte(v, b);
    } else if (v->len + 1 < v->alloc) {
        v->buf[v->len++] = (char)b;
    }
    s->total++;
}

void put_utf8(sink_t *s, uint32_t cp) {
    if (cp < 0x80) {
        put(s, (uint8_t)cp);
        return;
    }
    int extra = cp < 0x800 ? 1 : cp < 0x10000 ? 2 : 3;
    static const uint8_t lead[] = {0, 0xC0, 0xE0, 0xF0};
    put(s, (uint8_t)(lead[extra] | (cp >> (6 * extra))));
    for (int i = extra - 1; i >= 0; --i) {
        put(s, (uint8_t)(0x80 | ((cp >> (6 * i)) & 0x3F)));
    }
}

inline bool is_blank(int c) { return c == ' ' || c == '\t'; }

int hex_value(int c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c |= 0x20;
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// After a backslash in a quoted value.
settings_err_t read_escape(reader_t *r, sink_t *s) {
    int c = next_byte(r);
    static const char simple[] = "b\bf\fn\nr\rt\tv\v";
    for (size_t i = 0; i + 1 < sizeof(simple); i += 2) {
        if (c == simple[i]) {
            put(s, (uint8_t)simple[i + 1]);
            return SETTINGS_OK;
        }
    }
    if (c == END || c == '\n') {
        return SETTINGS_ERR_BAD_VALUE;
    }
    if (c != 'u' && c != 'U') {
        put(s, (uint8_t)c);   // any other character stands for itself
        return SETTINGS_OK;
    }
    uint32_t cp = 0;
    for (int n = c == 'u' ? 4 : 8; n > 0; --n) {
        int digit = hex_value(next_byte(r));
        if (digit < 0) {
            return SETTINGS_ERR_BAD_VALUE;
        }
        cp = cp << 4 | (uint32_t)digit;
    }
    // Surrogate halves are no characters: as UTF-8 they would make text
    // that no str may hold.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return SETTINGS_ERR_UNICODE;
    }
    put_utf8(s, cp);
    return SETTINGS_OK;
}

// After the opening quote: up to the closing quote, then only blanks, a
// comment or the line end.
settings_err_t read_quoted(reader_t *r, sink_t *s) {
    for (;;) {
        int c = next_byte(r);
        if (c == END || c == '\n') {
            return SETTINGS_ERR_BAD_VALUE;
        }
        if (c == '"') {
            break;
        }
        if (c == '\\') {
            settings_err_t err = read_escape(r, s);
            if (err != SETTINGS_OK) {
                return err;
            }
        } else {
            put(s, (uint8_t)c);
        }
    }
    int c = next_byte(r);
    while (is_blank(c) || c == '\r') {
        c = next_byte(r);
    }
    return c == END || c == '\n' || c == '#' ? SETTINGS_OK : SETTINGS_ERR_BAD_VALUE;
}

// From the value's first byte c up to the line end or a comment, trailing
// spaces, tabs and CRs dropped. Stored bytes are always a prefix of the
// value, so dropping the trailing run from the count and cutting what was
// stored beyond it is exact, whether or not the buffer overflowed.
settings_err_t read_bare(reader_t *r, sink_t *s, int c) {
    size_t trailing = 0;
    for (; c != END && c != '\n' && c != '#'; c = next_byte(r)) {
        put(s, (uint8_t)c);
        trailing = is_blank(c) || c == '\r' ? trailing + 1 : 0;
    }
    s->total -= trailing;
    if (s->vstr->len > s->start + s->total) {
        s->vstr->len = s->start + s->total;
    }
    // An empty value ("KEY = # note") is no value.
    return s->total == 0 ? SETTINGS_ERR_BAD_VALUE : SETTINGS_OK;
}

// From the first line of the file: finds key and reads its value.
settings_err_t scan(reader_t *r, const char *key, sink_t *s, bool *quoted) {
    size_t key_len = strlen(key);
    int c = next_byte(r);
    for (;;) {
        while (is_blank(c)) {
            c = next_byte(r);
        }
        if (c == END || c == '[') {
            return SETTINGS_ERR_NOT_FOUND;   // keys inside tables are never found
        }
        size_t i = 0;
        if (c != '#') {
            // A line end never matches, so a key holding one cannot reach
            // into the next line.
            while (i < key_len && c != '\n' && c != END && c == (uint8_t)key[i]) {
                ++i;
                c = next_byte(r);
            }
        }
        if (key_len != 0 && i == key_len) {
            while (is_blank(c)) {
                c = next_byte(r);
            }
            if (c == '=') {
                c = next_byte(r);
                while (is_blank(c) || c == '\r') {
                    c = next_byte(r);
                }
                if (c == END || c == '\n') {
                    return SETTINGS_ERR_BAD_VALUE;
                }
                *quoted = c == '"';
                return *quoted ? read_quoted(r, s) : read_bare(r, s, c);
            }
        }
        while (c != '\n' && c != END) {
            c = next_byte(r);
        }
        if (c == END) {
            return SETTINGS_ERR_NOT_FOUND;
        }
        c = next_byte(r);
    }
}

// Prints "<key>: <reason>" for the codes that mean the file is wrong.
settings_err_t report(const char *key, settings_err_t err) {
    const compressed_string *reason = nullptr;
    switch (err) {
        case SETTINGS_ERR_UNICODE:
            reason = OM_ERROR_TEXT("invalid Unicode escape");
            break;
        case SETTINGS_ERR_LENGTH:
            reason = OM_ERROR_TEXT("too long");
            break;
        case SETTINGS_ERR_BAD_VALUE:
            reason = OM_ERROR_TEXT("invalid format");
            break;
        default:
            return err;
    }
    om_cprintf(&om_plat_print, OM_ERROR_TEXT("settings.toml key '%s': "), key);
    om_cprintf(&om_plat_print, reason);
    om_print_str(&om_plat_print, "\n");
    return err;
}

// Reads a bare value into a fixed buffer of text (NUL-terminated).
settings_err_t get_bare(const char *key, char *buf, size_t size) {
    vstr_t vstr;
    vstr_init_fixed_buf(&vstr, size, buf);
    bool quoted = false;
    settings_err_t err = settings_get_vstr(key, &vstr, &quoted);
    if (err == SETTINGS_OK && quoted) {
        err = SETTINGS_ERR_BAD_VALUE;
    }
    return err;
}

// Like strtol with base 0 (0x hexadecimal, a leading 0 octal), limited to
// 32 bits: a value out of that range is not an integer here. Trailing white
// space is allowed; anything else after the digits is not.
bool parse_int(const char *text, int32_t *value) {
    const char *p = text;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p++ == '-';
    }
    unsigned base = 10;
    if (p[0] == '0' && (p[1] | 0x20) == 'x' && hex_value(p[2]) >= 0) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    const uint64_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
    uint64_t magnitude = 0;
    const char *digits = p;
    for (int d; (d = hex_value(*p)) >= 0 && (unsigned)d < base; ++p) {
        magnitude = magnitude * base + (unsigned)d;
        if (magnitude > limit) {
            return false;
        }
    }
    if (p == digits) {
        return false;
    }
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
        ++p;
    }
    if (*p != '\0') {
        return false;
    }
    *value = negative ? (int32_t)(0 - magnitude) : (int32_t)magnitude;
    return true;
}

bool parse_bool(const char *text, bool *value) {
    if (strcmp(text, "true") == 0 || strcmp(text, "false") == 0) {
        *value = text[0] == 't';
        return true;
    }
    return false;
}

// Optional sign, then exactly "inf" or "nan", or text the interpreter's
// float parser consumes whole.
bool parse_float(const char *text, size_t len, float *value) {
    const char *p = text;
    const char *end = text + len;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p++ == '-';
    }
    float f;
    if (strcmp(p, "inf") == 0) {
        f = __builtin_inff();
    } else if (strcmp(p, "nan") == 0) {
        f = __builtin_nanf("");
    } else if (om_parse_float_internal(p, (size_t)(end - p), &f) != end) {
        return false;
    }
    *value = negative ? -f : f;
    return true;
}

}   // namespace

settings_err_t settings_get_vstr(const char *key, vstr_t *vstr, bool *quoted) {
    fs_user_mount_t *drive = filesystem_kestrun();
    if (drive == nullptr) {
        return SETTINGS_ERR_OPEN;
    }
    reader_t r;
    r.pos = r.len = 0;
    r.done = false;
    if (f_open(&drive->fatfs, &r.fil, "/settings.toml", FA_READ) != FR_OK) {
        return SETTINGS_ERR_OPEN;
    }
    bool growable = !vstr->fixed_buf;
    if (growable) {
        nlr_push_jump_callback(&r.node, close_reader);
    }
    sink_t s{vstr, vstr->len, 0};
    bool is_quoted = false;
    settings_err_t err = scan(&r, key, &s, &is_quoted);
    if (growable) {
        nlr_pop_jump_callback(true);
    } else {
        close_reader(&r.node);
    }
    if (err != SETTINGS_OK) {
        vstr->len = s.start;   // no half value for the caller
    } else if (vstr->fixed_buf && s.start + s.total + 1 > vstr->alloc) {
        err = SETTINGS_ERR_LENGTH;   // the stored part stays, truncated
    }
    if (vstr->fixed_buf && vstr->len < vstr->alloc) {
        vstr->buf[vstr->len] = '\0';
    }
    if (err == SETTINGS_OK) {
        *quoted = is_quoted;
    }
    return err;
}

settings_err_t settings_get_raw_vstr(const char *key, vstr_t *vstr) {
    bool quoted = false;
    return settings_get_vstr(key, vstr, &quoted);
}

settings_err_t settings_get_str(const char *key, char *buf, size_t size) {
    vstr_t vstr;
    vstr_init_fixed_buf(&vstr, size, buf);
    bool quoted = false;
    settings_err_t err = settings_get_vstr(key, &vstr, &quoted);
    if (err == SETTINGS_OK && !quoted) {
        err = SETTINGS_ERR_BAD_VALUE;
        if (size > 0) {
            buf[0] = '\0';
        }
    }
    return report(key, err);
}

settings_err_t settings_get_int(const char *key, int32_t *value) {
    char buf[16];
    settings_err_t err = get_bare(key, buf, sizeof(buf));
    if (err == SETTINGS_OK && !parse_int(buf, value)) {
        err = SETTINGS_ERR_BAD_VALUE;
    }
    return report(key, err);
}

settings_err_t settings_get_float(const char *key, float *value) {
    char buf[48];
    settings_err_t err = get_bare(key, buf, sizeof(buf));
    if (err == SETTINGS_OK && !parse_float(buf, strlen(buf), value)) {
        err = SETTINGS_ERR_BAD_VALUE;
    }
    return report(key, err);
}

settings_err_t settings_get_obj(const char *key, om_obj_t *value) {
    vstr_t vstr;
    vstr_init(&vstr, 32);
    bool quoted = false;
    settings_err_t err = settings_get_vstr(key, &vstr, &quoted);
    if (err != SETTINGS_OK) {
        vstr_clear(&vstr);
        return err;
    }
    if (quoted) {
        *value = om_obj_new_str_from_vstr(&vstr);
        return SETTINGS_OK;
    }
    const char *text = vstr_null_terminated_str(&vstr);
    bool b;
    int32_t i;
    float f;
    if (parse_bool(text, &b)) {
        *value = om_obj_new_bool(b);
    } else if (parse_int(text, &i)) {
        *value = om_obj_new_int(i);
    } else if (parse_float(text, vstr.len, &f)) {
        *value = om_obj_new_float(f);
    } else {
        err = SETTINGS_ERR_BAD_VALUE;
    }
    vstr_clear(&vstr);
    return err;
}
