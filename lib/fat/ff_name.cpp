// Names: code page 437, UTF-8 and UTF-16, path segments and short names.
//
// Long names are kept in UTF-16 as on disk; short names in code page 437,
// upper case, padded with spaces. A segment whose short form had to drop or
// replace characters is "lossy" and gets a numeric tail ("NAME~1") when it is
// registered.
#include "lib/fat/ff_int.h"

#include <cstring>

namespace ff {

static const uint16_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

uint16_t oem2uni(uint8_t c) { return c < 0x80 ? c : cp437_high[c - 0x80]; }

uint8_t uni2oem(uint32_t uc) {
    if (uc < 0x80) {
        return (uint8_t)uc;
    }
    for (unsigned i = 0; i < 128; i++) {
        if (cp437_high[i] == uc) {
            return (uint8_t)(0x80 + i);
        }
    }
    return 0;
}

// Simple upper-case mapping for ASCII, Latin-1, Latin Extended-A, Greek and
// Cyrillic; other characters are their own upper case.
uint32_t wtoupper(uint32_t uc) {
    if ((uc >= 'a' && uc <= 'z') || (uc >= 0xE0 && uc <= 0xFE && uc != 0xF7) || (uc >= 0x3B1 && uc <= 0x3C9 && uc != 0x3C2) ||
        (uc >= 0x430 && uc <= 0x44F)) {
        return uc - 0x20;
    }
    if (uc == 0xFF) {
        return 0x178;
    }
    if (uc >= 0x100 && uc <= 0x17F && uc != 0x130 && uc != 0x131 && uc != 0x138 && uc != 0x149 && uc != 0x17F) {
        bool odd_upper = (uc >= 0x139 && uc <= 0x148) || (uc >= 0x179 && uc <= 0x17E);
        return ((uc & 1) != 0) != odd_upper ? uc - 1 : uc;
    }
    if (uc >= 0x450 && uc <= 0x45F) {
        return uc - 0x50;
    }
    if (uc == 0x3C2) {
        return 0x3A3;
    }
    return uc;
}

uint32_t utf8_get(const char **s) {
    const uint8_t *p = (const uint8_t *)*s;
    uint32_t c = *p++;
    unsigned extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
    if (extra == 4) {
        return 0xFFFFFFFF;
    }
    c &= 0x7F >> extra;
    for (unsigned i = 0; i < extra; i++) {
        if ((*p & 0xC0) != 0x80) {
            return 0xFFFFFFFF;
        }
        c = c << 6 | (*p++ & 0x3F);
    }
    static const uint32_t min[4] = {0, 0x80, 0x800, 0x10000};
    if (c < min[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return 0xFFFFFFFF;  // overlong form, surrogate or beyond Unicode
    }
    *s = (const char *)p;
    return c;
}

bool utf8_put(char *buf, size_t len, size_t *n, uint32_t uc) {
    uint8_t tmp[4];
    unsigned k;
    if (uc < 0x80) {
        tmp[0] = (uint8_t)uc, k = 1;
    } else if (uc < 0x800) {
        tmp[0] = (uint8_t)(0xC0 | uc >> 6), tmp[1] = (uint8_t)(0x80 | (uc & 0x3F)), k = 2;
    } else if (uc < 0x10000) {
        tmp[0] = (uint8_t)(0xE0 | uc >> 12), tmp[1] = (uint8_t)(0x80 | (uc >> 6 & 0x3F));
        tmp[2] = (uint8_t)(0x80 | (uc & 0x3F)), k = 3;
    } else {
        tmp[0] = (uint8_t)(0xF0 | uc >> 18), tmp[1] = (uint8_t)(0x80 | (uc >> 12 & 0x3F));
        tmp[2] = (uint8_t)(0x80 | (uc >> 6 & 0x3F)), tmp[3] = (uint8_t)(0x80 | (uc & 0x3F)), k = 4;
    }
    if (*n + k >= len) {
        return false;
    }
    memcpy(buf + *n, tmp, k);
    *n += k;
    return true;
}

uint8_t sum_sfn(const uint8_t *sfn) {
    uint8_t sum = 0;
    for (unsigned i = 0; i < 11; i++) {
        sum = (uint8_t)(((sum & 1) ? 0x80 : 0) + (sum >> 1) + sfn[i]);
    }
    return sum;
}

static bool is_sep(char c) { return c == '/' || c == '\\'; }

// Reads one segment of UTF-8 into nm->lfn; rejects characters FAT names may not hold.
static FRESULT read_segment(Name *nm, const char **path) {
    const char *p = *path;
    unsigned n = 0;
    while (*p && !is_sep(*p)) {
        uint32_t uc = utf8_get(&p);
        if (uc == 0xFFFFFFFF || uc < 0x20 || uc == 0x7F || (uc < 0x80 && strchr("\"*:<>?|", (int)uc))) {
            return FR_INVALID_NAME;
        }
        unsigned units = uc >= 0x10000 ? 2 : 1;
        if (n + units > FF_MAX_LFN) {
            return FR_INVALID_NAME;
        }
        if (units == 2) {
            nm->lfn[n++] = (uint16_t)(0xD800 + ((uc - 0x10000) >> 10));
            nm->lfn[n++] = (uint16_t)(0xDC00 + ((uc - 0x10000) & 0x3FF));
        } else {
            nm->lfn[n++] = (uint16_t)uc;
        }
    }
    while (is_sep(*p)) {
        p++;
    }
    *path = p;
    nm->sfn[11] = *p ? 0 : NSF_LAST;
    nm->len = n;
    return FR_OK;
}

// Fills nm->sfn[0..10] from the long name, setting need_lfn and lossy.
static void make_sfn(Name *nm) {
    const uint16_t *w = nm->lfn;
    unsigned len = nm->len;
    memset(nm->sfn, ' ', 11);
    unsigned si = 0;
    while (si < len && (w[si] == ' ' || w[si] == '.')) {
        si++;  // leading spaces and dots are dropped from the short name
    }
    nm->lossy = si > 0;
    int last_dot = -1;
    for (unsigned k = si; k < len; k++) {
        if (w[k] == '.') {
            last_dot = (int)k;
        }
    }
    bool has_lower = false, has_upper = false;
    unsigned i = 0, limit = 8;
    for (unsigned k = si; k < len; k++) {
        uint32_t c = w[k];
        if ((int)k == last_dot) {
            i = 8, limit = 11;
            continue;
        }
        if (c == ' ' || c == '.') {
            nm->lossy = true;
            continue;
        }
        if (i >= limit) {
            nm->lossy = true;  // base or extension too long
            if (limit == 11) {
                break;
            }
            continue;
        }
        uint32_t up = wtoupper(c);
        has_lower |= up != c;
        has_upper |= up == c && c != wtoupper(c | 0x20);  // the character has a distinct lower case
        uint8_t oc = (c >= 0xD800 && c <= 0xDFFF) ? 0 : uni2oem(up);
        if (oc == 0 || strchr("+,;=[]", oc)) {
            oc = '_', nm->lossy = true;
            if (c >= 0xD800 && c <= 0xDBFF) {
                k++;  // one '_' for a whole surrogate pair
            }
        }
        nm->sfn[i++] = oc;
    }
    if (nm->sfn[0] == ' ') {
        nm->sfn[0] = '_', nm->lossy = true;  // nothing usable before the extension
    }
    if (nm->sfn[0] == DDEM) {
        nm->sfn[0] = 0x05;
    }
    // Exactly 8.3 in upper case needs no long entries; anything else keeps them.
    nm->need_lfn = nm->lossy || has_lower;
    (void)has_upper;
}

FRESULT create_name(Name *nm, const char **path) {
    FRESULT res = read_segment(nm, path);
    if (res != FR_OK) {
        return res;
    }
    uint8_t last = nm->sfn[11];
    nm->dot = (nm->len == 1 && nm->lfn[0] == '.') || (nm->len == 2 && nm->lfn[0] == '.' && nm->lfn[1] == '.');
    if (nm->dot) {
        memset(nm->sfn, ' ', 11);
        memset(nm->sfn, '.', nm->len);
        nm->need_lfn = nm->lossy = false;
        return FR_OK;
    }
    while (nm->len > 0 && (nm->lfn[nm->len - 1] == ' ' || nm->lfn[nm->len - 1] == '.')) {
        nm->len--;  // trailing spaces and dots are not part of a FAT name
    }
    if (nm->len == 0) {
        return FR_INVALID_NAME;
    }
    nm->lfn[nm->len] = 0;
    make_sfn(nm);
    nm->sfn[11] = last;
    return FR_OK;
}

// dst = src with "~seq" at the end of the base (seq >= 1).
void gen_numname(uint8_t *dst, const uint8_t *src, const uint16_t *lfn, unsigned seq) {
    (void)lfn;
    memcpy(dst, src, 11);
    char tail[8];
    unsigned t = sizeof tail;
    do {
        tail[--t] = (char)('0' + seq % 10);
        seq /= 10;
    } while (seq && t > 1);
    tail[--t] = '~';
    unsigned tl = sizeof tail - t;
    unsigned base = 0;
    while (base < 8 && dst[base] != ' ') {
        base++;
    }
    unsigned at = base + tl > 8 ? 8 - tl : base;
    memcpy(dst + at, tail + t, tl);
    for (unsigned k = at + tl; k < 8; k++) {
        dst[k] = ' ';
    }
}

}  // namespace ff
