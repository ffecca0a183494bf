// Big-integer digits: the machine-integer half (see py/mpz.h).
#include "py/mpz.h"

#include "py/misc.h"

void mpz_init_zero(mpz_t *z) {
    z->neg = 0;
    z->fixed_dig = 0;
    z->alloc = 0;
    z->len = 0;
    z->dig = nullptr;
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
    }
}

// Makes room for n digits: exactly n (at least 2), never for a fixed array.
static void mpz_need_dig(mpz_t *z, size_t n) {
    if (n < 2) {
        n = 2;
    }
    if (n <= z->alloc) {
        return;
    }
    if (z->fixed_dig) {
        __builtin_trap();   // a borrowed digit array cannot grow: internal error
    }
    z->dig = static_cast<mpz_dig_t *>(m_realloc(z->dig, n * sizeof(mpz_dig_t)));
    z->alloc = n;
}

static void mpz_set_magnitude(mpz_t *z, unsigned long long mag, bool neg) {
    mpz_need_dig(z, 4);
    size_t len = 0;
    while (mag != 0) {
        z->dig[len++] = (mpz_dig_t)mag;
        mag >>= MPZ_DIG_SIZE;
    }
    z->len = len;
    z->neg = neg && len != 0;
}

void mpz_set_from_int(mpz_t *z, om_int_t val) {
    // Magnitude computed unsigned so that INT32_MIN does not overflow.
    om_uint_t mag = val < 0 ? 0u - (om_uint_t)val : (om_uint_t)val;
    mpz_need_dig(z, 2);
    z->len = 0;
    while (mag != 0) {
        z->dig[z->len++] = (mpz_dig_t)mag;
        mag >>= MPZ_DIG_SIZE;
    }
    z->neg = val < 0;
}

void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed) {
    bool neg = is_signed && val < 0;
    unsigned long long mag = neg ? 0ull - (unsigned long long)val : (unsigned long long)val;
    mpz_set_magnitude(z, mag, neg);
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
