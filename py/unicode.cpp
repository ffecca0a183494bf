// UTF-8 decoding and validation, and the ASCII character classes (see
// py/misc.h). The decoders trust their input: text reaching them is a str,
// which always holds well-formed UTF-8 (checked by utf8_check on entry).
#include "py/misc.h"

#include <cstring>

// Attribute bits of the 128 ASCII code points.
enum : uint8_t {
    AT_SP = 0x01,   // white space
    AT_PR = 0x02,   // printable (space included)
    AT_DI = 0x04,   // decimal digit
    AT_HX = 0x08,   // hex digit
    AT_UP = 0x10,   // upper-case letter
    AT_LO = 0x20,   // lower-case letter
    AT_US = 0x40,   // underscore
};

#define AT_HD (AT_PR | AT_DI | AT_HX)
#define AT_HU (AT_PR | AT_UP | AT_HX)
#define AT_HL (AT_PR | AT_LO | AT_HX)
#define AT_U (AT_PR | AT_UP)
#define AT_L (AT_PR | AT_LO)
#define AT_P (AT_PR)

static const uint8_t attr[128] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, AT_SP, AT_SP, AT_SP, AT_SP, AT_SP, 0, 0,                     // 0x00
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                                         // 0x10
    AT_SP | AT_PR, AT_P, AT_P, AT_P, AT_P, AT_P, AT_P, AT_P,                                // 0x20
    AT_P, AT_P, AT_P, AT_P, AT_P, AT_P, AT_P, AT_P,                                         //
    AT_HD, AT_HD, AT_HD, AT_HD, AT_HD, AT_HD, AT_HD, AT_HD,                                 // 0x30
    AT_HD, AT_HD, AT_P, AT_P, AT_P, AT_P, AT_P, AT_P,                                       //
    AT_P, AT_HU, AT_HU, AT_HU, AT_HU, AT_HU, AT_HU, AT_U, AT_U, AT_U, AT_U, AT_U, AT_U, AT_U, AT_U, AT_U,  // 0x40
    AT_U, AT_U, AT_U, AT_U, AT_U, AT_U, AT_U, AT_U, AT_U, AT_U, AT_U, AT_P, AT_P, AT_P, AT_P, AT_P | AT_US,  // 0x50
    AT_P, AT_HL, AT_HL, AT_HL, AT_HL, AT_HL, AT_HL, AT_L, AT_L, AT_L, AT_L, AT_L, AT_L, AT_L, AT_L, AT_L,  // 0x60
    AT_L, AT_L, AT_L, AT_L, AT_L, AT_L, AT_L, AT_L, AT_L, AT_L, AT_L, AT_P, AT_P, AT_P, AT_P, 0,  // 0x70
};

static inline bool has_attr(unichar c, uint8_t mask) { return c < 128 && (attr[c] & mask) != 0; }

unichar utf8_get_char(const uint8_t *s) {
    unichar ord = *s++;
    if (!UTF8_IS_NONASCII((uint8_t)ord)) {
        return ord;
    }
    // The lead byte's leading ones count the continuation bytes; each shift
    // of the mask below drops one more high bit of the lead byte.
    ord &= 0x7f;
    for (unichar mask = 0x40; ord & mask; mask >>= 1) {
        ord &= ~mask;
    }
    while (UTF8_IS_CONT(*s)) {
        ord = (ord << 6) | (*s++ & 0x3f);
    }
    return ord;
}

const uint8_t *utf8_next_char(const uint8_t *s) {
    ++s;
    while (UTF8_IS_CONT(*s)) {
        ++s;
    }
    return s;
}

size_t utf8_ptr_to_index(const uint8_t *s, const uint8_t *ptr) {
    size_t i = 0;
    for (; s < ptr; ++s) {
        if (!UTF8_IS_CONT(*s)) {
            ++i;
        }
    }
    return i;
}

size_t utf8_charlen(const uint8_t *str, size_t len) {
    // ASCII text, the common case, is passed four bytes at a time: the
    // count is the length up to the first word with a byte of 0x80 or above.
    size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        uint32_t w;
        std::memcpy(&w, str + i, sizeof w);
        if ((w & 0x80808080u) != 0) {
            break;
        }
    }
    size_t n = i;
    for (; i < len; ++i) {
        if (!UTF8_IS_CONT(str[i])) {
            ++n;
        }
    }
    return n;
}

// Well-formed UTF-8 (the shortest form of a code point in 0..0x10FFFF that
// is not a surrogate): the first continuation byte's range depends on the
// lead byte, which rules out overlong forms (E0 80..9F, F0 80..8F),
// surrogates (ED A0..BF) and values above 0x10FFFF (F4 90..BF, F5..FF);
// C0 and C1 only start overlong two-byte forms.
bool utf8_check(const uint8_t *p, size_t len) {
    const uint8_t *end = p + len;
    while (p < end) {
        uint8_t c = *p++;
        if (c < 0x80) {
            continue;
        }
        size_t more;
        uint8_t lo = 0x80;
        uint8_t hi = 0xbf;
        if (c >= 0xc2 && c <= 0xdf) {
            more = 1;
        } else if (c >= 0xe0 && c <= 0xef) {
            more = 2;
            if (c == 0xe0) {
                lo = 0xa0;
            } else if (c == 0xed) {
                hi = 0x9f;
            }
        } else if (c >= 0xf0 && c <= 0xf4) {
            more = 3;
            if (c == 0xf0) {
                lo = 0x90;
            } else if (c == 0xf4) {
                hi = 0x8f;
            }
        } else {
            return false;   // a stray continuation byte, C0, C1 or F5..FF
        }
        if ((size_t)(end - p) < more) {
            return false;   // truncated
        }
        if (p[0] < lo || p[0] > hi) {
            return false;
        }
        for (size_t i = 1; i < more; ++i) {
            if (!UTF8_IS_CONT(p[i])) {
                return false;
            }
        }
        p += more;
    }
    return true;
}

bool unichar_isspace(unichar c) { return has_attr(c, AT_SP); }
bool unichar_isalpha(unichar c) { return has_attr(c, AT_UP | AT_LO); }
bool unichar_isprint(unichar c) { return has_attr(c, AT_PR); }
bool unichar_isdigit(unichar c) { return has_attr(c, AT_DI); }
bool unichar_isxdigit(unichar c) { return has_attr(c, AT_HX); }
bool unichar_isident(unichar c) { return has_attr(c, AT_UP | AT_LO | AT_DI | AT_US); }
bool unichar_isalnum(unichar c) { return has_attr(c, AT_UP | AT_LO | AT_DI); }
bool unichar_isupper(unichar c) { return has_attr(c, AT_UP); }
bool unichar_islower(unichar c) { return has_attr(c, AT_LO); }
unichar unichar_tolower(unichar c) { return unichar_isupper(c) ? c + 0x20 : c; }
unichar unichar_toupper(unichar c) { return unichar_islower(c) ? c - 0x20 : c; }

uint8_t unichar_xdigit_value(unichar c) {
    // '0'..'9' are 0x30..0x39; 'A'/'a' have bit 6 set, and their low nibble
    // plus 9 gives 10..15.
    uint8_t n = (uint8_t)(c & 0x0f);
    if (c & 0x40) {
        n = (uint8_t)(n + 9);
    }
    return n;
}
