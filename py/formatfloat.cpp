// Decimal scaling of floats and float to text.
//
// Scaling (om_decimal_exp, om_decimal_to_float) works on integers only: the
// value is an integer mantissa times a power of two times 10^n; the power of
// five comes from a table of 64-bit mantissas built at compile time from
// exact multi-word arithmetic, the product is formed exactly in 96 bits, and
// one rounding to nearest-even gives the float. No float operation and no C
// library routine takes part, so the host and the board (whose floats are
// software routines) produce the same bits, and every result is the
// correctly rounded one but for products that lie within 2^-39 of an ulp of
// a rounding boundary (where the truncated table entry could mislead).
//
// Float to text (om_format_float) finds the shortest text that reads back to
// the stored value: for N = 6, 7, 8, 9 significant digits in turn (or the
// number the precision asks for), the nearest N-digit decimal is found
// exactly with the same integer scaling, laid out, parsed back with the
// interpreter's own parser, and its neighbours tried when it lands on a
// different stored value. The first hit is printed; with a precision that
// leaves no hit, the nearest decimal is.
#include "py/formatfloat.h"

#include <cstring>

#include "py/misc.h"

// ---- Powers of five -----------------------------------------------------------

namespace {

// 5^n = mant * 2^exp2, mant with bit 63 set; for inexact entries mant is the
// exact value rounded down, so the true power is a little larger.
struct pow5_entry_t {
    uint64_t mant;
    int16_t exp2;
    bool exact;
};

// Beyond +-83 every non-zero float times 10^n is out of range:
// 2^-149 * 10^84 > FLT_MAX and FLT_MAX * 10^-84 < 2^-150.
constexpr int POW5_LIMIT = 83;

struct pow5_table_t {
    pow5_entry_t e[2 * POW5_LIMIT + 1];
};

constexpr int bit_length32(uint32_t w) { return w == 0 ? 0 : 32 - __builtin_clz(w); }

// The top 64 bits of the multi-word integer w (little-endian 32-bit limbs),
// their weight, and whether the bits below are all zero.
template <int L>
constexpr pow5_entry_t top_bits(const uint32_t (&w)[L], int weight) {
    int h = L - 1;
    while (h > 0 && w[h] == 0) {
        --h;
    }
    int b = 32 * h + bit_length32(w[h]);   // bit length of the integer
    uint64_t mant = 0;
    bool exact = true;
    for (int bit = b - 1; bit >= 0; --bit) {
        bool set = (w[bit / 32] >> (bit % 32)) & 1u;
        if (bit >= b - 64) {
            mant |= (uint64_t)set << (bit - (b - 64));
        } else if (set) {
            exact = false;
        }
    }
    return {mant, (int16_t)(b - 64 + weight), exact};
}

constexpr pow5_table_t make_pow5_table() {
    pow5_table_t t{};
    // 5^n for n >= 0 exactly: 5^83 < 2^193 fits seven limbs.
    uint32_t w[7] = {1, 0, 0, 0, 0, 0, 0};
    for (int n = 0; n <= POW5_LIMIT; ++n) {
        if (n > 0) {
            uint64_t carry = 0;
            for (uint32_t &limb : w) {
                uint64_t v = (uint64_t)limb * 5u + carry;
                limb = (uint32_t)v;
                carry = v >> 32;
            }
        }
        t.e[POW5_LIMIT + n] = top_bits(w, 0);
    }
    // 5^-k as a fixed-point number with 320 fraction bits (limb 10 is the
    // units), divided by 5 step by step with truncation. 5^-83 > 2^-193, so
    // at least 127 significant bits remain and the accumulated truncation
    // (under 84 units in the last place) never reaches the top 64 bits.
    uint32_t f[11] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    for (int k = 1; k <= POW5_LIMIT; ++k) {
        uint64_t rem = 0;
        for (int i = 10; i >= 0; --i) {
            uint64_t cur = (rem << 32) | f[i];
            f[i] = (uint32_t)(cur / 5u);
            rem = cur % 5u;
        }
        pow5_entry_t entry = top_bits(f, -320);
        entry.exact = false;   // 5^-k is never a finite binary fraction
        t.e[POW5_LIMIT - k] = entry;
    }
    return t;
}

constexpr pow5_table_t POW5 = make_pow5_table();

static_assert(POW5.e[POW5_LIMIT].mant == (uint64_t)1 << 63 && POW5.e[POW5_LIMIT].exp2 == -63);
static_assert(POW5.e[POW5_LIMIT + 27].exact && !POW5.e[POW5_LIMIT + 28].exact);
static_assert(POW5.e[POW5_LIMIT - 1].mant == 0xCCCCCCCCCCCCCCCCu && POW5.e[POW5_LIMIT - 1].exp2 == -66);

// Exact powers 5^0 .. 5^13 (5^13 < 2^31), for exact division.
constexpr uint32_t POW5_SMALL[14] = {1u,        5u,         25u,        125u,      625u,
                                     3125u,     15625u,     78125u,     390625u,   1953125u,
                                     9765625u,  48828125u,  244140625u, 1220703125u};

constexpr uint32_t FLOAT_INF_BITS = 0x7f800000u;

int bit_length64(uint64_t m) { return m == 0 ? 0 : 64 - __builtin_clzll(m); }

// A non-negative value m * 2^e, plus a little more (less than one unit of m)
// when sticky.
struct scaled_t {
    uint64_t m;
    int e;
    bool sticky;
};

// Splits the drop of the low `shift` bits of v into the kept part and
// whether the dropped part rounds it up (nearest, ties to even).
uint64_t round_shift(const scaled_t &v, int shift) {
    if (shift <= 0) {
        // exact (a sticky remainder is far below half); callers keep the
        // result within 64 bits
        OM_ASSERT(shift == 0 || (shift > -64 && (v.m >> (64 + shift)) == 0));
        return v.m << -shift;
    }
    if (shift > 64) {
        return 0;               // the value is below half a unit
    }
    uint64_t q = shift == 64 ? 0 : v.m >> shift;
    uint64_t rem = shift == 64 ? v.m : v.m & (((uint64_t)1 << shift) - 1);
    uint64_t half = (uint64_t)1 << (shift - 1);
    if (rem > half || (rem == half && (v.sticky || (q & 1)))) {
        ++q;
    }
    return q;
}

// The float bits of v rounded to nearest with ties to even: normal,
// subnormal, zero or infinity. v.m != 0.
uint32_t round_to_float_bits(const scaled_t &v) {
    int b = bit_length64(v.m);
    int top = b - 1 + v.e;   // binary exponent of the leading bit
    if (top > 127) {
        return FLOAT_INF_BITS;
    }
    // Low bits to drop: down to 24 significant bits, fewer when subnormal.
    int shift = b - 24;
    if (top < -126) {
        shift += -126 - top;
    }
    uint64_t q = round_shift(v, shift);
    // q holds the hidden bit for normal results, so adding it to the
    // exponent field minus one gives the right field; a carry out of 24
    // bits moves into the exponent on its own.
    uint32_t field_base = top >= -126 ? (uint32_t)(top + 126) << 23 : 0u;
    uint32_t bits = field_base + (uint32_t)q;
    return bits >= FLOAT_INF_BITS ? FLOAT_INF_BITS : bits;
}

// mant * 2^e2 * 10^n as an exact product with at least 32 significant bits
// (the sticky bit standing for what lies below), |n| <= POW5_LIMIT, mant != 0.
scaled_t scale_exact(uint32_t mant, int e2, int n) {
    if (n < 0 && n >= -13) {
        // Exact division by 5^k: normalise the dividend to 64 bits, so the
        // quotient keeps at least 33 bits and the remainder decides the rest.
        int s = 64 - bit_length64(mant);
        uint64_t d = (uint64_t)mant << s;
        uint32_t p = POW5_SMALL[-n];
        return {d / p, e2 - s + n, d % p != 0};
    }
    const pow5_entry_t &p = POW5.e[POW5_LIMIT + n];
    // mant * p.mant in 96 bits: mid * 2^32 + low32.
    uint64_t lo = (uint64_t)mant * (uint32_t)p.mant;
    uint64_t hi = (uint64_t)mant * (uint32_t)(p.mant >> 32);
    uint64_t mid = hi + (lo >> 32);
    return {mid, e2 + p.exp2 + n + 32, (uint32_t)lo != 0 || !p.exact};
}

// The integer mantissa and binary exponent of a finite non-zero magnitude.
void float_parts(uint32_t b, uint32_t *mant, int *e2) {
    uint32_t field = (b >> 23) & 0xffu;
    uint32_t frac = b & 0x7fffffu;
    *mant = field == 0 ? frac : frac | 0x800000u;
    *e2 = field == 0 ? -149 : (int)field - 150;
}

om_float_t float_from_bits(uint32_t b) {
    om_float_t f;
    std::memcpy(&f, &b, sizeof(f));
    return f;
}

uint32_t float_bits(om_float_t f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof(b));
    return b;
}

}   // namespace

om_float_t om_decimal_exp(om_float_t x, int n) {
    uint32_t b = float_bits(x);
    uint32_t sign = b & 0x80000000u;
    if ((b & 0x7fffffffu) >= FLOAT_INF_BITS || (b & 0x7fffffffu) == 0 || n == 0) {
        return x;   // inf, nan, +-0, or nothing to scale
    }
    uint32_t r;
    if (n > POW5_LIMIT) {
        r = FLOAT_INF_BITS;
    } else if (n < -POW5_LIMIT) {
        r = 0;
    } else {
        uint32_t mant;
        int e2;
        float_parts(b, &mant, &e2);
        r = round_to_float_bits(scale_exact(mant, e2, n));
    }
    return float_from_bits(sign | r);
}

// round(x * 10^n) for finite x > 0, ties to even, exactly (up to the table's
// 2^-39 margin); the caller keeps the result below 2^32.
static uint32_t round_scaled_to_integer(om_float_t x, int n) {
    if (n < -POW5_LIMIT) {
        return 0;
    }
    uint32_t mant;
    int e2;
    float_parts(float_bits(x), &mant, &e2);
    scaled_t v = scale_exact(mant, e2, n);
    return (uint32_t)round_shift(v, -v.e);
}

om_float_t om_decimal_to_float(uint32_t mant, int exp10) {
    if (mant == 0 || exp10 < -POW5_LIMIT) {
        return 0.0f;   // mant < 2^32 makes mant * 10^-84 < 2^-150
    }
    if (exp10 > POW5_LIMIT) {
        return float_from_bits(FLOAT_INF_BITS);
    }
    return float_from_bits(round_to_float_bits(scale_exact(mant, 0, exp10)));
}

// ---- Float to text ------------------------------------------------------------

namespace {

constexpr uint32_t POW10[10] = {1u,      10u,      100u,      1000u,      10000u,
                                100000u, 1000000u, 10000000u, 100000000u, 1000000000u};

// At most this many significant digits are computed; 9 always suffice for a
// single-precision value to read back.
constexpr int MAX_DIGITS = 9;
// In repr mode, fixed notation is used below this decimal exponent.
constexpr int REPR_FIXED_LIMIT = 16;

// A bounded writer: output past the end is dropped and noted.
struct writer_t {
    char *p;
    char *end;
    bool overflow;

    void put(char c) {
        if (p < end) {
            *p++ = c;
        } else {
            overflow = true;
        }
    }
};

// How a candidate is laid out.
struct style_t {
    char kind;    // 'e', 'f' or 'g'
    int prec;     // e, f: digits after the point; g: significant digits
    bool repr;
    bool upper;
};

// The decimal digits of m ("0" for zero) into d; returns their count.
int decimal_digits(uint32_t m, char d[10]) {
    char tmp[10];
    int n = 0;
    do {
        tmp[n++] = (char)('0' + m % 10);
        m /= 10;
    } while (m != 0);
    for (int i = 0; i < n; ++i) {
        d[i] = tmp[n - 1 - i];
    }
    return n;
}

// m * 10^q in positional notation, with at least min_frac fraction digits.
void put_positional(writer_t &w, uint32_t m, int q, int min_frac) {
    char d[10];
    int nd = decimal_digits(m, d);
    int point = nd + q;   // digits before the decimal point
    if (point <= 0) {
        w.put('0');
    } else {
        for (int i = 0; i < point; ++i) {
            w.put(i < nd ? d[i] : '0');
        }
    }
    int frac = q < 0 ? -q : 0;
    if (frac < min_frac) {
        frac = min_frac;
    }
    if (frac > 0) {
        w.put('.');
        for (int j = 0; j < frac; ++j) {
            int pos = point + j;
            w.put(pos >= 0 && pos < nd ? d[pos] : '0');
        }
    }
}

void put_exponent(writer_t &w, int exp, bool upper) {
    w.put(upper ? 'E' : 'e');
    w.put(exp < 0 ? '-' : '+');
    unsigned a = exp < 0 ? (unsigned)-exp : (unsigned)exp;
    if (a >= 100) {
        w.put((char)('0' + a / 100));
    }
    w.put((char)('0' + a / 10 % 10));
    w.put((char)('0' + a % 10));
}

// Lays out the candidate m * 10^q (m < 2^32, at most 10 digits) and returns
// its length. In e and g style m == 0 stands for zero with exponent 0.
int layout(char *out, size_t cap, uint32_t m, int q, const style_t &st) {
    writer_t w{out, out + cap, false};
    if (st.kind == 'f') {
        put_positional(w, m, q, st.prec);
    } else {
        if (m == 0) {
            q = 0;
        }
        // g strips trailing zeros; e drops only those beyond its precision
        // (a mantissa that carried to 10^N has one digit too many).
        char d[10];
        int nd = decimal_digits(m, d);
        while (m != 0 && m % 10 == 0 && (st.kind == 'g' || nd > st.prec + 1)) {
            m /= 10;
            ++q;
            --nd;
        }
        int exp = m == 0 ? 0 : nd - 1 + q;
        int fixed_limit = st.repr ? REPR_FIXED_LIMIT : st.prec;
        if (st.kind == 'g' && exp >= -4 && exp < fixed_limit) {
            put_positional(w, m, q, 0);
        } else {
            w.put(d[0]);
            int after = st.kind == 'e' ? st.prec : nd - 1;
            if (after > 0) {
                w.put('.');
                for (int i = 1; i <= after; ++i) {
                    w.put(i < nd ? d[i] : '0');
                }
            }
            put_exponent(w, exp, st.upper);
        }
    }
    OM_ASSERT(!w.overflow);   // the precision was clamped to fit
    return (int)(w.p - out);
}

uint32_t float_bucket(om_float_t f) { return float_bits(f) & ~(uint32_t)3; }

// The decimal exponent e with 10^e <= x < 10^(e+1), x positive and finite,
// where 10^e is the float nearest to it.
int decimal_exponent(om_float_t x) {
    int e2 = (int)((float_bits(x) >> 23) & 0xffu) - 127;
    int e = (int)((om_float_t)e2 * 0.30103f);
    while (e > -45 && om_decimal_exp(1.0f, e) > x) {
        --e;
    }
    while (e < 38 && om_decimal_exp(1.0f, e + 1) <= x) {
        ++e;
    }
    return e;
}

struct search_t {
    bool exact;
    uint32_t best_m;
};

// Verification: parse each candidate back and step its mantissa by one
// towards x until one lands in x's stored value (the two low mantissa bits do
// not count), for at most 12 adjustments. m starts as the nearest N-digit
// decimal, so what reads back lies next to it; the search stops once two
// neighbouring mantissas bracket x or the mantissa range ends. Without an
// exact hit the first candidate, the nearest one, is the result.
search_t search_candidates(om_float_t x, char *out, size_t cap, uint32_t m, int q, uint32_t m_lo, uint32_t m_hi,
                           const style_t &st) {
    uint32_t below = 0, above = 0;   // nearest mantissas known too small / too large
    bool have_below = false, have_above = false;
    search_t res{false, m};
    uint32_t target = float_bucket(x);
    for (int tries = 0; tries <= 12; ++tries) {
        int len = layout(out, cap, m, q, st);
        om_float_t parsed = 0.0f;
        om_parse_float_internal(out, (size_t)len, &parsed);
        if (float_bucket(parsed) == target) {
            res.exact = true;
            res.best_m = m;
            return res;
        }
        bool too_small = parsed < x;
        if (too_small) {
            below = m;
            have_below = true;
        } else {
            above = m;
            have_above = true;
        }
        if (have_below && have_above && above - below <= 1) {
            break;   // neighbours on both sides: no exact candidate here
        }
        if (too_small ? m == m_hi : m == m_lo) {
            break;   // at the end of the mantissa range
        }
        m = too_small ? m + 1 : m - 1;
    }
    return res;
}

// Lowers the precision (or switches f to g) so that the longest text the
// style can produce fits in cap bytes; see the header.
void clamp_to_fit(style_t &st, int e, int cap) {
    if (st.kind == 'f') {
        int int_digits = e >= 0 ? e + 2 : 1;   // one more for a carry
        int need = int_digits + (st.prec > 0 ? st.prec + 1 : 0);
        if (need <= cap) {
            return;
        }
        if (e >= 1) {
            st.kind = 'g';
            if (st.prec == 0) {
                st.prec = 1;
            }
        } else {
            st.prec = cap - int_digits - 1;
            return;
        }
    }
    if (st.kind == 'e' && st.prec > cap - 6) {
        st.prec = cap - 6;   // d.ddd plus e-dd
    }
    if (st.kind == 'g' && !st.repr && st.prec > cap - 5) {
        st.prec = cap - 5;   // 0.000ddd, or d.ddd plus e-dd
    }
}

// The text of x >= 0 (finite) into out, at most cap bytes; returns its length.
int format_magnitude(om_float_t x, char *out, size_t cap, style_t st) {
    if (x == 0.0f) {
        clamp_to_fit(st, 0, (int)cap);
        return layout(out, cap, 0, st.kind == 'f' ? -st.prec : 0, st);
    }
    int e = decimal_exponent(x);
    clamp_to_fit(st, e, (int)cap);
    int budget = st.kind == 'e' ? st.prec + 1 : st.kind == 'g' ? (st.repr ? MAX_DIGITS : st.prec) : e + st.prec + 1;
    if (budget <= 0) {
        // f style, x below one unit of the last place: 0 or that unit.
        uint32_t unit = budget == 0 ? round_scaled_to_integer(x, st.prec) : 0u;
        return layout(out, cap, unit, -st.prec, st);
    }
    int max_n = budget < MAX_DIGITS ? budget : MAX_DIGITS;
    for (int n = budget < 6 ? budget : 6;; ++n) {
        int q = e - n + 1;   // weight of the last digit
        // The nearest N-digit mantissa, found exactly.
        uint32_t m = round_scaled_to_integer(x, n - 1 - e);
        // f style lets the mantissa grow a digit; e and g keep N digits,
        // 10^N standing for the carry into the next decade.
        uint32_t m_lo = st.kind == 'f' ? 0u : POW10[n - 1];
        uint32_t m_hi = st.kind == 'f' ? 4000000000u : POW10[n];
        if (m > m_hi) {
            m = m_hi;
        }
        if (m < m_lo) {
            m = m_lo;
        }
        search_t s = search_candidates(x, out, cap, m, q, m_lo, m_hi, st);
        if (s.exact || n >= max_n) {
            return layout(out, cap, s.best_m, q, st);
        }
    }
}

}   // namespace

int om_format_float(om_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign_char) {
    OM_ASSERT(buf_size >= 19);
    uint32_t b = float_bits(f);
    bool is_nan = (b & 0x7fffffffu) > FLOAT_INF_BITS;
    char *s = buf;
    if ((b >> 31) && !is_nan) {
        *s++ = '-';
        b &= 0x7fffffffu;
    } else if (sign_char != 0) {
        *s++ = sign_char;
    }
    bool upper = fmt >= 'A' && fmt <= 'Z';
    char kind = (char)(fmt | 0x20);
    if (kind != 'e' && kind != 'f') {
        kind = 'g';
    }
    if ((b & 0x7fffffffu) >= FLOAT_INF_BITS) {
        const char *word = is_nan ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        std::memcpy(s, word, 4);
        return (int)(s - buf) + 3;
    }
    if (prec < 0) {
        prec = 6;
    } else if (prec == 0 && kind == 'g') {
        prec = 1;   // g counts significant digits: at least one
    }
    style_t st{kind, prec, kind == 'g' && prec == OM_FLOAT_REPR_PREC, upper};
    size_t cap = buf_size - 1 - (size_t)(s - buf);
    int len = format_magnitude(float_from_bits(b), s, cap, st);
    s[len] = '\0';
    return (int)(s - buf) + len;
}
