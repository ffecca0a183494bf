// Python int: small integers live in the object word; values beyond the
// small range are heap big integers (om_obj_int_t) over py/mpz. Every
// constructor returns a small integer whenever the value fits one, so a big
// integer object never holds a small value.
#pragma once

#include "py/mpz.h"
#include "py/obj.h"

struct om_obj_int_t {
    om_obj_base_t base;
    mpz_t mpz;
};

om_obj_t om_obj_new_int(om_int_t v);
om_obj_t om_obj_new_int_from_uint(om_uint_t v);
om_obj_t om_obj_new_int_from_ll(long long v);
om_obj_t om_obj_new_int_from_ull(unsigned long long v);

// For small ints and int objects. OverflowError when beyond a signed 32-bit word.
om_int_t om_obj_int_get_checked(om_obj_t o);
// The low 32 bits, sign applied.
om_int_t om_obj_int_get_truncated(om_obj_t o);
om_float_t om_obj_int_as_float_impl(om_obj_t o);
// hash(): the value for small ints; for big ones mpz_hash kept to 31 bits.
om_int_t om_obj_int_hash(om_obj_t o);
// The small-integer form of a 32-bit hash value (keeps the low 31 bits).
static inline om_int_t om_hash_to_small_int_value(om_uint_t h) { return ((om_int_t)(h << 1)) >> 1; }

// The text of integer self_in in base 2..16 with an optional prefix and
// grouping character (comma: 0, ',' or '_'; every 3 digits in base 10, every
// 4 otherwise). Written backwards into *buf (size *buf_size); when that is
// too small a heap buffer replaces it and *buf, *buf_size say so. Returns
// the start of the text and its length in *fmt_size.
char *om_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, om_obj_t self_in, int base,
                           const char *prefix, char base_char, char comma);
// Bytes om_obj_int_formatted needs for a number of num_bits bits.
size_t om_int_format_size(size_t num_bits, int base, const char *prefix, char comma);

void om_obj_int_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind);

// ---- Arithmetic (py/objint_mpz.cpp) ------------------------------------------------

// -1, 0 or 1 as the int (small, bool or big) is negative, zero or positive.
int om_obj_int_sign(om_obj_t o);

// The truncated integer part of f; ValueError for NaN, OverflowError for an
// infinity.
om_obj_t om_obj_new_int_from_float(om_float_t f);
// The integer of the digits of base at *str (at most len characters),
// negated when neg; *str is moved past the digits used. Stops at the first
// character that is not a digit of base (an underscore included).
om_obj_t om_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base);
// The non-negative integer of len bytes.
om_obj_t om_obj_int_from_bytes_impl(bool big_endian, size_t len, const uint8_t *buf);

// The int type's unary slot, for small and big ints.
om_obj_t om_obj_int_unary_op(om_unary_op_t op, om_obj_t o);
// The int type's binary slot. lhs is a small int, bool or big int (the
// runtime hands over small pairs whose result leaves the small range); rhs
// anything. In-place operators act as their plain form; null for an operand
// or operator ints do not handle.
om_obj_t om_obj_int_binary_op(om_binary_op_t op, om_obj_t lhs, om_obj_t rhs);
// The cases of om_obj_int_binary_op whose rhs is not an int: a float or
// complex rhs gets the float or complex operation with lhs converted, a bool
// rhs counts as 0 or 1, int * str/bytes/tuple/list is the sequence repeated.
// Null for anything else.
om_obj_t om_obj_int_binary_op_extra_cases(om_binary_op_t op, om_obj_t lhs, om_obj_t rhs);
