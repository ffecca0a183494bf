// Arbitrary-precision natural numbers with a sign: the digits behind big
// integers. A magnitude is stored least significant digit first in base
// 65536 and never has leading zero digits, so len == 0 is exactly zero and
// zero is never negative.
//
// Every "_inpl" operation writes into dest, which may be the same record as
// an operand (an aliased operand is copied first where the algorithm needs
// it). Digit arrays grow with m_realloc to exactly the digits needed (at
// least 2); a fixed array that would have to grow is an internal assertion.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

typedef uint16_t mpz_dig_t;
#define MPZ_DIG_SIZE (16)

struct mpz_t {
    uint32_t neg : 1;
    uint32_t fixed_dig : 1;   // dig is borrowed (stack or flash) and never reallocated
    uint32_t alloc : 30;      // digits allocated
    size_t len;               // digits in use
    mpz_dig_t *dig;
};

void mpz_init_zero(mpz_t *z);
void mpz_init_from_int(mpz_t *z, om_int_t val);
// z on a caller-supplied array of `alloc` digits (at least 2 for a machine int).
void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, om_int_t val);
void mpz_deinit(mpz_t *z);
void mpz_set_from_int(mpz_t *z, om_int_t val);
// val is read as signed when is_signed, else as unsigned.
void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed);
void mpz_set(mpz_t *dest, const mpz_t *src);
// The truncated integer part of a finite float (0 for magnitudes below 1).
void mpz_set_from_float(mpz_t *z, om_float_t src);
// Digits of base (2..36) from str, stopping at the first character that is
// not one (an underscore included); returns the characters used.
size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned int base);
// A non-negative value from len bytes.
void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf);

static inline bool mpz_is_zero(const mpz_t *z) { return z->len == 0; }
// < 0, 0, > 0 as lhs is below, equal to or above rhs.
int mpz_cmp(const mpz_t *lhs, const mpz_t *rhs);

void mpz_abs_inpl(mpz_t *dest, const mpz_t *z);
void mpz_neg_inpl(mpz_t *dest, const mpz_t *z);
// ~z = -z - 1.
void mpz_not_inpl(mpz_t *dest, const mpz_t *z);
void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs);
// Rounds toward negative infinity for negative values.
void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs);
void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// Bitwise operations with infinite two's-complement semantics for negatives.
void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// Schoolbook; runs the background callbacks after each row.
void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// rhs must not be negative.
void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// Floor division: the remainder has the sign of rhs. rhs must not be zero.
void mpz_divmod_inpl(mpz_t *dest_quo, mpz_t *dest_rem, const mpz_t *lhs, const mpz_t *rhs);

// The low 32 bits of the magnitude, negated for negative numbers.
om_int_t mpz_hash(const mpz_t *z);
// True and *value set when z fits a signed 32-bit word (-2^31 included).
bool mpz_as_int_checked(const mpz_t *z, om_int_t *value);
// The low 32 bits of the value in two's complement.
om_uint_t mpz_as_uint_truncated(const mpz_t *z);
// Nearest-below single-precision value by accumulating digits; infinity beyond range.
om_float_t mpz_as_float(const mpz_t *z);
// len bytes of z in two's complement, sign-extended (the caller has checked
// that it fits).
void mpz_as_bytes(const mpz_t *z, bool big_endian, bool as_signed, size_t len, uint8_t *buf);
// Bits of |z|.
size_t mpz_bit_length(const mpz_t *z);

// ---- Digit arrays --------------------------------------------------------------

// Magnitudes as digit arrays, least significant first, lengths in digits.
// idig = jdig + kdig (jlen >= klen); returns the length of the result.
size_t mpn_add(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen);
// idig = jdig - kdig (j >= k as magnitudes); returns the trimmed length.
size_t mpn_sub(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen);
// idig = jdig >> n bits; returns the trimmed length.
size_t mpn_shr(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, size_t n);
int mpn_cmp(const mpz_dig_t *idig, size_t ilen, const mpz_dig_t *jdig, size_t jlen);
// The length without leading (most significant) zero digits.
size_t mpn_remove_trailing_zeros(const mpz_dig_t *dig, size_t len);
