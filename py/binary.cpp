// The binary value codec (see py/binary.h for the typecodes and the range
// rules). Integers are assembled byte by byte, so the code runs the same on
// any host byte order; native order is little-endian.
#include "py/binary.h"

#include <cstring>

#include "py/misc.h"
#include "py/mpz.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/runtime.h"

// ---- Sizes ---------------------------------------------------------------------------

static size_t item_size(char val_type) {
    switch (val_type) {
        case OM_BYTEARRAY_TYPECODE:
        case 'b':
        case 'B':
        case 'x':
            return 1;
        case 'h':
        case 'H':
        case 'e':
            return 2;
        case 'i':
        case 'I':
        case 'l':
        case 'L':
        case 'f':
            return 4;
        case 'q':
        case 'Q':
        case 'd':
            return 8;
        default:
            return 0;
    }
}

size_t om_binary_get_size(char struct_type, char val_type, size_t *palign) {
    if (struct_type != '@' && struct_type != '<' && struct_type != '>') {
        om_raise_ValueError(OM_ERROR_TEXT("bad typecode"));
    }
    size_t size = item_size(val_type);
    if (palign != nullptr) {
        *palign = struct_type == '@' && size != 0 ? size : 1;
    }
    return size;
}

static bool is_signed_code(char val_type) {
    return val_type == 'b' || val_type == 'h' || val_type == 'i' || val_type == 'l' || val_type == 'q';
}

static bool is_float_code(char val_type) { return val_type == 'f' || val_type == 'd' || val_type == 'e'; }

// ---- Integers ------------------------------------------------------------------------

long long om_binary_get_int(size_t size, bool is_signed, bool big_endian, const uint8_t *src) {
    unsigned long long v = 0;
    for (size_t i = 0; i < size; ++i) {
        v = (v << 8) | src[big_endian ? i : size - 1 - i];
    }
    if (is_signed && size < 8 && (v >> (8 * size - 1)) != 0) {
        v |= ~0ULL << (8 * size);
    }
    return (long long)v;
}

void om_binary_set_int(size_t size, bool big_endian, uint8_t *dest, unsigned long long val) {
    for (size_t i = 0; i < size; ++i) {
        dest[big_endian ? size - 1 - i : i] = (uint8_t)val;
        val >>= 8;
    }
}

[[noreturn]] static void raise_does_not_fit(size_t size) {
    om_raise_msg_varg(&om_type_OverflowError, OM_ERROR_TEXT("value must fit in %d byte(s)"), (int)size);
}

// The 64-bit two's complement of integer v after checking that v fits size
// bytes as a signed or unsigned value. A float (or any non-integer) raises
// TypeError through the integer conversion.
static unsigned long long int_bits_checked(om_obj_t v, size_t size, bool is_signed) {
    bool neg;
    unsigned long long bits;
    if (om_obj_is_obj(v) && om_obj_get_type(v) == &om_type_int) {
        const mpz_t *z = &om_obj_to_ptr<om_obj_int_t>(v)->mpz;
        if (mpz_bit_length(z) > 64) {
            raise_does_not_fit(size);
        }
        // 9 bytes hold every magnitude below 2^64 with its sign.
        uint8_t b[9];
        mpz_as_bytes(z, false, true, sizeof(b), b);
        bits = (unsigned long long)om_binary_get_int(8, false, false, b);
        neg = b[8] != 0;
        if (neg && (long long)bits >= 0) {
            raise_does_not_fit(size);   // below -2^63
        }
    } else {
        long long x = om_obj_get_int(v);
        neg = x < 0;
        bits = (unsigned long long)x;
    }
    unsigned int nbits = 8 * (unsigned int)size;
    bool fits;
    if (!is_signed) {
        fits = !neg && (nbits == 64 || bits < (1ULL << nbits));
    } else if (!neg) {
        fits = bits < (1ULL << (nbits - 1));
    } else {
        fits = nbits == 64 || (long long)bits >= -(long long)(1ULL << (nbits - 1));
    }
    if (!fits) {
        raise_does_not_fit(size);
    }
    return bits;
}

// ---- Half precision ---------------------------------------------------------------------

uint16_t om_binary_float_to_half(om_float_t f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof(b));
    uint32_t sign = (b >> 16) & 0x8000u;
    uint32_t e = (b >> 23) & 0xffu;
    uint32_t m = b & 0x7fffffu;
    // Top 10 mantissa bits, rounded half up on bit 12.
    uint32_t r = (m >> 13) + ((m >> 12) & 1u);
    if (e == 255) {
        if (m == 0) {
            return (uint16_t)(sign | 0x7c00u);
        }
        // A NaN keeps its top mantissa bits unrounded: rounding could carry
        // into the sign or leave a zero mantissa (an infinity).
        uint32_t nm = m >> 13;
        return (uint16_t)(sign | 0x7c00u | (nm != 0 ? nm : 0x200u));
    }
    if (e >= 143) {
        return (uint16_t)(sign | 0x7c00u);
    }
    if (e >= 113) {
        uint32_t he = e - 112;
        if (r == 0x400u) {
            // The carry moves into the exponent (31 is infinity).
            he += 1;
            r = 0;
        }
        return (uint16_t)(sign | (he << 10) | r);
    }
    if (e >= 101) {
        uint32_t d = (1024u + r) >> (112 - e);
        // A mantissa of 1024 is the smallest normal number: its bit is the
        // exponent's lowest.
        return (uint16_t)(sign | ((d >> 1) + (d & 1u)));
    }
    return (uint16_t)sign;
}

om_float_t om_binary_half_to_float(uint16_t h) {
    uint32_t sign = (uint32_t)(h & 0x8000u) << 16;
    uint32_t e = (h >> 10) & 0x1fu;
    uint32_t m = h & 0x3ffu;
    uint32_t b;
    if (e == 31) {
        b = sign | 0x7f800000u | (m << 13);
    } else if (e != 0) {
        b = sign | ((e + 112) << 23) | (m << 13);
    } else if (m == 0) {
        b = sign;
    } else {
        // Subnormal: shift the leading bit up to the implicit position.
        uint32_t fe = 113;
        while ((m & 0x400u) == 0) {
            m <<= 1;
            fe -= 1;
        }
        b = sign | (fe << 23) | ((m & 0x3ffu) << 13);
    }
    om_float_t f;
    std::memcpy(&f, &b, sizeof(f));
    return f;
}

// ---- Values at a place -------------------------------------------------------------------

// The value of size bytes at p under the given order.
static om_obj_t decode_val(char val_type, size_t size, bool big_endian, const uint8_t *p) {
    if (is_float_code(val_type)) {
        if (val_type == 'e') {
            return om_obj_new_float(om_binary_half_to_float((uint16_t)om_binary_get_int(2, false, big_endian, p)));
        }
        if (val_type == 'f') {
            uint32_t b = (uint32_t)om_binary_get_int(4, false, big_endian, p);
            om_float_t f;
            std::memcpy(&f, &b, sizeof(f));
            return om_obj_new_float(f);
        }
        unsigned long long b = (unsigned long long)om_binary_get_int(8, false, big_endian, p);
        double d;
        std::memcpy(&d, &b, sizeof(d));
        return om_obj_new_float((om_float_t)d);
    }
    bool is_signed = is_signed_code(val_type);
    long long v = om_binary_get_int(size, is_signed, big_endian, p);
    if (!is_signed && size == 8) {
        return om_obj_new_int_from_ull((unsigned long long)v);
    }
    return om_obj_new_int_from_ll(v);
}

// Converts val_in for val_type and writes it at p; nothing is written when
// the conversion raises.
static void encode_val(char val_type, size_t size, bool big_endian, om_obj_t val_in, uint8_t *p) {
    unsigned long long bits;
    if (is_float_code(val_type)) {
        om_float_t f = om_obj_get_float(val_in);
        if (val_type == 'e') {
            bits = om_binary_float_to_half(f);
        } else if (val_type == 'f') {
            uint32_t b;
            std::memcpy(&b, &f, sizeof(b));
            bits = b;
        } else {
            double d = (double)f;
            std::memcpy(&bits, &d, sizeof(bits));
        }
    } else {
        bits = int_bits_checked(val_in, size, is_signed_code(val_type));
    }
    om_binary_set_int(size, big_endian, p, bits);
}

om_obj_t om_binary_get_val_array(char typecode, const void *p, size_t index) {
    size_t size = item_size(typecode);
    OM_ASSERT(size != 0);
    return decode_val(typecode, size, false, static_cast<const uint8_t *>(p) + index * size);
}

void om_binary_set_val_array(char typecode, void *p, size_t index, om_obj_t val_in) {
    size_t size = item_size(typecode);
    OM_ASSERT(size != 0);
    encode_val(typecode, size, false, val_in, static_cast<uint8_t *>(p) + index * size);
}

void om_binary_set_val_array_from_int(char typecode, void *p, size_t index, om_int_t val) {
    size_t size = item_size(typecode);
    OM_ASSERT(size != 0);
    uint8_t *dest = static_cast<uint8_t *>(p) + index * size;
    if (is_float_code(typecode)) {
        encode_val(typecode, size, false, om_obj_new_float((om_float_t)val), dest);
        return;
    }
    // Small enough for every check to be done on the machine word.
    bool is_signed = is_signed_code(typecode);
    unsigned int nbits = 8 * (unsigned int)size;
    long long v = val;
    bool fits = is_signed ? (nbits >= 32 || (v >= -(1LL << (nbits - 1)) && v < (1LL << (nbits - 1))))
                          : (v >= 0 && (nbits >= 32 || v < (1LL << nbits)));
    if (!fits) {
        raise_does_not_fit(size);
    }
    om_binary_set_int(size, false, dest, (unsigned long long)v);
}

// The position of the next value: *ptr, aligned relative to p_base under '@'.
static uint8_t *value_place(char struct_type, char val_type, uint8_t *p_base, uint8_t **ptr, size_t *size) {
    size_t align;
    *size = om_binary_get_size(struct_type, val_type, &align);
    if (*size == 0) {
        om_raise_ValueError(OM_ERROR_TEXT("bad typecode"));
    }
    uintptr_t off = (uintptr_t)(*ptr - p_base);
    off = (off + align - 1) / align * align;
    return p_base + off;
}

om_obj_t om_binary_get_val(char struct_type, char val_type, uint8_t *p_base, uint8_t **ptr) {
    size_t size;
    uint8_t *p = value_place(struct_type, val_type, p_base, ptr, &size);
    *ptr = p + size;
    return decode_val(val_type, size, struct_type == '>', p);
}

void om_binary_set_val(char struct_type, char val_type, om_obj_t val_in, uint8_t *p_base, uint8_t **ptr) {
    size_t size;
    uint8_t *p = value_place(struct_type, val_type, p_base, ptr, &size);
    encode_val(val_type, size, struct_type == '>', val_in, p);
    *ptr = p + size;
}
