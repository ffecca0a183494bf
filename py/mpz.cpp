// Big-integer digits (see py/mpz.h): sign and magnitude, base 65536, least
// significant digit first, always trimmed.
//
// Memory contract. Digit arrays are heap blocks that the collector does not
// scan. An operation first secures every block it will need (a fresh array
// when dest is too small or when the algorithm cannot write over an aliased
// operand), then computes, and only then installs the result into dest and
// frees what dest held. A MemoryError therefore leaves every operand, and
// dest, as it was. Loops that can write over an operand they read (carry
// loops, shifts, bitwise operations) read each digit before the digit at the
// same or a lower position is written, so dest may be lhs or rhs.
#include "py/mpz.h"

#include <cstring>

#include "py/misc.h"
#include "py/omhooks.h"
#include "py/runtime.h"

#define DIG_MASK (0xffffu)
#define DIG_BASE (0x10000u)

// The alloc field holds 30 bits; larger arrays are reported as MemoryError.
static const size_t MPZ_MAX_DIG = 0x3fffffffu;

[[noreturn]] static void mpz_size_fail(void) {
    m_malloc_fail(SIZE_MAX);
}

// a + b digits, MemoryError when the sum is beyond what a digit array can hold.
static size_t dig_sum(size_t a, size_t b) {
    size_t n;
    if (__builtin_add_overflow(a, b, &n) || n > MPZ_MAX_DIG) {
        mpz_size_fail();
    }
    return n;
}

static mpz_dig_t *dig_alloc(size_t n) {
    if (n < 2) {
        n = 2;
    }
    OM_ASSERT(n <= MPZ_MAX_DIG);
    return static_cast<mpz_dig_t *>(m_malloc_without_collect(n * sizeof(mpz_dig_t)));
}

// ---- Result placement ----------------------------------------------------------------

// Where an operation writes up to n digits: dest's own array when it has room
// and the caller allows writing over it, else a fresh array (which may raise).
static mpz_dig_t *mpz_result_dig(mpz_t *dest, size_t n, bool dest_usable) {
    if (dest_usable && n <= dest->alloc) {
        return dest->dig;
    }
    return dig_alloc(n);
}

// Gives dest the len digits at dig (from mpz_result_dig for n digits) and the
// sign; frees what dest held when dig is a fresh array. A fixed dest keeps its
// array and receives a copy, which must fit.
static void mpz_result_set(mpz_t *dest, mpz_dig_t *dig, size_t n, size_t len, bool neg) {
    len = mpn_remove_trailing_zeros(dig, len);
    if (dig != dest->dig) {
        if (dest->fixed_dig) {
            OM_ASSERT(len <= dest->alloc);
            memcpy(dest->dig, dig, len * sizeof(mpz_dig_t));
            m_free(dig);
        } else {
            m_free(dest->dig);
            if (n < 2) {
                n = 2;
            }
            // Keep the array no larger than the trimmed result needs: shrinking
            // in place never moves, and a refusal (heap locked) is harmless.
            size_t want = len < 2 ? 2 : len;
            if (want < n && m_realloc_maybe(dig, want * sizeof(mpz_dig_t), false) != nullptr) {
                n = want;
            }
            dest->dig = dig;
            dest->alloc = n;
        }
    }
    dest->len = len;
    dest->neg = neg && len != 0;
}

// Room for n digits in z whose current value is not needed.
static void mpz_need_dig(mpz_t *z, size_t n) {
    if (n == 0) {
        return;   // zero needs no digits
    }
    if (n < 2) {
        n = 2;
    }
    if (n <= z->alloc) {
        return;
    }
    OM_ASSERT(!z->fixed_dig);   // a borrowed digit array cannot grow
    mpz_dig_t *dig = dig_alloc(n);
    m_free(z->dig);
    z->dig = dig;
    z->alloc = n;
}

// ---- Construction ----------------------------------------------------------------------

void mpz_init_zero(mpz_t *z) {
    z->neg = 0;
    z->fixed_dig = 0;
    z->alloc = 0;
    z->len = 0;
    z->dig = nullptr;
}

void mpz_init_from_int(mpz_t *z, om_int_t val) {
    mpz_init_zero(z);
    mpz_set_from_int(z, val);
}

void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, om_int_t val) {
    z->neg = 0;
    z->fixed_dig = 1;
    z->alloc = alloc;
    z->len = 0;
    z->dig = dig;
    mpz_set_from_int(z, val);
}

void mpz_deinit(mpz_t *z) {
    if (z != nullptr && !z->fixed_dig) {
        m_free(z->dig);
        z->dig = nullptr;
        z->alloc = 0;
        z->len = 0;
    }
}

static void mpz_set_magnitude(mpz_t *z, unsigned long long mag, bool neg) {
    size_t n = 0;
    for (unsigned long long m = mag; m != 0; m >>= MPZ_DIG_SIZE) {
        ++n;
    }
    mpz_need_dig(z, n);
    for (size_t i = 0; i < n; ++i, mag >>= MPZ_DIG_SIZE) {
        z->dig[i] = (mpz_dig_t)mag;
    }
    z->len = n;
    z->neg = neg && n != 0;
}

void mpz_set_from_int(mpz_t *z, om_int_t val) {
    // Magnitude computed unsigned so that INT32_MIN does not overflow.
    om_uint_t mag = val < 0 ? 0u - (om_uint_t)val : (om_uint_t)val;
    mpz_set_magnitude(z, mag, val < 0);
}

void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed) {
    bool neg = is_signed && val < 0;
    unsigned long long mag = neg ? 0ull - (unsigned long long)val : (unsigned long long)val;
    mpz_set_magnitude(z, mag, neg);
}

void mpz_set(mpz_t *dest, const mpz_t *src) {
    if (dest == src) {
        return;
    }
    mpz_need_dig(dest, src->len);
    if (src->len != 0) {
        memcpy(dest->dig, src->dig, src->len * sizeof(mpz_dig_t));
    }
    dest->len = src->len;
    dest->neg = src->neg;
}

void mpz_set_from_float(mpz_t *z, om_float_t src) {
    uint32_t bits;
    static_assert(sizeof(bits) == sizeof(src), "single-precision float");
    memcpy(&bits, &src, sizeof(bits));
    bool neg = bits >> 31;
    int exp = (int)((bits >> 23) & 0xff);
    // Below 1 (exponent field under the bias), and the non-finite values the
    // caller rejects, give 0.
    if (exp < 127 || exp == 0xff) {
        mpz_set_from_int(z, 0);
        return;
    }
    uint32_t mant = (bits & 0x7fffffu) | 0x800000u;
    int shift = exp - 150;   // value = mant * 2^shift
    if (shift <= 0) {
        mpz_set_magnitude(z, mant >> -shift, neg);
        return;
    }
    size_t n = (size_t)(24 + shift) / MPZ_DIG_SIZE + 1;
    mpz_dig_t *dig = mpz_result_dig(z, n, true);
    memset(dig, 0, n * sizeof(mpz_dig_t));
    size_t d = (size_t)shift / MPZ_DIG_SIZE;
    uint64_t placed = (uint64_t)mant << (shift % MPZ_DIG_SIZE);
    for (size_t i = d; placed != 0; ++i, placed >>= MPZ_DIG_SIZE) {
        dig[i] = (mpz_dig_t)placed;
    }
    mpz_result_set(z, dig, n, n, neg);
}

// The value of c as a digit, or 36 when it is none.
static unsigned int char_digit(char c) {
    if (c >= '0' && c <= '9') {
        return (unsigned int)(c - '0');
    }
    c |= 0x20;   // a-z and A-Z alike
    if (c >= 'a' && c <= 'z') {
        return (unsigned int)(c - 'a') + 10;
    }
    return 36;
}

// dig[0, len) = dig * mul + add (mul and add at most 0xFFFF); returns the new
// length. dig must have room for one more digit.
static size_t mpn_mul_1_add(mpz_dig_t *dig, size_t len, om_uint_t mul, om_uint_t add) {
    om_uint_t carry = add;
    for (size_t i = 0; i < len; ++i) {
        carry += (om_uint_t)dig[i] * mul;
        dig[i] = (mpz_dig_t)carry;
        carry >>= MPZ_DIG_SIZE;
    }
    if (carry != 0) {
        dig[len++] = (mpz_dig_t)carry;
    }
    return len;
}

size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned int base) {
    OM_ASSERT(base >= 2 && base <= 36);
    size_t n_chars = 0;
    while (n_chars < len && char_digit(str[n_chars]) < base) {
        ++n_chars;
    }
    // Each character adds at most ceil(log2(base)) bits.
    unsigned int bits_per_char = 1;
    while ((1u << bits_per_char) < base) {
        ++bits_per_char;
    }
    size_t n_bits;
    if (__builtin_mul_overflow(n_chars, (size_t)bits_per_char, &n_bits)) {
        mpz_size_fail();
    }
    size_t n = dig_sum(n_bits / MPZ_DIG_SIZE, 1);
    mpz_dig_t *dig = mpz_result_dig(z, n, true);
    // Characters go in groups whose combined weight base^k stays below 65536.
    size_t dlen = 0;
    for (size_t i = 0; i < n_chars;) {
        om_uint_t mul = 1, add = 0;
        for (; i < n_chars && mul * base <= DIG_MASK; ++i) {
            mul *= base;
            add = add * base + char_digit(str[i]);
        }
        dlen = mpn_mul_1_add(dig, dlen, mul, add);
    }
    mpz_result_set(z, dig, n, dlen, neg);
    return n_chars;
}

void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf) {
    if (len == 0) {
        mpz_set_from_int(z, 0);
        return;
    }
    size_t n = dig_sum(len / 2, len % 2);
    mpz_dig_t *dig = mpz_result_dig(z, n, true);
    memset(dig, 0, n * sizeof(mpz_dig_t));
    for (size_t i = 0; i < len; ++i) {
        // Byte i counted from the least significant end.
        uint8_t b = big_endian ? buf[len - 1 - i] : buf[i];
        dig[i / 2] |= (mpz_dig_t)(b << (8 * (i % 2)));
    }
    mpz_result_set(z, dig, n, n, false);
}

// ---- Digit arrays ----------------------------------------------------------------------

size_t mpn_remove_trailing_zeros(const mpz_dig_t *dig, size_t len) {
    while (len > 0 && dig[len - 1] == 0) {
        --len;
    }
    return len;
}

int mpn_cmp(const mpz_dig_t *idig, size_t ilen, const mpz_dig_t *jdig, size_t jlen) {
    if (ilen != jlen) {
        return ilen < jlen ? -1 : 1;
    }
    for (size_t i = ilen; i > 0; --i) {
        if (idig[i - 1] != jdig[i - 1]) {
            return idig[i - 1] < jdig[i - 1] ? -1 : 1;
        }
    }
    return 0;
}

size_t mpn_add(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen) {
    om_uint_t carry = 0;
    size_t i = 0;
    for (; i < klen; ++i) {
        carry += (om_uint_t)jdig[i] + kdig[i];
        idig[i] = (mpz_dig_t)carry;
        carry >>= MPZ_DIG_SIZE;
    }
    for (; i < jlen; ++i) {
        carry += jdig[i];
        idig[i] = (mpz_dig_t)carry;
        carry >>= MPZ_DIG_SIZE;
    }
    if (carry != 0) {
        idig[i++] = (mpz_dig_t)carry;
    }
    return i;
}

size_t mpn_sub(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen) {
    om_int_t borrow = 0;   // 0 or -1
    size_t i = 0;
    for (; i < klen; ++i) {
        om_int_t t = (om_int_t)jdig[i] - (om_int_t)kdig[i] + borrow;
        idig[i] = (mpz_dig_t)t;
        borrow = t >> MPZ_DIG_SIZE;
    }
    for (; i < jlen; ++i) {
        om_int_t t = (om_int_t)jdig[i] + borrow;
        idig[i] = (mpz_dig_t)t;
        borrow = t >> MPZ_DIG_SIZE;
    }
    OM_ASSERT(borrow == 0);   // j >= k
    return mpn_remove_trailing_zeros(idig, jlen);
}

// idig = jdig << n bits over jlen digits, from the top down (idig may be
// jdig); returns the untrimmed length jlen + n / 16 + 1.
static size_t mpn_shl(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, size_t n) {
    size_t d = n / MPZ_DIG_SIZE;
    unsigned int b = n % MPZ_DIG_SIZE;
    om_uint_t hi = 0;   // the digit above position j, still unshifted
    for (size_t j = jlen; j > 0; --j) {
        om_uint_t lo = jdig[j - 1];
        idig[j + d] = (mpz_dig_t)(((hi << MPZ_DIG_SIZE) | lo) >> (MPZ_DIG_SIZE - b));
        hi = lo;
    }
    idig[d] = (mpz_dig_t)(hi << b);
    memset(idig, 0, d * sizeof(mpz_dig_t));
    return jlen + d + 1;
}

size_t mpn_shr(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, size_t n) {
    size_t d = n / MPZ_DIG_SIZE;
    if (d >= jlen) {
        return 0;
    }
    unsigned int b = n % MPZ_DIG_SIZE;
    size_t len = jlen - d;
    for (size_t i = 0; i < len; ++i) {
        om_uint_t w = jdig[i + d];
        if (i + d + 1 < jlen) {
            w |= (om_uint_t)jdig[i + d + 1] << MPZ_DIG_SIZE;
        }
        idig[i] = (mpz_dig_t)(w >> b);
    }
    return mpn_remove_trailing_zeros(idig, len);
}

// ---- Comparison, sign and shifts --------------------------------------------------------

int mpz_cmp(const mpz_t *lhs, const mpz_t *rhs) {
    if (lhs->neg != rhs->neg) {
        return lhs->neg ? -1 : 1;
    }
    int c = mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len);
    return lhs->neg ? -c : c;
}

void mpz_abs_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = 0;
}

void mpz_neg_inpl(mpz_t *dest, const mpz_t *z) {
    bool neg = !z->neg && z->len != 0;
    mpz_set(dest, z);
    dest->neg = neg;
}

// dig[0, len) += 1 (in place, room for one more digit); returns the new length.
static size_t mpn_add_one(mpz_dig_t *dig, size_t len) {
    size_t i = 0;
    for (; i < len && dig[i] == DIG_MASK; ++i) {
        dig[i] = 0;
    }
    if (i == len) {
        dig[len++] = 1;
    } else {
        ++dig[i];
    }
    return len;
}

// dest = |z| + 1, or |z| - 1 when down (|z| >= 1), with the given sign.
static void mpz_mag_step(mpz_t *dest, const mpz_t *z, bool down, bool neg) {
    static const mpz_dig_t one = 1;
    size_t n = dig_sum(z->len, 1);
    mpz_dig_t *dig = mpz_result_dig(dest, n, true);
    size_t len;
    if (down) {
        len = mpn_sub(dig, z->dig, z->len, &one, 1);
    } else {
        if (z->len != 0) {
            memmove(dig, z->dig, z->len * sizeof(mpz_dig_t));
        }
        len = mpn_add_one(dig, z->len);
    }
    mpz_result_set(dest, dig, n, len, neg);
}

void mpz_not_inpl(mpz_t *dest, const mpz_t *z) {
    if (z->neg) {
        mpz_mag_step(dest, z, true, false);    // ~(-m) = m - 1
    } else {
        mpz_mag_step(dest, z, false, true);    // ~m = -(m + 1)
    }
}

void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs) {
    if (lhs->len == 0) {
        mpz_set_from_int(dest, 0);
        return;
    }
    size_t n = dig_sum(dig_sum(lhs->len, rhs / MPZ_DIG_SIZE), 1);
    bool neg = lhs->neg;
    mpz_dig_t *dig = mpz_result_dig(dest, n, true);
    size_t len = mpn_shl(dig, lhs->dig, lhs->len, rhs);
    mpz_result_set(dest, dig, n, len, neg);
}

// True when any of the low n bits of the magnitude is set.
static bool mpn_low_bits_set(const mpz_dig_t *dig, size_t len, size_t n) {
    size_t d = n / MPZ_DIG_SIZE;
    for (size_t i = 0; i < d && i < len; ++i) {
        if (dig[i] != 0) {
            return true;
        }
    }
    return d < len && (dig[d] & ((1u << (n % MPZ_DIG_SIZE)) - 1)) != 0;
}

void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs) {
    bool neg = lhs->neg;
    // A negative value rounds toward negative infinity: one more on the
    // magnitude when a set bit is shifted out (a carry may add a digit).
    bool round = neg && mpn_low_bits_set(lhs->dig, lhs->len, rhs);
    size_t d = rhs / MPZ_DIG_SIZE;
    size_t n = (d < lhs->len ? lhs->len - d : 0) + 1;
    mpz_dig_t *dig = mpz_result_dig(dest, n, true);
    size_t len = mpn_shr(dig, lhs->dig, lhs->len, rhs);
    if (round) {
        len = mpn_add_one(dig, len);
    }
    mpz_result_set(dest, dig, n, len, neg);
}

// ---- Addition and subtraction -----------------------------------------------------------

// dest = lhs + (rhs with its sign flipped when flip_rhs).
static void mpz_add_signed(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, bool flip_rhs) {
    bool rneg = rhs->neg ^ (flip_rhs && rhs->len != 0);
    const mpz_t *j = lhs, *k = rhs;
    bool jneg = lhs->neg, kneg = rneg;
    if (mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len) < 0) {
        j = rhs, k = lhs;
        jneg = rneg, kneg = lhs->neg;
    }
    size_t n = dig_sum(j->len, 1);
    mpz_dig_t *dig = mpz_result_dig(dest, n, true);
    size_t len = jneg == kneg ? mpn_add(dig, j->dig, j->len, k->dig, k->len)
                              : mpn_sub(dig, j->dig, j->len, k->dig, k->len);
    // |j| >= |k|: the result has j's sign (and none when it is zero).
    mpz_result_set(dest, dig, n, len, jneg);
}

void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_add_signed(dest, lhs, rhs, false);
}

void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_add_signed(dest, lhs, rhs, true);
}

// ---- Bitwise operations -----------------------------------------------------------------

// Digits of a value in infinite two's complement, produced from the least
// significant up: a negative magnitude m reads as ~m + 1, extended with 0xFFFF.
struct twos_reader_t {
    const mpz_dig_t *dig;
    size_t len;
    om_uint_t carry;   // 1 while every digit read so far was 0 (negatives only)
    om_uint_t flip;    // 0xFFFF for negatives, else 0
};

static void twos_init(twos_reader_t *r, const mpz_t *z) {
    r->dig = z->dig;
    r->len = z->len;
    r->carry = z->neg ? 1 : 0;
    r->flip = z->neg ? DIG_MASK : 0;
}

static om_uint_t twos_next(twos_reader_t *r, size_t i) {
    om_uint_t d = ((i < r->len ? r->dig[i] : 0) ^ r->flip) + r->carry;
    r->carry = d >> MPZ_DIG_SIZE;
    return d & DIG_MASK;
}

enum bitwise_op_t { BITWISE_AND, BITWISE_OR, BITWISE_XOR };

static void mpz_bitwise(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, bitwise_op_t op) {
    bool ln = lhs->neg, rn = rhs->neg;
    bool neg = op == BITWISE_AND ? (ln && rn) : op == BITWISE_OR ? (ln || rn) : (ln != rn);
    // Beyond the longer operand every digit is its extension, so one more
    // digit holds the result's extension; turning a negative result back
    // into a magnitude can carry into it.
    size_t n = dig_sum(lhs->len > rhs->len ? lhs->len : rhs->len, 1);
    twos_reader_t a, b;
    twos_init(&a, lhs);
    twos_init(&b, rhs);
    mpz_dig_t *dig = mpz_result_dig(dest, n, true);
    om_uint_t carry = neg ? 1 : 0, flip = neg ? DIG_MASK : 0;
    for (size_t i = 0; i < n; ++i) {
        om_uint_t x = twos_next(&a, i), y = twos_next(&b, i);
        om_uint_t r = op == BITWISE_AND ? (x & y) : op == BITWISE_OR ? (x | y) : (x ^ y);
        r = (r ^ flip) + carry;
        carry = r >> MPZ_DIG_SIZE;
        dig[i] = (mpz_dig_t)r;
    }
    mpz_result_set(dest, dig, n, n, neg);
}

void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_bitwise(dest, lhs, rhs, BITWISE_AND);
}

void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_bitwise(dest, lhs, rhs, BITWISE_OR);
}

void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_bitwise(dest, lhs, rhs, BITWISE_XOR);
}

// ---- Multiplication and power ------------------------------------------------------------

// idig[0, jlen + klen) = jdig * kdig, the rows of the digits of k taken two
// at a time, with the background callbacks run after each pass. idig must not overlap either operand.
static size_t mpn_mul(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen) {
    if (klen == 1) {
        // One row (10 * x, x * i): written straight, nothing to add to.
        om_uint_t m = kdig[0], carry = 0;
        for (size_t j = 0; j < jlen; ++j) {
            carry += (om_uint_t)jdig[j] * m;   // at most 0xFFFE0001 + 0xFFFF
            idig[j] = (mpz_dig_t)carry;
            carry >>= MPZ_DIG_SIZE;
        }
        idig[jlen] = (mpz_dig_t)carry;
        background_callback_run_all();
        return mpn_remove_trailing_zeros(idig, jlen + 1);
    }
    memset(idig, 0, (jlen + klen) * sizeof(mpz_dig_t));
    size_t k = 0;
    // Two rows per pass: each digit of the result is read and written once
    // for both multipliers. Column j takes jdig[j] * m0 (carry c0) and then
    // jdig[j - 1] * m1 (carry c1); each sum is at most 0xFFFE0001 + 0xFFFF +
    // 0xFFFF and fits 32 bits. The columns jlen and jlen + 1 are still zero.
    for (; k + 1 < klen; k += 2) {
        om_uint_t m0 = kdig[k], m1 = kdig[k + 1], c0 = 0, c1 = 0, prev = 0;
        mpz_dig_t *row = idig + k;
        for (size_t j = 0; j < jlen; ++j) {
            om_uint_t a = jdig[j];
            om_uint_t t0 = a * m0 + row[j] + c0;
            c0 = t0 >> MPZ_DIG_SIZE;
            om_uint_t t1 = prev * m1 + (t0 & DIG_MASK) + c1;
            row[j] = (mpz_dig_t)t1;
            c1 = t1 >> MPZ_DIG_SIZE;
            prev = a;
        }
        om_uint_t t1 = prev * m1 + c0 + c1;
        row[jlen] = (mpz_dig_t)t1;
        row[jlen + 1] = (mpz_dig_t)(t1 >> MPZ_DIG_SIZE);
        background_callback_run_all();
    }
    for (; k < klen; ++k) {
        om_uint_t m = kdig[k], carry = 0;
        mpz_dig_t *row = idig + k;
        for (size_t j = 0; j < jlen; ++j) {
            // At most 0xFFFF * 0xFFFF + 0xFFFF + 0xFFFF: fits 32 bits.
            carry += (om_uint_t)jdig[j] * m + row[j];
            row[j] = (mpz_dig_t)carry;
            carry >>= MPZ_DIG_SIZE;
        }
        row[jlen] = (mpz_dig_t)carry;
        background_callback_run_all();
    }
    return mpn_remove_trailing_zeros(idig, jlen + klen);
}

void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    if (lhs->len == 0 || rhs->len == 0) {
        mpz_set_from_int(dest, 0);
        return;
    }
    bool neg = lhs->neg != rhs->neg;
    size_t n = dig_sum(lhs->len, rhs->len);
    // The product cannot be written over an operand it still reads. The
    // array's start is kept in memory so that a collection run by a
    // background callback sees it.
    mpz_dig_t *volatile dig = mpz_result_dig(dest, n, dest != lhs && dest != rhs);
    // One row per digit of the shorter operand: the same product with the
    // fewest rows (and background checks), e.g. one row for 10 * x.
    const mpz_t *rows = rhs->len <= lhs->len ? rhs : lhs;
    const mpz_t *cols = rows == rhs ? lhs : rhs;
    size_t len = mpn_mul(dig, cols->dig, cols->len, rows->dig, rows->len);
    mpz_result_set(dest, dig, n, len, neg);
}

void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    OM_ASSERT(!rhs->neg);
    if (rhs->len == 0) {
        mpz_set_from_int(dest, 1);
        return;
    }
    if (lhs->len == 0) {
        mpz_set_from_int(dest, 0);
        return;
    }
    if (lhs->len == 1 && lhs->dig[0] == 1) {
        // +-1 ** e: no work whatever the size of e.
        mpz_set_from_int(dest, lhs->neg && (rhs->dig[0] & 1) ? -1 : 1);
        return;
    }
    // |lhs| >= 2, so the result has more than (bit_length - 1) * e bits:
    // refuse at once what no digit array could hold.
    if (rhs->len > 2 ||
        (uint64_t)(mpz_bit_length(lhs) - 1) * mpz_as_uint_truncated(rhs) > (uint64_t)MPZ_MAX_DIG * MPZ_DIG_SIZE) {
        mpz_size_fail();
    }
    // Working copies, so that dest may be either operand; they live in this
    // frame, where the collector finds their arrays.
    mpz_t base, result, exp;
    mpz_init_zero(&base);
    mpz_init_zero(&exp);
    mpz_init_from_int(&result, 1);
    mpz_set(&base, lhs);
    mpz_set(&exp, rhs);
    size_t n_bits = mpz_bit_length(&exp);
    for (size_t i = 0; i < n_bits; ++i) {
        if ((exp.dig[i / MPZ_DIG_SIZE] >> (i % MPZ_DIG_SIZE)) & 1) {
            mpz_mul_inpl(&result, &result, &base);
        }
        if (i + 1 < n_bits) {
            mpz_mul_inpl(&base, &base, &base);
        }
    }
    mpz_deinit(&base);
    mpz_deinit(&exp);
    // result's array is fresh: dest takes it over.
    mpz_result_set(dest, result.dig, result.alloc, result.len, result.neg);
}

// ---- Division ------------------------------------------------------------------------------

// Knuth's long division of magnitudes in base 65536 (algorithm D).
// Inputs: u (ulen digits) and v (vlen >= 1 digits, top digit non-zero),
// ulen >= vlen. Scratch: un has room for ulen + 1 digits and vn for vlen.
// Output: q[0, ulen - vlen + 1) and the remainder in un[0, vlen).
static void mpn_divmod(mpz_dig_t *q, mpz_dig_t *un, mpz_dig_t *vn, const mpz_dig_t *u, size_t ulen,
                       const mpz_dig_t *v, size_t vlen) {
    if (vlen == 1) {
        // Short division by one digit.
        om_uint_t d = v[0], rem = 0;
        for (size_t i = ulen; i > 0; --i) {
            om_uint_t cur = (rem << MPZ_DIG_SIZE) | u[i - 1];
            q[i - 1] = (mpz_dig_t)(cur / d);
            rem = cur % d;
        }
        un[0] = (mpz_dig_t)rem;
        return;
    }
    // Normalise: shift both so that the divisor's top digit has its high bit set.
    unsigned int s = (unsigned int)__builtin_clz((om_uint_t)v[vlen - 1]) - (32 - MPZ_DIG_SIZE);
    mpn_shl(vn, v, vlen, s);   // vlen + 1 digits written, the top one 0
    mpn_shl(un, u, ulen, s);   // ulen + 1 digits
    om_uint_t vtop = vn[vlen - 1], vnext = vn[vlen - 2];
    for (size_t j = ulen - vlen + 1; j > 0; --j) {
        mpz_dig_t *w = un + (j - 1);   // the window un[j - 1, j - 1 + vlen]
        // Estimate from the top two digits of the window, capped at one digit,
        // then corrected with the divisor's second digit: at most one too big.
        om_uint_t num = ((om_uint_t)w[vlen] << MPZ_DIG_SIZE) | w[vlen - 1];
        om_uint_t qhat = num / vtop, rhat = num % vtop;
        if (qhat > DIG_MASK) {
            qhat = DIG_MASK;
            rhat = num - qhat * vtop;
        }
        while (rhat <= DIG_MASK && qhat * vnext > ((rhat << MPZ_DIG_SIZE) | w[vlen - 2])) {
            --qhat;
            rhat += vtop;
        }
        // Multiply and subtract.
        om_uint_t carry = 0;
        om_int_t borrow = 0;
        for (size_t i = 0; i < vlen; ++i) {
            carry += qhat * vn[i];
            om_int_t t = (om_int_t)w[i] - (om_int_t)(carry & DIG_MASK) + borrow;
            w[i] = (mpz_dig_t)t;
            borrow = t >> MPZ_DIG_SIZE;
            carry >>= MPZ_DIG_SIZE;
        }
        om_int_t t = (om_int_t)w[vlen] - (om_int_t)carry + borrow;
        w[vlen] = (mpz_dig_t)t;
        if (t < 0) {
            // The estimate was one too big: add the divisor back.
            --qhat;
            om_uint_t c = 0;
            for (size_t i = 0; i < vlen; ++i) {
                c += (om_uint_t)w[i] + vn[i];
                w[i] = (mpz_dig_t)c;
                c >>= MPZ_DIG_SIZE;
            }
            w[vlen] = (mpz_dig_t)(w[vlen] + c);
        }
        q[j - 1] = (mpz_dig_t)qhat;
    }
    // Un-normalise the remainder.
    mpn_shr(un, un, vlen, s);
}

void mpz_divmod_inpl(mpz_t *dest_quo, mpz_t *dest_rem, const mpz_t *lhs, const mpz_t *rhs) {
    OM_ASSERT(rhs->len != 0 && dest_quo != dest_rem);
    const mpz_dig_t *u = lhs->dig, *v = rhs->dig;
    size_t ulen = lhs->len, vlen = rhs->len;
    bool lneg = lhs->neg, rneg = rhs->neg;
    // Every array first, so that a MemoryError changes nothing. The
    // quotient has one spare digit for the floor correction below; the
    // remainder array doubles as the dividend's scratch and is cut to the
    // divisor's length when it is installed.
    // Short division needs one remainder digit and no scratch; long division
    // keeps the normalised divisor (vlen + 1 digits) after the dividend's
    // scratch in the same array, which is shrunk when it is installed.
    bool long_div = ulen >= vlen && vlen > 1;
    size_t qn = ulen >= vlen ? ulen - vlen + 2 : 1;
    size_t un_len = long_div ? dig_sum(ulen, 1) : 0;
    size_t rn = long_div ? dig_sum(un_len, dig_sum(vlen, 1)) : ulen >= vlen ? 1 : vlen;
    mpz_dig_t *q = dig_alloc(qn);
    mpz_dig_t *r = dig_alloc(rn);
    mpz_dig_t *vn = long_div ? r + un_len : nullptr;
    memset(q, 0, qn * sizeof(mpz_dig_t));
    size_t qlen, rlen;
    if (ulen >= vlen) {
        mpn_divmod(q, r, vn, u, ulen, v, vlen);
        qlen = mpn_remove_trailing_zeros(q, ulen - vlen + 1);
        rlen = mpn_remove_trailing_zeros(r, vlen);
    } else {
        // |lhs| < |rhs|: quotient 0, remainder lhs.
        if (ulen != 0) {
            memcpy(r, u, ulen * sizeof(mpz_dig_t));
        }
        qlen = 0;
        rlen = ulen;
    }
    // Floor division: with differing signs and a remainder, the quotient
    // moves one further from zero and the remainder becomes |rhs| - r.
    if (lneg != rneg && rlen != 0) {
        qlen = mpn_add_one(q, qlen);
        rlen = mpn_sub(r, v, vlen, r, rlen);
    }
    mpz_result_set(dest_quo, q, qn, qlen, lneg != rneg);
    mpz_result_set(dest_rem, r, rn, rlen, rneg);
}

// ---- Conversions -------------------------------------------------------------------------

void mpz_as_bytes(const mpz_t *z, bool big_endian, bool as_signed, size_t len, uint8_t *buf) {
    (void)as_signed;   // the bits are the same; the caller has checked the range
    twos_reader_t rd;
    twos_init(&rd, z);
    om_uint_t d = 0;
    for (size_t i = 0; i < len; ++i) {
        if (i % 2 == 0) {
            d = twos_next(&rd, i / 2);
        }
        uint8_t b = (uint8_t)(d >> (8 * (i % 2)));
        buf[big_endian ? len - 1 - i : i] = b;
    }
}

size_t mpz_bit_length(const mpz_t *z) {
    if (z->len == 0) {
        return 0;
    }
    return (z->len - 1) * MPZ_DIG_SIZE + (32 - (size_t)__builtin_clz((om_uint_t)z->dig[z->len - 1]));
}

om_uint_t mpz_as_uint_truncated(const mpz_t *z) {
    om_uint_t v = 0;
    for (size_t i = z->len < 2 ? z->len : 2; i > 0; --i) {
        v = (v << MPZ_DIG_SIZE) | z->dig[i - 1];
    }
    return z->neg ? 0u - v : v;
}

om_int_t mpz_hash(const mpz_t *z) { return (om_int_t)mpz_as_uint_truncated(z); }

bool mpz_as_int_checked(const mpz_t *z, om_int_t *value) {
    om_uint_t mag = 0;
    for (size_t i = z->len; i > 0; --i) {
        if (mag > 0xffffu) {
            return false;
        }
        mag = (mag << MPZ_DIG_SIZE) | z->dig[i - 1];
    }
    if (mag > (z->neg ? 0x80000000u : 0x7fffffffu)) {
        return false;
    }
    *value = (om_int_t)(z->neg ? 0u - mag : mag);
    return true;
}

om_float_t mpz_as_float(const mpz_t *z) {
    om_float_t val = 0.0f;
    for (size_t i = z->len; i > 0; --i) {
        val = val * 65536.0f + (om_float_t)z->dig[i - 1];
    }
    return z->neg ? -val : val;
}
