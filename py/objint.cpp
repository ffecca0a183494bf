// The int type: construction from machine integers, extraction back,
// hashing, the text of an integer in bases 2 to 16 with prefix and grouping,
// the constructor and the methods (bit_length, from_bytes, to_bytes). The
// arithmetic lives in py/objint_mpz.cpp.
#include "py/objint.h"

#include <cstring>

#include "py/misc.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/parsenumbase.h"
#include "py/runtime.h"

// The object starts as zero, a value that must not stay in a heap integer, so callers test the
// small range first and store a larger magnitude before returning it.
static om_obj_int_t *new_big(void) {
    om_obj_int_t *o = om_obj_malloc(om_obj_int_t, &om_type_int);
    mpz_init_zero(&o->mpz);
    return o;
}

om_obj_t om_obj_new_int_from_ll(long long v) {
    // The range test is done in long long, before the cast: narrowing first would drop the high
    // bits and could make a large value look small.
    if (v >= OM_SMALL_INT_MIN && v <= OM_SMALL_INT_MAX) {
        return om_obj_new_small_int((om_int_t)v);
    }
    om_obj_int_t *o = new_big();
    mpz_set_from_ll(&o->mpz, v, true);
    return om_obj_from_ptr(o);
}

om_obj_t om_obj_new_int_from_ull(unsigned long long v) {
    if (v <= (unsigned long long)OM_SMALL_INT_MAX) {
        return om_obj_new_small_int((om_int_t)v);
    }
    om_obj_int_t *o = new_big();
    // The cast only carries the bits. 2^64 - 1 arrives as -1, and the false flag has it read as an
    // unsigned magnitude rather than a negative number.
    mpz_set_from_ll(&o->mpz, (long long)v, false);
    return om_obj_from_ptr(o);
}

om_obj_t om_obj_new_int(om_int_t v) {
    if (om_small_int_fits(v)) {
        return om_obj_new_small_int(v);
    }
    // The value is known to be outside the small range here, so the range test in
    // om_obj_new_int_from_ll fails again and a big integer is built.
    return om_obj_new_int_from_ll(v);
}

om_obj_t om_obj_new_int_from_uint(om_uint_t v) {
    if (om_small_int_fits_unsigned(v)) {
        return om_obj_new_small_int((om_int_t)v);
    }
    // Widening an unsigned word fills with zeros, so 0x80000000 stays 2^31 and does not turn
    // negative.
    return om_obj_new_int_from_ull(v);
}

om_int_t om_obj_int_get_checked(om_obj_t o) {
    if (om_obj_is_small_int(o)) {
        return om_obj_small_int_value(o);
    }
    om_int_t v;
    // A big integer can still fit the word, because small integers have 31 bits and the word 32:
    // 2^30 is a heap object yet is returned here, while 2^31 raises.
    if (!mpz_as_int_checked(&om_obj_to_ptr<om_obj_int_t>(o)->mpz, &v)) {
        om_raise_msg(&om_type_OverflowError, OM_ERROR_TEXT("overflow converting long int to machine word"));
    }
    return v;
}

om_int_t om_obj_int_get_truncated(om_obj_t o) {
    if (om_obj_is_small_int(o)) {
        return om_obj_small_int_value(o);
    }
    return (om_int_t)mpz_as_uint_truncated(&om_obj_to_ptr<om_obj_int_t>(o)->mpz);
}

// Whatever is not a small int is cast to om_obj_int_t without a type check, so a bool must be
// converted beforehand, as int_as_float in py/objint_mpz.cpp does.
om_float_t om_obj_int_as_float_impl(om_obj_t o) {
    if (om_obj_is_small_int(o)) {
        return (om_float_t)om_obj_small_int_value(o);
    }
    return mpz_as_float(&om_obj_to_ptr<om_obj_int_t>(o)->mpz);
}

om_int_t om_obj_int_hash(om_obj_t o) {
    if (om_obj_is_small_int(o)) {
        return om_obj_small_int_value(o);
    }
    // The hash must fit a small integer because om_obj_int_unary_op wraps it as one without a
    // check. Bit 30 becomes the sign: 0x40000000 turns into -2^30.
    return om_hash_to_small_int_value((om_uint_t)mpz_hash(&om_obj_to_ptr<om_obj_int_t>(o)->mpz));
}

// ---- Integer text ---------------------------------------------------------------

// floor(log2(base)) for bases 1..16.
static const uint8_t log_base2_floor[] = {0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4};

size_t om_int_format_size(size_t num_bits, int base, const char *prefix, char comma) {
    // Base 1 would divide by the table's zero entry, and a base above 16 would read past its end.
    OM_ASSERT(base >= 2 && base <= 16);
    // Rounding the logarithm down overestimates the digits, but the division can still come out
    // one short: 32 bits in base 8 give 32 / 3 = 10, while 11 digits may be needed. The slack byte
    // in the return value covers that one.
    size_t num_digits = num_bits / log_base2_floor[base - 1];
    // Dividing the possibly short count is still enough, since n + 1 digits take n / group
    // separators: 11 octal digits in groups of 4 need 10 / 4 = 2.
    size_t num_commas = comma ? num_digits / (base == 10 ? 3 : 4) : 0;
    size_t prefix_len = prefix ? std::strlen(prefix) : 0;
    return num_digits + num_commas + prefix_len + 3;   // sign, terminator, slack
}

// Writes text backwards from end (exclusive), never below start: the digits
// of the magnitude produced by next_digit (which returns false once the
// magnitude is zero, after at least one digit), grouped, then the prefix and
// the sign. Returns the start of the text.
template <typename NextDigit>
static char *int_text_backwards(char *start, char *end, NextDigit next_digit, int base, const char *prefix,
                                char base_char, char comma, bool neg) {
    char *p = end;
    int group = base == 10 ? 3 : 4;
    int in_group = 0;
    bool more;
    do {
        unsigned int d;
        more = next_digit(&d);
        // The separator is written only once a further digit is in hand, so a full top group never
        // gets a leading one: 123456 becomes 123,456 and not ,123,456.
        if (comma && in_group == group) {
            OM_ASSERT(p > start);
            *--p = comma;
            in_group = 0;
        }
        OM_ASSERT(p > start);
        *--p = (char)(d < 10 ? '0' + d : base_char + d - 10);
        ++in_group;
    } while (more);
    // Since the text grows towards the front, the prefix goes in last character first and the sign
    // after it, giving -0xff for -255 with prefix 0x.
    if (prefix != nullptr) {
        for (size_t n = std::strlen(prefix); n > 0; --n) {
            OM_ASSERT(p > start);
            *--p = prefix[n - 1];
        }
    }
    if (neg) {
        OM_ASSERT(p > start);
        *--p = '-';
    }
    return p;
}

char *om_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, om_obj_t self_in, int base,
                           const char *prefix, char base_char, char comma) {
    bool small = om_obj_is_small_int(self_in);
    const mpz_t *z = small ? nullptr : &om_obj_to_ptr<om_obj_int_t>(self_in)->mpz;
    // Both counts are upper bounds: the magnitude of a small integer has at most 31 bits, and a
    // big one is charged for its whole top digit.
    size_t num_bits = small ? 32 : z->len * MPZ_DIG_SIZE;
    size_t needed = om_int_format_size(num_bits, base, prefix, comma);
    // The caller's old buffer is not freed here. The caller compares *buf with its own buffer
    // afterwards and frees the replacement, as om_obj_int_print does.
    if (needed > *buf_size) {
        *buf = static_cast<char *>(m_malloc_without_collect(needed));
        *buf_size = needed;
    }
    // The text is aligned to the end of the buffer, so the returned pointer usually lies inside
    // *buf and must not itself be freed.
    char *end = *buf + *buf_size - 1;
    *end = '\0';
    char *text;
    if (small) {
        om_int_t v = om_obj_small_int_value(self_in);
        // The negation is done in unsigned arithmetic, which cannot overflow.
        om_uint_t mag = v < 0 ? 0u - (om_uint_t)v : (om_uint_t)v;
        auto next = [&](unsigned int *d) {
            *d = mag % (om_uint_t)base;
            mag /= (om_uint_t)base;
            return mag != 0;
        };
        text = int_text_backwards(*buf, end, next, base, prefix, base_char, comma, v < 0);
    } else {
        // Repeated division over a copy of the digits, by the largest power
        // of the base that fits a digit (10^4 for decimal), so that one pass
        // yields several output digits: the remainder's digits, zero-filled
        // to the full group while higher digits remain.
        size_t len = z->len;
        // The extra byte keeps the request above zero even if there are no digits. The copy is
        // needed because the divisions below destroy it, while z belongs to an immutable int.
        mpz_dig_t *dig = static_cast<mpz_dig_t *>(m_malloc_without_collect(len * sizeof(mpz_dig_t) + 1));
        std::memcpy(dig, z->dig, len * sizeof(mpz_dig_t));
        om_uint_t group_div = (om_uint_t)base;
        unsigned int group_len = 1;
        // For base 10 this stops at 10000 with group_len 4, as 100000 exceeds 65536. Equality is
        // allowed: base 16 reaches exactly 65536, whose remainders still fit 16 bits, so rem <<
        // MPZ_DIG_SIZE stays within 32 bits.
        while (group_div * (om_uint_t)base <= (1u << MPZ_DIG_SIZE)) {
            group_div *= (om_uint_t)base;
            ++group_len;
        }
        // Base 2 gives the longest group, one output digit per bit, which is exactly this size.
        unsigned int group[MPZ_DIG_SIZE];
        unsigned int group_n = 0;
        unsigned int group_pos = 0;
        auto next = [&](unsigned int *d) {
            if (group_pos == group_n) {
                om_uint_t rem = 0;
                // Long division from the most significant digit down. As rem is below group_div,
                // each quotient fits back into one digit.
                for (size_t i = len; i > 0; --i) {
                    om_uint_t cur = (rem << MPZ_DIG_SIZE) | dig[i - 1];
                    dig[i - 1] = (mpz_dig_t)(cur / group_div);
                    rem = cur % group_div;
                }
                // Dropping the zero top digits shortens later passes and makes len == 0 mean that
                // the quotient is used up, which the two tests below rely on.
                while (len != 0 && dig[len - 1] == 0) {
                    --len;
                }
                group_n = 0;
                group_pos = 0;
                // Digits are stored lowest first. 10000000007 gives 7,0,0,0, then 0,0,0,0, then
                // 0,0,1: inner groups keep their zeros, while the last stops when rem reaches zero
                // and so adds no leading ones.
                do {
                    group[group_n++] = rem % (om_uint_t)base;
                    rem /= (om_uint_t)base;
                } while (len != 0 ? group_n < group_len : rem != 0);
            }
            *d = group[group_pos++];
            return group_pos != group_n || len != 0;
        };
        text = int_text_backwards(*buf, end, next, base, prefix, base_char, comma, z->neg);
        m_free(dig);
    }
    *fmt_size = (size_t)(end - text);
    return text;
}

// Decimal text of any int, through the integer formatter.
void om_obj_int_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    (void)kind;
    // Values of up to 32 bits need 32 / 3 + 3 = 13 bytes in base 10, so they print without a heap
    // allocation; three 16-bit digits already need 19.
    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size;
    char *text = om_obj_int_formatted(&buf, &buf_size, &fmt_size, self, 10, nullptr, 'a', 0);
    print->print_strn(print->data, text, fmt_size);
    // buf differs from stack_buf only if the formatter replaced it. It is buf that is freed, not
    // text, which points into it.
    if (buf != stack_buf) {
        m_free(buf);
    }
}


// ---- Constructor -------------------------------------------------------------------------

// The integer of text o (str, bytes or any read buffer) in base.
static om_obj_t int_from_text(om_obj_t o, om_int_t base) {
    om_buffer_info_t info;
    // An object without a readable buffer raises here, so int(5, 10) is an error even though
    // int(5) is not.
    om_get_buffer(o, &info, OM_BUFFER_READ | OM_BUFFER_RAISE_IF_UNSUPPORTED);
    return om_parse_num_integer(static_cast<const char *>(info.buf), info.len, base, nullptr);
}

// int(), int(x), int(text, base). int(x) asks x for its int form first, then
// parses a buffer (str, bytes, bytearray) in base 10, then truncates a float.
static om_obj_t int_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args) {
    (void)type;
    om_arg_check_num(n_args, n_kw, 0, 2, false);
    if (n_args == 0) {
        return om_obj_new_small_int(0);
    }
    if (n_args == 2) {
        return int_from_text(args[0], om_obj_get_int(args[1]));
    }
    om_obj_t x = args[0];
    om_obj_t as_int = om_unary_op(OM_UNARY_OP_INT_MAYBE, x);
    // For an int the unary operation returns the object itself, so int(x) makes no copy. Null
    // means that x has no int form, and the next conversion is tried.
    if (as_int != OM_OBJ_NULL) {
        return as_int;
    }
    om_buffer_info_t info;
    // Without the raise flag a missing buffer only yields false, which leaves the float case its
    // turn.
    if (om_get_buffer(x, &info, OM_BUFFER_READ)) {
        return om_parse_num_integer(static_cast<const char *>(info.buf), info.len, 10, nullptr);
    }
    if (om_obj_is_float(x)) {
        return om_obj_new_int_from_float(om_obj_float_value(x));
    }
    om_raise_TypeError_int_conversion(x);
}

// ---- Methods -----------------------------------------------------------------------------

// Bits of |o| for an int o (small or big).
static size_t int_bit_length(om_obj_t o) {
    if (om_obj_is_small_int(o)) {
        om_int_t v = om_obj_small_int_value(o);
        om_uint_t mag = v < 0 ? 0u - (om_uint_t)v : (om_uint_t)v;
        // __builtin_clz is undefined for zero, hence the separate case. For 5 it gives 29, so the
        // length is 3.
        return mag == 0 ? 0 : 32 - (size_t)__builtin_clz(mag);
    }
    return mpz_bit_length(&om_obj_to_ptr<om_obj_int_t>(o)->mpz);
}

static om_obj_t int_bit_length_fn(om_obj_t self) { return om_obj_new_int_from_uint((om_uint_t)int_bit_length(self)); }
static OM_DEFINE_CONST_FUN_OBJ_1(int_bit_length_obj, int_bit_length_fn);

// int.from_bytes(bytes, byteorder='big', *, signed=False), a class method
// (args[0] is the class).
static om_obj_t int_from_bytes(size_t n_args, const om_obj_t *args, om_map_t *kw_args) {
    enum { ARG_bytes, ARG_byteorder, ARG_signed };
    static const om_arg_t allowed[] = {
        {OM_QSTR_bytes, OM_ARG_REQUIRED | OM_ARG_OBJ, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_byteorder, OM_ARG_OBJ, {.u_rom_obj = OM_ROM_QSTR(OM_QSTR_big)}},
        {OM_QSTR_signed, OM_ARG_KW_ONLY | OM_ARG_BOOL, {.u_bool = false}},
    };
    om_arg_val_t vals[3];
    om_arg_parse_all(n_args - 1, args + 1, kw_args, 3, allowed, vals);
    if (vals[ARG_signed].u_bool) {
        om_raise_NotImplementedError_varg(OM_ERROR_TEXT("%q=%q not implemented"), (qstr)OM_QSTR_signed,
                                          (qstr)OM_QSTR_True);
    }
    om_obj_t order = vals[ARG_byteorder].u_obj;
    bool big_endian = om_obj_equal(order, OM_ROM_QSTR(OM_QSTR_big));
    if (!big_endian && !om_obj_equal(order, OM_ROM_QSTR(OM_QSTR_little))) {
        om_raise_msg_varg(&om_type_ValueError, OM_ERROR_TEXT("%q must be 'little' or 'big'"),
                          (qstr)OM_QSTR_byteorder);
    }
    om_buffer_info_t info;
    om_get_buffer(vals[ARG_bytes].u_obj, &info, OM_BUFFER_READ | OM_BUFFER_RAISE_IF_UNSUPPORTED);
    om_obj_t value = om_obj_int_from_bytes_impl(big_endian, info.len, static_cast<const uint8_t *>(info.buf));
    // Through another class (bool, a subclass of int) the value becomes an
    // instance of that class.
    if (args[0] != om_obj_from_ptr(&om_type_int)) {
        return om_call_function_1(args[0], value);
    }
    return value;
}
static OM_DEFINE_CONST_FUN_OBJ_KW(int_from_bytes_fun_obj, 2, int_from_bytes);
static OM_DEFINE_CONST_CLASSMETHOD_OBJ(int_from_bytes_obj, &int_from_bytes_fun_obj);

// Whether int v fits len bytes: 0 <= v < 2^(8 len) unsigned, or
// -2^(8 len - 1) <= v < 2^(8 len - 1) signed. A negative v is measured by
// ~v = |v| - 1, which needs one bit fewer than |v| exactly at -2^k.
static bool int_fits_bytes(om_obj_t v, size_t len, bool is_signed) {
    int sign = om_obj_int_sign(v);
    // Zero fits any length, even 0, where the result is an empty bytes object.
    if (sign == 0) {
        return true;
    }
    if (sign < 0 && !is_signed) {
        return false;
    }
    // With one signed byte, -128 is measured as 127: 7 bits plus the sign bit make 8 and fit. Both
    // 128 and -129 measure 8 bits, make 9 and do not.
    size_t bits = int_bit_length(sign < 0 ? om_unary_op(OM_UNARY_OP_INVERT, v) : v);
    // The sum and product are 64-bit because len * 8 could wrap a 32-bit size_t for a large
    // requested length.
    return (uint64_t)bits + (is_signed ? 1 : 0) <= (uint64_t)len * 8;
}

// int.to_bytes(length=1, byteorder='big', *, signed=False). Any byteorder
// but "little" gives big-endian bytes.
static om_obj_t int_to_bytes(size_t n_args, const om_obj_t *args, om_map_t *kw_args) {
    enum { ARG_length, ARG_byteorder, ARG_signed };
    static const om_arg_t allowed[] = {
        {OM_QSTR_length, OM_ARG_INT, {.u_int = 1}},
        {OM_QSTR_byteorder, OM_ARG_OBJ, {.u_rom_obj = OM_ROM_QSTR(OM_QSTR_big)}},
        {OM_QSTR_signed, OM_ARG_KW_ONLY | OM_ARG_BOOL, {.u_bool = false}},
    };
    om_arg_val_t vals[3];
    om_arg_parse_all(n_args - 1, args + 1, kw_args, 3, allowed, vals);
    om_obj_t self = args[0];
    om_int_t length = vals[ARG_length].u_int;
    // This has to come before the cast to size_t, which would turn a negative length into a huge
    // one.
    if (length < 0) {
        om_raise_msg(&om_type_ValueError, nullptr);
    }
    size_t len = (size_t)length;
    bool is_signed = vals[ARG_signed].u_bool;
    bool little = om_obj_equal(vals[ARG_byteorder].u_obj, OM_ROM_QSTR(OM_QSTR_little));
    // The small-integer loop below silently drops bytes beyond len, so the range must be settled
    // before anything is written.
    if (!int_fits_bytes(self, len, is_signed)) {
        om_raise_msg_varg(&om_type_OverflowError, OM_ERROR_TEXT("value must fit in %d byte(s)"), (int)length);
    }
    vstr_t vstr;
    vstr_init_len(&vstr, len);
    uint8_t *buf = reinterpret_cast<uint8_t *>(vstr.buf);
    if (om_obj_is_small_int(self)) {
        om_int_t v = om_obj_small_int_value(self);
        // The fill is the sign extension for lengths above 4: -2 in 6 big-endian bytes is ff ff ff
        // ff ff fe.
        std::memset(buf, v < 0 ? 0xff : 0x00, len);
        // The limit of 4 keeps the shift at 24 or less, since shifting a 32-bit word by 32 is
        // undefined. 300 in two little-endian bytes gives 2c 01.
        for (size_t i = 0; i < len && i < 4; ++i) {
            buf[little ? i : len - 1 - i] = (uint8_t)((om_uint_t)v >> (8 * i));
        }
    } else {
        mpz_as_bytes(&om_obj_to_ptr<om_obj_int_t>(self)->mpz, !little, is_signed, len, buf);
    }
    return om_obj_new_bytes_from_vstr(&vstr);
}
static OM_DEFINE_CONST_FUN_OBJ_KW(int_to_bytes_obj, 1, int_to_bytes);

static const om_rom_map_elem_t int_locals_dict_table[] = {
    {OM_ROM_QSTR(OM_QSTR_bit_length), OM_ROM_PTR(&int_bit_length_obj)},
    {OM_ROM_QSTR(OM_QSTR_from_bytes), OM_ROM_PTR(&int_from_bytes_obj)},
    {OM_ROM_QSTR(OM_QSTR_to_bytes), OM_ROM_PTR(&int_to_bytes_obj)},
};
static OM_DEFINE_CONST_DICT(int_locals_dict, int_locals_dict_table);

// Hashing has no slot of its own: it arrives at om_obj_int_hash through the unary_op slot.
OM_DEFINE_CONST_OBJ_TYPE(om_type_int, OM_QSTR_int, OM_TYPE_FLAG_PRINT_JSON, OM_SLOT(make_new, int_make_new),
                         OM_SLOT(print, om_obj_int_print), OM_SLOT(unary_op, om_obj_int_unary_op),
                         OM_SLOT(binary_op, om_obj_int_binary_op), OM_SLOT(locals_dict, &int_locals_dict));
