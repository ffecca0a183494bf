// Float to text and text to float. Both are the interpreter's own routines,
// so the digits a program prints do not depend on the C library: the same
// source prints the same text on the host and on the board.
#pragma once

#include <cstddef>

#include "py/obj.h"

// The precision that selects repr mode: the shortest text of at most 9
// significant digits that reads back to the stored value.
#define OM_FLOAT_REPR_PREC (99)

// Writes the text of f into buf (buf_size >= 19, NUL-terminated) and returns
// its length. fmt is one of e E f F g G; prec < 0 means 6, 99 repr mode;
// sign_char is 0, '+' or ' ', printed before non-negative values.
int om_format_float(om_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign_char);
// x * 10^n, scaled exactly by 2^n and then by 5^n.
om_float_t om_decimal_exp(om_float_t x, int n);
// Parses a decimal number (digits, ".", exponent, "_" separators) at str;
// returns the position of the first character not used, or null when the
// text is invalid (an "e" without digits). The value goes to *result.
const char *om_parse_float_internal(const char *str, size_t len, om_float_t *result);
