// The formatted printer (see py/omprint.h): padding, Python integers and
// floats, and the printf-style om_vprintf with which native code prints.
//
// Every function writes through a print sink and returns the number of bytes
// it emitted. Nothing here allocates except the integer formatter for numbers
// that do not fit its stack buffer; any sink may raise.
#include "py/omprint.h"

#include <cstring>

#include "py/formatfloat.h"
#include "py/misc.h"
#include "py/objint.h"
#include "py/omhooks.h"
#include "py/runtime.h"

static void plat_print_strn(void *data, const char *str, size_t len) {
    (void)data;
    om_hal_stdout_tx_strn_cooked(str, len);
}

const om_print_t om_plat_print = {nullptr, plat_print_strn};

int om_print_str(const om_print_t *print, const char *str) {
    size_t len = std::strlen(str);
    if (len != 0) {
        print->print_strn(print->data, str, len);
    }
    return (int)len;
}

// ---- Padding ---------------------------------------------------------------------

static const char pad_spaces[] = "                ";
static const char pad_zeros[] = "0000000000000000";
#define PAD_CHUNK (16)

// How the padding characters of one field are produced. The period of the
// zero-padding pattern is the digit-group size plus one: it follows the
// base when the integer printer says which (PF_FLAG_GROUP_BY_*), so "_" in
// base 10 groups by three like ",", and "_" elsewhere by four.
struct pad_t {
    char fill;
    char grouping;        // 0, or the separator that zero padding continues
    int period;           // 4 for ",", 5 for "_"
    int start;            // pattern position of the first padding character
    char pattern[5];      // "000," or "0000_"
};

// n padding characters. Grouped zero padding repeats the pattern from
// pad->start; a field emits at most one run of it before the text, so the
// separators line up with the digit groups that follow.
static void pad_emit(const om_print_t *print, const pad_t *pad, int n) {
    if (pad->grouping) {
        char chunk[5];
        for (int i = 0; i < pad->period; ++i) {
            chunk[i] = pad->pattern[(pad->start + i) % pad->period];
        }
        while (n > 0) {
            int k = n < pad->period ? n : pad->period;
            print->print_strn(print->data, chunk, (size_t)k);
            n -= k;
        }
        return;
    }
    const char *run = pad->fill == '0' ? pad_zeros : (pad->fill == ' ' ? pad_spaces : nullptr);
    if (run == nullptr) {
        for (; n > 0; --n) {
            print->print_strn(print->data, &pad->fill, 1);
        }
        return;
    }
    while (n > 0) {
        int k = n < PAD_CHUNK ? n : PAD_CHUNK;
        print->print_strn(print->data, run, (size_t)k);
        n -= k;
    }
}

int om_print_strn(const om_print_t *print, const char *str, size_t len, unsigned int flags, char fill, int width) {
    int pad = width - (int)len;
    pad_t p = {fill == 0 ? ' ' : fill, 0, 0, 0, {0}};
    char grouping = (char)((flags >> PF_FLAG_SEP_POS) & 0xff);
    if (pad > 0 && p.fill == '0' && grouping != 0) {
        p.grouping = grouping;
        if (flags & PF_FLAG_GROUP_BY_3) {
            p.period = 4;
        } else if (flags & PF_FLAG_GROUP_BY_4) {
            p.period = 5;
        } else {
            p.period = grouping == '_' ? 5 : 4;
        }
        std::memset(p.pattern, '0', sizeof(p.pattern));
        p.pattern[p.period - 1] = grouping;
        if (width % p.period == 0) {
            // The field would begin with a separator: one more zero instead.
            ++pad;
            ++width;
        }
        p.start = p.period - 1 - (width % p.period);
    }
    int left = 0;
    int right = 0;
    if (pad > 0) {
        if (flags & PF_FLAG_LEFT_ADJUST) {
            right = pad;
        } else if (flags & PF_FLAG_CENTER_ADJUST) {
            left = pad / 2;
            right = pad - left;
        } else {
            left = pad;
        }
    }
    pad_emit(print, &p, left);
    if (len != 0) {
        print->print_strn(print->data, str, len);
    }
    pad_emit(print, &p, right);
    return (int)len + (left > 0 ? left : 0) + (right > 0 ? right : 0);
}

// ---- Python integers -------------------------------------------------------------

static bool is_int_obj(om_obj_t x) { return om_obj_is_obj(x) && om_obj_get_type(x) == &om_type_int; }

static bool int_is_neg(om_obj_t x) {
    if (om_obj_is_small_int(x)) {
        return om_obj_small_int_value(x) < 0;
    }
    return om_obj_to_ptr<om_obj_int_t>(x)->mpz.neg;
}

// The "+", " ", "0b", "0o", "0" or "0x" text before the digits (steps 3 of
// the integer printing order); returns its length.
static int int_prefix(char *out, om_obj_t x, unsigned int base, int base_char, unsigned int flags) {
    char *p = out;
    if (!int_is_neg(x)) {
        if (flags & PF_FLAG_SHOW_SIGN) {
            *p++ = '+';
        } else if (flags & PF_FLAG_SPACE_SIGN) {
            *p++ = ' ';
        }
    }
    if (flags & PF_FLAG_SHOW_PREFIX) {
        if (base == 2) {
            *p++ = '0';
            *p++ = (char)(base_char + 'b' - 'a');
        } else if (base == 8) {
            *p++ = '0';
            if (flags & PF_FLAG_SHOW_OCTAL_LETTER) {
                *p++ = (char)(base_char + 'o' - 'a');
            }
        } else if (base == 16) {
            *p++ = '0';
            *p++ = (char)(base_char + 'x' - 'a');
        }
    }
    *p = '\0';
    return (int)(p - out);
}

int om_print_om_int(const om_print_t *print, om_obj_t x, unsigned int base, int base_char, unsigned int flags,
                    char fill, int width, int prec) {
    OM_ASSERT(base == 2 || base == 8 || base == 10 || base == 16);
    if (!om_obj_is_small_int(x) && !is_int_obj(x)) {
        x = om_obj_new_int(om_obj_get_int(x));
    }
    if (fill == '0' && !(flags & (PF_FLAG_LEFT_ADJUST | PF_FLAG_CENTER_ADJUST))) {
        // The zero fill of the width does the precision's work.
        if (prec > width) {
            width = prec;
        }
        prec = 0;
    }
    char prefix[4];
    int prefix_len = int_prefix(prefix, x, base, base_char, flags);
    char comma = (char)((flags >> PF_FLAG_SEP_POS) & 0xff);
    if (comma) {
        // Zero padding continues the groups the formatter makes in this base.
        flags |= base == 10 ? PF_FLAG_GROUP_BY_3 : PF_FLAG_GROUP_BY_4;
    }
    if (prec > 1) {
        flags |= PF_FLAG_PAD_AFTER_SIGN;
    }

    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size;
    char sign = 0;
    char *str;
    if (flags & PF_FLAG_PAD_AFTER_SIGN) {
        // Padding goes between sign/prefix and digits, so they are printed apart.
        str = om_obj_int_formatted(&buf, &buf_size, &fmt_size, x, (int)base, nullptr, (char)base_char, comma);
        if (*str == '-') {
            sign = *str++;
            --fmt_size;
        }
    } else {
        str = om_obj_int_formatted(&buf, &buf_size, &fmt_size, x, (int)base, prefix, (char)base_char, comma);
    }

    int spaces_before = 0;
    int spaces_after = 0;
    if (prec > 1) {
        int prec_width = (int)fmt_size > prec ? (int)fmt_size : prec;
        prec_width += (sign != 0) + prefix_len;
        if (prec_width < width) {
            if (flags & PF_FLAG_LEFT_ADJUST) {
                spaces_after = width - prec_width;
            } else {
                spaces_before = width - prec_width;
            }
        }
        fill = '0';
        flags &= ~PF_FLAG_LEFT_ADJUST;
    }

    int len = 0;
    if (spaces_before) {
        len += om_print_strn(print, "", 0, 0, ' ', spaces_before);
    }
    if (flags & PF_FLAG_PAD_AFTER_SIGN) {
        if (sign) {
            len += om_print_strn(print, &sign, 1, 0, 0, 0);
            --width;
        }
        if (prefix_len) {
            len += om_print_strn(print, prefix, (size_t)prefix_len, 0, 0, 0);
            width -= prefix_len;
        }
    }
    if (prec > 1) {
        width = prec;
    }
    len += om_print_strn(print, str, fmt_size, flags, fill, width);
    if (spaces_after) {
        len += om_print_strn(print, "", 0, 0, ' ', spaces_after);
    }
    if (buf != stack_buf) {
        m_free(buf);
    }
    return len;
}

// ---- Floats -------------------------------------------------------------------------

// The text buffer of om_print_float. Three bytes of it stay free for ".0"
// and "%", which are added after formatting.
#define FLOAT_BUF_SIZE (33)
#define FLOAT_SUFFIX_ROOM (3)
// The precision is clamped so the formatted text can never overflow the
// remaining 30 bytes (29 characters and the NUL): "f" below 1 needs sign,
// "0." and prec digits (3 + prec); "e" needs sign, a digit, ".", prec digits
// and a four-character exponent (7 + prec); "g" at most as much as either
// ("0.000" and prec digits, or the "e" form). "f" of a larger value is
// printed in "g" style by the float formatter when it would not fit.
#define FLOAT_PREC_MAX_F (26)
#define FLOAT_PREC_MAX_EG (22)

int om_print_float(const om_print_t *print, om_float_t f, char fmt, unsigned int flags, char fill, int width, int prec) {
    char buf[FLOAT_BUF_SIZE];
    char sign_char = (flags & PF_FLAG_SHOW_SIGN) ? '+' : ((flags & PF_FLAG_SPACE_SIGN) ? ' ' : 0);
    bool is_f = fmt == 'f' || fmt == 'F';
    bool repr = (fmt == 'g' || fmt == 'G') && prec == OM_FLOAT_REPR_PREC;
    if (!repr) {
        int max = is_f ? FLOAT_PREC_MAX_F : FLOAT_PREC_MAX_EG;
        if (prec > max) {
            prec = max;
        }
    }
    int len = om_format_float(f, buf, sizeof(buf) - FLOAT_SUFFIX_ROOM, fmt, prec, sign_char);
    OM_ASSERT(len >= 0 && len < (int)(sizeof(buf) - FLOAT_SUFFIX_ROOM));
    if (flags & PF_FLAG_ALWAYS_DECIMAL) {
        bool plain = std::memchr(buf, '.', len) == nullptr && std::memchr(buf, 'e', len) == nullptr &&
                     std::memchr(buf, 'E', len) == nullptr;
        // inf and nan (any case) keep their text.
        bool finite = std::memchr(buf, 'n', len) == nullptr && std::memchr(buf, 'N', len) == nullptr;
        if (plain && finite) {
            buf[len++] = '.';
            buf[len++] = '0';
        }
    }
    if (flags & PF_FLAG_ADD_PERCENT) {
        buf[len++] = '%';
    }
    buf[len] = '\0';
    const char *s = buf;
    int n = 0;
    if ((flags & PF_FLAG_PAD_AFTER_SIGN) && (*s == '-' || *s == '+' || *s == ' ')) {
        n += om_print_strn(print, s, 1, 0, 0, 0);
        ++s;
        --len;
        --width;
    }
    return n + om_print_strn(print, s, (size_t)len, flags, fill, width);
}

// ---- printf ---------------------------------------------------------------------------

// A machine integer for %d %u %x %X %p %P: built backwards in a small buffer;
// prefix ("0x" for pointers) and sign are printed before zero padding.
static int print_machine_int(const om_print_t *print, om_uint_t mag, bool neg, const char *prefix, unsigned int base,
                             char base_char, unsigned int flags, char fill, int width) {
    char buf[16];
    char *p = buf + sizeof(buf);
    do {
        unsigned int d = mag % base;
        *--p = (char)(d < 10 ? '0' + d : base_char + d - 10);
        mag /= base;
    } while (mag != 0);
    char sign = neg ? '-' : ((flags & PF_FLAG_SHOW_SIGN) ? '+' : ((flags & PF_FLAG_SPACE_SIGN) ? ' ' : 0));
    size_t prefix_len = std::strlen(prefix);
    int len = 0;
    if (fill == '0') {
        if (sign) {
            len += om_print_strn(print, &sign, 1, 0, 0, 0);
            --width;
        }
        if (prefix_len) {
            len += om_print_strn(print, prefix, prefix_len, 0, 0, 0);
            width -= (int)prefix_len;
        }
    } else {
        for (size_t i = prefix_len; i > 0; --i) {
            *--p = prefix[i - 1];
        }
        if (sign) {
            *--p = sign;
        }
    }
    return len + om_print_strn(print, p, (size_t)(buf + sizeof(buf) - p), flags, fill, width);
}

// A compressed message decoded into a stack buffer of exactly its length.
__attribute__((noinline)) static int print_compressed(const om_print_t *print, const compressed_string *msg,
                                                     unsigned int flags, char fill, int width, int prec) {
    char *text = static_cast<char *>(__builtin_alloca(decompress_length(msg)));
    decompress(msg, text);
    size_t len = std::strlen(text);
    if (prec >= 0 && (size_t)prec < len) {
        len = (size_t)prec;
    }
    return om_print_strn(print, text, len, flags, fill, width);
}

// A decimal number in the format at *fmt, or the next argument for "*".
static int read_count(const char **fmt, va_list *args) {
    if (**fmt == '*') {
        ++*fmt;
        return va_arg(*args, int);
    }
    int n = 0;
    while (**fmt >= '0' && **fmt <= '9') {
        n = n * 10 + (**fmt - '0');
        ++*fmt;
    }
    return n;
}

// One directive's conversion; fmt points just past it.
static int print_conversion(const om_print_t *print, char conv, va_list *args, unsigned int flags, char fill, int width,
                            int prec) {
    switch (conv) {
        case 'b': {
            bool b = va_arg(*args, int) != 0;
            return b ? om_print_strn(print, "true", 4, flags, fill, width)
                     : om_print_strn(print, "false", 5, flags, fill, width);
        }
        case 'c': {
            char c = (char)va_arg(*args, int);
            return om_print_strn(print, &c, 1, flags, fill, width);
        }
        case 'd': {
            int v = va_arg(*args, int);
            om_uint_t mag = v < 0 ? 0u - (om_uint_t)v : (om_uint_t)v;
            return print_machine_int(print, mag, v < 0, "", 10, 'a', flags, fill, width);
        }
        case 'u':
            return print_machine_int(print, va_arg(*args, unsigned int), false, "", 10, 'a', flags, fill, width);
        case 'x':
        case 'X':
            return print_machine_int(print, va_arg(*args, unsigned int), false, "", 16, conv == 'x' ? 'a' : 'A',
                                     flags, fill, width);
        case 'p':
        case 'P':
            return print_machine_int(print, (om_uint_t)(uintptr_t)va_arg(*args, void *), false, "0x", 16,
                                     conv == 'p' ? 'a' : 'A', flags, fill, width);
        case 's': {
            const char *s = va_arg(*args, const char *);
            if (s == nullptr) {
                s = "(null)";
                prec = -1;
            }
            // With a precision the text need not be NUL-terminated.
            size_t len;
            if (prec >= 0) {
                const void *nul = std::memchr(s, '\0', (size_t)prec);
                len = nul != nullptr ? (size_t)(static_cast<const char *>(nul) - s) : (size_t)prec;
            } else {
                len = std::strlen(s);
            }
            return om_print_strn(print, s, len, flags, fill, width);
        }
        case 'q': {
            size_t len;
            const char *s = qstr_data((qstr)va_arg(*args, unsigned int), &len);
            if (prec >= 0 && (size_t)prec < len) {
                len = (size_t)prec;
            }
            return om_print_strn(print, s, len, flags, fill, width);
        }
        case 'S':
            return print_compressed(print, va_arg(*args, const compressed_string *), flags, fill, width, prec);
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
            return om_print_float(print, (om_float_t)va_arg(*args, double), conv, flags, fill, width, prec);
        default:
            OM_ASSERT(false);   // an unknown conversion is a bug in the caller's format
            return 0;
    }
}

int om_vprintf(const om_print_t *print, const char *fmt, va_list args) {
    va_list ap;
    va_copy(ap, args);
    int chrs = 0;
    for (;;) {
        const char *run = fmt;
        while (*fmt != '\0' && *fmt != '%') {
            ++fmt;
        }
        if (fmt > run) {
            print->print_strn(print->data, run, (size_t)(fmt - run));
            chrs += (int)(fmt - run);
        }
        if (*fmt == '\0') {
            break;
        }
        ++fmt;   // the "%"
        unsigned int flags = 0;
        char fill = ' ';
        for (;; ++fmt) {
            if (*fmt == ' ') {
                flags |= PF_FLAG_SPACE_SIGN;
            } else if (*fmt == '+') {
                flags |= PF_FLAG_SHOW_SIGN;
            } else if (*fmt == '-') {
                flags |= PF_FLAG_LEFT_ADJUST;
            } else if (*fmt == '0') {
                flags |= PF_FLAG_PAD_AFTER_SIGN;
                fill = '0';
            } else {
                break;
            }
        }
        int width = read_count(&fmt, &ap);
        if (width < 0) {   // a negative "*" width means left adjustment
            flags |= PF_FLAG_LEFT_ADJUST;
            width = -width;
        }
        int prec = -1;
        if (*fmt == '.') {
            ++fmt;
            prec = read_count(&fmt, &ap);
            if (prec < 0) {
                prec = 0;
            }
        }
        if (*fmt == 'l') {
            ++fmt;
        }
        if (*fmt == '\0') {
            break;
        }
        char conv = *fmt++;
        if (conv == '%') {
            print->print_strn(print->data, "%", 1);
            ++chrs;
            continue;
        }
        chrs += print_conversion(print, conv, &ap, flags, fill, width, prec);
    }
    va_end(ap);
    return chrs;
}

int om_printf(const om_print_t *print, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = om_vprintf(print, fmt, ap);
    va_end(ap);
    return n;
}

// The format decoded into a stack buffer of exactly its length, then printed.
int om_vcprintf(const om_print_t *print, const compressed_string *compressed_fmt, va_list args) {
    char *fmt = static_cast<char *>(__builtin_alloca(decompress_length(compressed_fmt)));
    decompress(compressed_fmt, fmt);
    return om_vprintf(print, fmt, args);
}

int om_cprintf(const om_print_t *print, const compressed_string *compressed_fmt, ...) {
    va_list ap;
    va_start(ap, compressed_fmt);
    int n = om_vcprintf(print, compressed_fmt, ap);
    va_end(ap);
    return n;
}
