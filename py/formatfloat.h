// Float to text and text to float. Both are the interpreter's own routines,
// so the digits a program prints do not depend on the C library: the same
// source prints the same text on the host and on the board.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// The precision that selects repr mode: the shortest text of at most 9
// significant digits that reads back to the stored value.
#define OM_FLOAT_REPR_PREC (99)

// Writes the text of f into buf (buf_size >= 19, NUL-terminated) and returns
// its length. fmt is one of e E f F g G; prec < 0 means 6, and 99 with g or G
// is repr mode; sign_char is 0, '+' or ' ', printed before non-negative
// values (and before nan).
//
// At most 9 significant digits are computed; further requested positions are
// zeros. The text never exceeds buf_size - 1 bytes. With room = buf_size - 1
// less one for a sign, and the precision as asked:
//   f, F  the text may need int + 1 + prec bytes, int being the integer
//         digits plus one for a carry (e + 2 for a decimal exponent e >= 0,
//         1 below one). When that exceeds room, a value of 10 or more is
//         printed in g style with the same precision (then the g rule), a
//         smaller one with precision room - int - 1;
//   e, E  the precision is lowered to at most room - 6;
//   g, G  the precision is lowered to at most room - 5, and the choice
//         between fixed and exponent notation follows the lowered value.
// Repr mode never needs more than 18 bytes and is never clamped.
int om_format_float(om_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign_char);

// x * 10^n, scaled exactly by 2^n and then by 5^n, rounded once to the
// nearest float (ties to even), subnormal, infinite or zero results included.
// The powers of five are the interpreter's own 64-bit table, so the result
// is the same on every machine. Zero, infinities and NaN are returned as is.
om_float_t om_decimal_exp(om_float_t x, int n);

// mant * 10^exp10 rounded once to the nearest float: the value of the decimal
// text whose digits are mant. Any exp10 is accepted; results beyond the float
// range saturate to infinity or zero.
om_float_t om_decimal_to_float(uint32_t mant, int exp10);

// Parses a decimal number (digits, ".", exponent, "_" separators) at str;
// no sign, no white space. Returns the position of the first character not
// used, or null when the text is invalid: no mantissa digit, or an "e"
// without exponent digits. The value (never negative) goes to *result.
const char *om_parse_float_internal(const char *str, size_t len, om_float_t *result);

struct om_lexer_t;

// Number text as float(), complex() and source literals write it: optional
// white space and sign, then nan, inf or infinity (any letter case) or a
// decimal number, then optional white space. With allow_imag a "j" or "J"
// suffix makes the value imaginary (a bare "j" is 1j); with force_complex a
// real part may be followed by a signed imaginary part (1+2j) and the result
// is always complex. Returns a float, or a complex when a "j" was seen or
// force_complex is set. Any other text raises ValueError, or, when lex (the
// lexer whose token this is) is not null, SyntaxError at its file and token
// line.
om_obj_t om_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex, om_lexer_t *lex);
