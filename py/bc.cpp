// The bytecode encodings: the instruction table, varints, signed small
// integers, jump offsets, the prelude and the line-number table. See py/bc.h
// for the formats; every function here is the single definition of its
// format for both writers and readers.
#include "py/bc.h"

#include <array>

// ---- The instruction table -------------------------------------------------------------

namespace {

// One row of the source list. It stands for count consecutive opcode bytes starting at op, which
// all share the same info record; build_opcode_table spreads the rows over a 256-entry array so
// that a lookup is a plain index.
struct opcode_entry_t {
    uint8_t op;
    uint8_t count;   // bytes of the range this entry covers (1 for single opcodes)
    om_bc_opcode_info_t info;
};

constexpr int8_t BY_ARG = OM_BC_STACK_BY_ARG;

// One entry per line of py/opcodes.def.
constexpr opcode_entry_t opcode_list[] = {
#define OM_BC_OP(name, value, arg, extra, stack, doc) {OM_BC_##name, 1, {#name, OM_BC_ARG_##arg, extra, stack}},
#define OM_BC_OP_RANGE(name, first, count, stack, doc) {OM_BC_##name, count, {#name, OM_BC_ARG_NONE, 0, stack}},
#include "py/opcodes.def"
};

// Value initialisation leaves each name null, and bytes that no row covers keep it, which is how
// unassigned opcodes are recognised. Overlapping rows would silently overwrite each other here;
// the count check further down catches that.
constexpr std::array<om_bc_opcode_info_t, 256> build_opcode_table() {
    std::array<om_bc_opcode_info_t, 256> t{};
    for (const opcode_entry_t &e : opcode_list) {
        for (unsigned i = 0; i < e.count; i++) {
            t[e.op + i] = e.info;
        }
    }
    return t;
}

// Being constexpr, the table is built during compilation, so a range running past byte 255 fails
// to compile instead of writing outside the array.
constexpr std::array<om_bc_opcode_info_t, 256> opcode_table = build_opcode_table();

// No two entries may claim the same byte.
constexpr size_t count_assigned() {
    size_t n = 0;
    for (const opcode_entry_t &e : opcode_list) {
        n += e.count;
    }
    return n;
}
constexpr size_t count_named() {
    size_t n = 0;
    for (const om_bc_opcode_info_t &i : opcode_table) {
        n += i.name != nullptr;
    }
    return n;
}
static_assert(count_assigned() == count_named(), "opcode ranges overlap");

}   // namespace

// A uint8_t cannot index beyond the 256 entries, so no range check is needed. The record has
// static lifetime and callers must not free it.
const om_bc_opcode_info_t *om_bc_opcode_info(uint8_t op) { return &opcode_table[op]; }

// ---- Unsigned varints ----------------------------------------------------------------------

size_t om_encode_uint_len(om_uint_t val) {
    // Starting at one gives zero its single byte. For 128 the first shift leaves 1, so n becomes
    // 2, and the next shift ends the loop.
    size_t n = 1;
    while (val >>= 7) {
        n++;
    }
    return n;
}

size_t om_encode_uint(uint8_t *buf, om_uint_t val) {
    // The length must be known first because groups are peeled off from the low end and stored
    // from the last byte backwards. For 300 the last byte is 0x2c and the first is 2 with the
    // continuation bit, giving 0x82 0x2c.
    size_t n = om_encode_uint_len(val);
    for (size_t i = n; i-- > 0;) {
        buf[i] = (uint8_t)((val & 0x7f) | (i + 1 < n ? 0x80 : 0));
        val >>= 7;
    }
    return n;
}

// Each step moves the earlier groups up by seven bits: 0x82 0x2c gives 2, then (2 << 7) | 44 =
// 300. Nothing bounds the read except the byte with bit 7 clear, so the caller must point at a
// complete varint.
om_uint_t om_decode_uint(const uint8_t **ptr) {
    om_uint_t val = 0;
    uint8_t b;
    do {
        b = *(*ptr)++;
        val = (val << 7) | (b & 0x7f);
    } while (b & 0x80);
    return val;
}

const uint8_t *om_decode_uint_skip(const uint8_t *ptr) {
    while (*ptr++ & 0x80) {
    }
    return ptr;
}

// ---- Signed small integers -----------------------------------------------------------------

size_t om_encode_sint_len(om_int_t val) {
    // Groups needed so that the top group's bit 6 equals the sign.
    size_t n = 1;
    // One group holds seven bits in two's complement, which is -64 to 63. The value 64 needs a
    // second group, since its bit 6 would otherwise be read as a sign; it is stored as 0x80 0x40.
    while (val < -64 || val > 63) {
        val >>= 7;   // arithmetic: keeps the sign
        n++;
    }
    return n;
}

size_t om_encode_sint(uint8_t *buf, om_int_t val) {
    size_t n = om_encode_sint_len(val);
    om_uint_t u = (om_uint_t)val;
    for (size_t i = n; i-- > 0;) {
        buf[i] = (uint8_t)((u & 0x7f) | (i + 1 < n ? 0x80 : 0));
        // The shift goes through the signed type so that copies of the sign fill the top. With an
        // unsigned shift, a group reaching past the word's highest bit would get zeros, and a
        // large negative value would decode as positive.
        u = (om_uint_t)((om_int_t)u >> 7);
    }
    return n;
}

om_int_t om_decode_sint(const uint8_t **ptr) {
    const uint8_t *p = *ptr;
    // Seeding with all ones or all zeros supplies the sign bits above the first group. For 0xff
    // 0x3f the seed is -1, the first group keeps it at -1, and the second gives -128 + 63 = -65.
    om_uint_t val = (p[0] & 0x40) ? ~(om_uint_t)0 : 0;
    uint8_t b;
    do {
        b = *p++;
        val = (val << 7) | (b & 0x7f);
    } while (b & 0x80);
    *ptr = p;
    return (om_int_t)val;
}

// ---- Jump offsets ---------------------------------------------------------------------------

bool om_bc_jump_fits(bool is_signed, om_int_t offset, size_t n_bytes) {
    if (is_signed) {
        return n_bytes == 1 ? offset >= OM_BC_JUMP_SIGNED_MIN_1 && offset <= OM_BC_JUMP_SIGNED_MAX_1
                            : offset >= OM_BC_JUMP_SIGNED_MIN_2 && offset <= OM_BC_JUMP_SIGNED_MAX_2;
    }
    // Forward-only offsets reject negative values in both forms. As in the signed case, any
    // n_bytes other than 1 is treated as the two-byte form.
    return offset >= 0 && offset <= (n_bytes == 1 ? OM_BC_JUMP_UNSIGNED_MAX_1 : OM_BC_JUMP_UNSIGNED_MAX_2);
}

size_t om_bc_encode_jump(uint8_t *buf, bool is_signed, om_int_t offset, size_t n_bytes) {
    // The caller picks the form and nothing is checked here. Adding 64 maps -64..63 onto 0..127,
    // which keeps bit 7 clear; the decoder relies on that bit to tell the two forms apart.
    if (n_bytes == 1) {
        buf[0] = (uint8_t)(is_signed ? offset + 64 : offset);
        return 1;
    }
    // Unlike the varints, the low seven bits come first and the second byte uses all eight bits,
    // so om_decode_uint cannot read this form. A signed -100 becomes 16284, stored as 0x9c 0x7f.
    // Small offsets may use this form too and decode to the same value.
    om_uint_t v = (om_uint_t)(is_signed ? offset + 0x4000 : offset);
    buf[0] = (uint8_t)(0x80 | (v & 0x7f));
    buf[1] = (uint8_t)(v >> 7);
    return 2;
}

om_int_t om_bc_decode_jump(const uint8_t **ptr, bool is_signed) {
    const uint8_t *p = *ptr;
    om_int_t v = *p++;
    if (v & 0x80) {
        v = (v & 0x7f) | ((om_int_t)*p++ << 7);
        *ptr = p;
        return is_signed ? v - 0x4000 : v;
    }
    *ptr = p;
    return is_signed ? v - 64 : v;
}

// ---- The prelude ----------------------------------------------------------------------------

size_t om_bc_encode_signature(uint8_t *buf, const om_bc_signature_t *sig) {
    // State size is stored less one, so a zero here would wrap around to the largest unsigned
    // value.
    om_uint_t s = sig->n_state - 1;
    om_uint_t e = sig->n_exc_stack;
    om_uint_t f = sig->scope_flags;
    om_uint_t a = sig->n_pos_args;
    om_uint_t k = sig->n_kwonly_args;
    om_uint_t d = sig->n_def_pos_args;
    // The first byte holds four bits of S, one of E and two of A, so small functions without
    // flags, keyword-only arguments or defaults fit in one byte. Later bytes interleave the
    // remaining bits of all six values, lowest first.
    uint8_t z = (uint8_t)(((s & 0xf) << 3) | ((e & 1) << 2) | (a & 3));
    s >>= 4;
    e >>= 1;
    a >>= 2;
    size_t n = 0;
    // Each byte is written one round late, because its continuation bit depends on whether any
    // bits are left. With S = 20 and A = 1, the first byte is 0x99 and the second, 0x10, carries
    // the leftover bit of 19.
    while (s | e | f | a | k | d) {
        if (buf) {
            buf[n] = z | 0x80;
        }
        n++;
        z = (uint8_t)(((f & 1) << 6) | ((s & 3) << 4) | ((k & 1) << 3) | ((a & 1) << 2) | ((e & 1) << 1) | (d & 1));
        s >>= 2;
        f >>= 1;
        k >>= 1;
        a >>= 1;
        e >>= 1;
        d >>= 1;
    }
    if (buf) {
        buf[n] = z;
    }
    return n + 1;
}

// v << shift, where bits beyond the word (only a long run of continuation
// bytes, as in damaged data, reaches them) are dropped.
static om_uint_t shifted(om_uint_t v, unsigned shift) { return shift < 32 ? v << shift : 0; }

void om_bc_decode_signature_long(const uint8_t **ptr, om_bc_signature_t *sig) {
    const uint8_t *p = *ptr;
    uint8_t z = *p++;
    om_uint_t s = (z >> 3) & 0xf;
    om_uint_t e = (z >> 2) & 1;
    om_uint_t f = 0;
    om_uint_t a = z & 3;
    om_uint_t k = 0;
    om_uint_t d = 0;
    for (unsigned n = 0; z & 0x80; n++) {
        z = *p++;
        f |= shifted((z >> 6) & 1, n);
        s |= shifted((z >> 4) & 3, 2 * n + 4);
        k |= shifted((z >> 3) & 1, n);
        a |= shifted((z >> 2) & 1, n + 2);
        e |= shifted((z >> 1) & 1, n + 1);
        d |= shifted(z & 1, n);
    }
    sig->n_state = s + 1;
    sig->n_exc_stack = e;
    sig->scope_flags = f;
    sig->n_pos_args = a;
    sig->n_kwonly_args = k;
    sig->n_def_pos_args = d;
    *ptr = p;
}

size_t om_bc_encode_sizes(uint8_t *buf, om_uint_t n_info, om_uint_t n_cell) {
    size_t n = 0;
    do {
        uint8_t z = (uint8_t)(((n_info & 0x3f) << 1) | (n_cell & 1));
        n_info >>= 6;
        n_cell >>= 1;
        if (n_info | n_cell) {
            z |= 0x80;
        }
        if (buf) {
            buf[n] = z;
        }
        n++;
    } while (n_info | n_cell);
    return n;
}

void om_bc_decode_sizes_long(const uint8_t **ptr, om_uint_t *n_info, om_uint_t *n_cell) {
    const uint8_t *p = *ptr;
    om_uint_t i = 0;
    om_uint_t c = 0;
    unsigned n = 0;
    uint8_t z;
    do {
        z = *p++;
        i |= shifted((z >> 1) & 0x3f, 6 * n);
        c |= shifted(z & 1, n);
        n++;
    } while (z & 0x80);
    *n_info = i;
    *n_cell = c;
    *ptr = p;
}

// Nothing is copied: the pointers stored in the prelude refer to fun_data, which must outlive
// them. The fields have to be decoded in this order, as each variable-length part fixes where the
// next one starts.
void om_bc_decode_prelude(const uint8_t *fun_data, om_bc_prelude_t *prelude) {
    const uint8_t *p = fun_data;
    om_bc_decode_signature(&p, &prelude->sig);
    om_bc_decode_sizes(&p, &prelude->n_info, &prelude->n_cell);
    // The code-info size counts from the simple name, after the size bytes, so this position is
    // kept to find the end of the section later.
    const uint8_t *info = p;
    prelude->simple_name = om_decode_uint(&p);
    prelude->arg_names = p;
    // Names are varints of differing length, so the line table can only be found by stepping over
    // each one.
    for (om_uint_t i = 0; i < prelude->sig.n_pos_args + prelude->sig.n_kwonly_args; i++) {
        p = om_decode_uint_skip(p);
    }
    prelude->line_info = p;
    prelude->line_info_top = info + prelude->n_info;
    prelude->cells = prelude->line_info_top;
    prelude->code = prelude->cells + prelude->n_cell;
}

// ---- The line-number table ------------------------------------------------------------------

size_t om_bc_line_step_entry(size_t *b, size_t *l, uint8_t *out) {
    size_t bb;
    size_t ll;
    size_t n;
    if (*l <= 6 || *b > 15) {
        bb = *b < 31 ? *b : 31;
        // Holding the lines back matters because om_bc_get_line applies an entry's lines at the
        // end of its bytes; adding them earlier would give instructions inside the step the later
        // line number. A step of 40 bytes and 2 lines becomes 0x1f (31 bytes, 0 lines), then 0x49
        // (9 bytes, 2 lines).
        ll = *b <= 31 ? (*l < 3 ? *l : 3) : 0;   // lines only once the bytes all fit
        out[0] = (uint8_t)((ll << 5) | bb);
        n = 1;
    } else {
        // This branch is reached only with at most 15 bytes, so the whole byte step fits in four
        // bits. Five bytes and 300 lines give 0x95 0x2c.
        bb = *b;
        ll = *l < 2047 ? *l : 2047;
        out[0] = (uint8_t)(0x80 | ((ll >> 8) << 4) | bb);
        out[1] = (uint8_t)(ll & 0xff);
        n = 2;
    }
    *b -= bb;
    *l -= ll;
    return n;
}

size_t om_bc_encode_line_step(uint8_t *buf, size_t b, size_t l) {
    size_t n = 0;
    // Each entry covers at least one byte or line, so the loop ends. Five bytes and 3000 lines
    // take two entries: 2047 lines with all the bytes, then 953 lines with none.
    while (b > 0 || l > 0) {
        uint8_t entry[OM_BC_LINE_STEP_MAX_BYTES];
        size_t k = om_bc_line_step_entry(&b, &l, entry);
        if (buf) {
            for (size_t i = 0; i < k; i++) {
                buf[n + i] = entry[i];
            }
        }
        n += k;
    }
    return n;
}

void om_bc_decode_line_entry(const uint8_t **ptr, size_t *b, size_t *l) {
    const uint8_t *p = *ptr;
    uint8_t z = *p++;
    if (z & 0x80) {
        *b = z & 0xf;
        *l = ((size_t)(z >> 4 & 7) << 8) | *p++;
    } else {
        *b = z & 0x1f;
        *l = z >> 5;
    }
    *ptr = p;
}

size_t om_bc_get_line(const uint8_t *line_info, const uint8_t *line_info_top, size_t offset) {
    size_t at = 0;
    size_t line = 1;
    while (line_info < line_info_top) {
        size_t b;
        size_t l;
        om_bc_decode_line_entry(&line_info, &b, &l);
        if (at + b > offset) {
            break;
        }
        at += b;
        line += l;
    }
    return line;
}
