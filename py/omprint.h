// The formatted printer: padding, integers, floats and om_printf, with which
// all native code prints and on which Python's formatting operators build.
// Every function returns the number of bytes it emitted.
#pragma once

#include <cstdarg>

#include "py/obj.h"
#include "py/translate.h"

#define PF_FLAG_LEFT_ADJUST (0x001)
#define PF_FLAG_SHOW_SIGN (0x002)
#define PF_FLAG_SPACE_SIGN (0x004)
#define PF_FLAG_SHOW_PREFIX (0x008)
#define PF_FLAG_PAD_AFTER_SIGN (0x010)
#define PF_FLAG_CENTER_ADJUST (0x020)
#define PF_FLAG_ADD_PERCENT (0x040)
#define PF_FLAG_SHOW_OCTAL_LETTER (0x080)
#define PF_FLAG_ALWAYS_DECIMAL (0x100)
// The grouping character ("," or "_") sits in bits 9 to 16.
#define PF_FLAG_SEP_POS (9)
// The digit-group size that zero padding continues, set by om_print_om_int
// from the base (3 in base 10, 4 otherwise). Without either, om_print_strn
// takes 3 for "," and 4 for "_".
#define PF_FLAG_GROUP_BY_3 (0x20000)
#define PF_FLAG_GROUP_BY_4 (0x40000)

// The console: text with LF turned into CR LF.
extern const om_print_t om_plat_print;

int om_print_str(const om_print_t *print, const char *str);
int om_print_strn(const om_print_t *print, const char *str, size_t len, unsigned int flags, char fill, int width);
// x is any integer (small or big; others go through om_obj_get_int), base 2,
// 8, 10 or 16, base_char "a" or "A".
int om_print_om_int(const om_print_t *print, om_obj_t x, unsigned int base, int base_char, unsigned int flags,
                    char fill, int width, int prec);
int om_print_float(const om_print_t *print, om_float_t f, char fmt, unsigned int flags, char fill, int width, int prec);

// printf with %q (qstr), %S (compressed message), %b (bool), %p/%P; floats
// are passed as double.
int om_printf(const om_print_t *print, const char *fmt, ...);
int om_vprintf(const om_print_t *print, const char *fmt, va_list args);
// The same with a compressed message as the format.
int om_cprintf(const om_print_t *print, const compressed_string *compressed_fmt, ...);
int om_vcprintf(const om_print_t *print, const compressed_string *compressed_fmt, va_list args);
