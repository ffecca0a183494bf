// Arbitrary-precision natural numbers with a sign: the digits behind big
// integers. A magnitude is stored least significant digit first in base
// 65536 and never has leading zero digits, so len == 0 is exactly zero and
// zero is never negative.
//
// Present so far: initialisation, setting from machine integers, hashing and
// conversion back to machine integers and floats. Arithmetic, shifts,
// division, text and byte conversion arrive with the integer arithmetic.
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
// z on a caller-supplied array of `alloc` digits (at least 2 for a machine int).
void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, om_int_t val);
void mpz_deinit(mpz_t *z);
void mpz_set_from_int(mpz_t *z, om_int_t val);
// val is read as signed when is_signed, else as unsigned.
void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed);

// The low 32 bits of the magnitude, negated for negative numbers.
om_int_t mpz_hash(const mpz_t *z);
// True and *value set when z fits a signed 32-bit word (-2^31 included).
bool mpz_as_int_checked(const mpz_t *z, om_int_t *value);
// The low 32 bits of the value in two's complement.
om_uint_t mpz_as_uint_truncated(const mpz_t *z);
// Nearest-below single-precision value by accumulating digits; infinity beyond range.
om_float_t mpz_as_float(const mpz_t *z);
