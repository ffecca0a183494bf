// Integer text: base prefixes and the parser behind int(text, base) and the
// integer literals of source code.
#pragma once

#include <cstddef>

#include "py/obj.h"

struct om_lexer_t;

// Base prefix detection at str (len characters). *base is the requested
// base, 0 or 2..36. For text of at least two characters starting with "0":
// "0x", "0o", "0b" (either case) are skipped when *base is 0 or names that
// same base, and *base becomes 16, 8 or 2; a "0" with no prefix in base 0
// makes *base 1, so that only zeros are accepted. Any other base 0 becomes
// 10. Returns the number of characters skipped (0 or 2).
size_t om_parse_num_base(const char *str, size_t len, int *base);

// The integer of text str (len bytes) in base 0 or 2..36: optional white
// space, sign, prefix (see om_parse_num_base), digits with underscores
// skipped, optional white space. A small int when the value fits, else a
// big int. ValueError for a bad base or bad text; lex, when not null, is the
// lexer whose number token this is, and bad text is then a SyntaxError at
// its file and line.
om_obj_t om_parse_num_integer(const char *str, size_t len, int base, om_lexer_t *lex);
