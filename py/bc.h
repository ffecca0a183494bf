// The bytecode format: opcode numbers, the instruction table, the integer and
// jump encodings, the function prelude and the line-number table. Everything
// that writes bytecode (the emitter) and everything that reads it (the
// interpreter, the precompiled-file loader, the disassembler) goes through
// the definitions here, so the format is fixed in one place.
//
// Function data, one contiguous byte array per scope:
//   signature   S (state size), E (handler stack), F (flags), A, K, D
//   sizes       I (bytes of the code-info section), C (cell bytes)
//   code info   simple-name qstr index, one qstr index per argument name,
//               the line-number table
//   cells       C bytes, the slot numbers wrapped in cells at call set-up
//   instructions
// qstr, constant and child arguments are indices into the module's qstr
// table, its object table and the function's table of children.
//
// Offset bases:
//  - A jump offset counts from the first byte after its offset field. For
//    OM_BC_UNWIND_JUMP that is the handler-count byte which follows the
//    offset; the interpreter decodes the offset, adds it to the pointer it
//    has reached, then reads the count byte at the old position.
//  - Line-table offsets count from the first instruction (the byte after the
//    cells), so they do not depend on the prelude's length.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// ---- Opcodes -----------------------------------------------------------------------
//
// OM_BC_<name> for every opcode of py/opcodes.def (the list, with each
// opcode's operand, stack effect and meaning); for a range, OM_BC_<name> is
// its first byte and OM_BC_<name>_NUM its length.

#define OM_BC_OP(name, value, arg, extra, stack, doc) inline constexpr uint8_t OM_BC_##name = value;
#define OM_BC_OP_RANGE(name, first, count, stack, doc) \
    inline constexpr uint8_t OM_BC_##name = first;     \
    inline constexpr int OM_BC_##name##_NUM = count;
#include "py/opcodes.def"

// LOAD_CONST_SMALL_INT_MULTI pushes opcode - OM_BC_LOAD_CONST_SMALL_INT_MULTI
// - this, so its 64 bytes cover -16..47.
#define OM_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS (16)
// Local slots the LOAD_FAST_MULTI and STORE_FAST_MULTI ranges reach.
inline constexpr int OM_BC_FAST_MULTI_NUM = OM_BC_LOAD_FAST_MULTI_NUM;
static_assert(OM_BC_STORE_FAST_MULTI_NUM == OM_BC_FAST_MULTI_NUM);

// ---- The instruction table -----------------------------------------------------------

// Argument kinds.
typedef enum : uint8_t {
    OM_BC_ARG_NONE,
    OM_BC_ARG_QSTR,    // q: qstr-table index, unsigned varint
    OM_BC_ARG_UINT,    // u: unsigned varint
    OM_BC_ARG_CHILD,   // c: child index, unsigned varint
    OM_BC_ARG_CONST,   // k: object-table index, unsigned varint
    OM_BC_ARG_SINT,    // s: signed small integer
    OM_BC_ARG_JUMP,    // j: signed jump offset
    OM_BC_ARG_FJUMP,   // f: unsigned (forward) jump offset
} om_bc_arg_kind_t;

// Stack effect that depends on the argument (the emitter computes it).
#define OM_BC_STACK_BY_ARG (127)

struct om_bc_opcode_info_t {
    const char *name;       // without the OM_BC_ prefix; null for unassigned opcodes
    om_bc_arg_kind_t arg;
    uint8_t extra_byte;     // one raw byte follows the argument (MAKE_CLOSURE*, UNWIND_JUMP)
    int8_t stack;           // net stack effect, or OM_BC_STACK_BY_ARG
};

// The record of any opcode byte; multi-opcode bytes give their family's
// record (name e.g. "LOAD_FAST_MULTI"). Unassigned bytes have a null name.
const om_bc_opcode_info_t *om_bc_opcode_info(uint8_t op);

// ---- Unsigned varints ----------------------------------------------------------------
//
// Base 128, most significant group first, bit 7 set on every byte but the
// last. A 32-bit value takes at most 5 bytes.

#define OM_ENCODE_UINT_MAX_BYTES (5)

size_t om_encode_uint_len(om_uint_t val);
// Writes val at buf (room for om_encode_uint_len(val) bytes); returns the length.
size_t om_encode_uint(uint8_t *buf, om_uint_t val);
// Reads a varint at *ptr and advances *ptr past it.
om_uint_t om_decode_uint(const uint8_t **ptr);
// Advances past a varint without decoding it.
const uint8_t *om_decode_uint_skip(const uint8_t *ptr);

// ---- Signed small integers -----------------------------------------------------------
//
// Base 128, most significant group first, bit 7 set on every byte but the
// last; bit 6 of the first byte is the sign. A positive value whose top group
// has bit 6 set gets a leading 0x00 group, a negative value whose top group
// has bit 6 clear a leading 0x7f group.

size_t om_encode_sint_len(om_int_t val);
size_t om_encode_sint(uint8_t *buf, om_int_t val);
om_int_t om_decode_sint(const uint8_t **ptr);

// ---- Jump offsets ----------------------------------------------------------------------
//
// One byte (bit 7 clear): signed offset + 64 (-64..63), or unsigned 0..127.
// Two bytes: 0x80 | low 7 bits, then the next 8 bits, of a 15-bit value that
// is the offset + 0x4000 (signed: -0x4000..0x3fff) or the offset (unsigned:
// 0..0x7fff).

#define OM_BC_JUMP_SIGNED_MIN_1 (-64)
#define OM_BC_JUMP_SIGNED_MAX_1 (63)
#define OM_BC_JUMP_UNSIGNED_MAX_1 (127)
#define OM_BC_JUMP_SIGNED_MIN_2 (-0x4000)
#define OM_BC_JUMP_SIGNED_MAX_2 (0x3fff)
#define OM_BC_JUMP_UNSIGNED_MAX_2 (0x7fff)

// True when offset fits the one-byte (n_bytes 1) or two-byte form.
bool om_bc_jump_fits(bool is_signed, om_int_t offset, size_t n_bytes);
// Writes the offset in the given form (which it must fit); returns n_bytes.
size_t om_bc_encode_jump(uint8_t *buf, bool is_signed, om_int_t offset, size_t n_bytes);
// Reads an offset at *ptr and advances *ptr past it: the target is then *ptr + result.
om_int_t om_bc_decode_jump(const uint8_t **ptr, bool is_signed);
// True for the opcodes whose argument is a jump offset (0x40..0x4b).
static inline bool om_bc_is_jump(uint8_t op) { return op >= OM_BC_UNWIND_JUMP && op <= OM_BC_FOR_ITER; }
static inline bool om_bc_jump_is_signed(uint8_t op) { return op <= OM_BC_POP_JUMP_IF_FALSE; }

// ---- The prelude -------------------------------------------------------------------------

// Signature flags (the low five bits of a scope's flags).
#define OM_SCOPE_FLAG_GENERATOR (0x01)
#define OM_SCOPE_FLAG_VARKEYWORDS (0x02)
#define OM_SCOPE_FLAG_VARARGS (0x04)
#define OM_SCOPE_FLAG_DEFKWARGS (0x08)
#define OM_SCOPE_FLAG_ASYNC (0x10)
#define OM_SCOPE_FLAG_SIGNATURE_MASK (0x1f)

// The values of a signature. n_state is S itself (at least 1); the encoding
// stores S - 1.
struct om_bc_signature_t {
    om_uint_t n_state;          // S
    om_uint_t n_exc_stack;      // E
    om_uint_t scope_flags;      // F
    om_uint_t n_pos_args;       // A
    om_uint_t n_kwonly_args;    // K
    om_uint_t n_def_pos_args;   // D
};

// Longest encodings: a signature of 32-bit values; the sizes of any scope.
#define OM_BC_SIGNATURE_MAX_BYTES (32)
#define OM_BC_SIZES_MAX_BYTES (9)   // C carries one bit per byte: 256 cells take 9

// Writes the signature at buf (null: only measures); returns its length.
// n_state must be at least 1.
size_t om_bc_encode_signature(uint8_t *buf, const om_bc_signature_t *sig);
// Reads a signature at *ptr and advances *ptr past it. The one-byte form
// (S <= 16, A <= 3, E <= 1, nothing else), that of most functions, is
// read inline; every call decodes it.
void om_bc_decode_signature_long(const uint8_t **ptr, om_bc_signature_t *sig);
static inline void om_bc_decode_signature(const uint8_t **ptr, om_bc_signature_t *sig) {
    uint8_t z = **ptr;
    if (z & 0x80) {
        om_bc_decode_signature_long(ptr, sig);
        return;
    }
    sig->n_state = ((z >> 3) & 0xf) + 1;
    sig->n_exc_stack = (z >> 2) & 1;
    sig->scope_flags = 0;
    sig->n_pos_args = z & 3;
    sig->n_kwonly_args = 0;
    sig->n_def_pos_args = 0;
    *ptr += 1;
}
// The size bytes: I code-info bytes and C cells (at least one byte).
size_t om_bc_encode_sizes(uint8_t *buf, om_uint_t n_info, om_uint_t n_cell);
void om_bc_decode_sizes_long(const uint8_t **ptr, om_uint_t *n_info, om_uint_t *n_cell);
static inline void om_bc_decode_sizes(const uint8_t **ptr, om_uint_t *n_info, om_uint_t *n_cell) {
    uint8_t z = **ptr;
    if (z & 0x80) {
        om_bc_decode_sizes_long(ptr, n_info, n_cell);
        return;
    }
    *n_info = (z >> 1) & 0x3f;
    *n_cell = z & 1;
    *ptr += 1;
}

// A decoded prelude: pointers into the function data.
struct om_bc_prelude_t {
    om_bc_signature_t sig;
    om_uint_t n_info;
    om_uint_t n_cell;
    om_uint_t simple_name;             // qstr-table index
    const uint8_t *arg_names;          // A + K varint qstr-table indices
    const uint8_t *line_info;          // the line-number table ...
    const uint8_t *line_info_top;      // ... up to here
    const uint8_t *cells;              // n_cell slot numbers
    const uint8_t *code;               // the first instruction
};
// Decodes the prelude of the function data at fun_data.
void om_bc_decode_prelude(const uint8_t *fun_data, om_bc_prelude_t *prelude);

// ---- The line-number table -----------------------------------------------------------
//
// Entries add (bytes, lines) to a running (offset, line) that starts at
// (0, 1). One-byte entry, bit 7 clear: bits 4..0 bytes (0..31), bits 6..5
// lines (0..3). Two-byte entry, bit 7 set: bits 3..0 of the first byte bytes
// (0..15); lines (0..2047) are bits 6..4 of the first byte (high three) and
// the whole second byte (low eight).

#define OM_BC_LINE_STEP_MAX_BYTES (2)

// The next entry of a step of *b bytes and *l lines (not both zero) into out
// (room for OM_BC_LINE_STEP_MAX_BYTES); subtracts what it covers and returns
// its length. One-byte form when *l <= 6 or *b > 15, taking up to 31 bytes
// and, only when all remaining bytes fit, up to 3 lines; otherwise two-byte
// form with all *b bytes and up to 2047 lines.
size_t om_bc_line_step_entry(size_t *b, size_t *l, uint8_t *out);
// Writes the entries of a step of b bytes and l lines into buf (null: only
// measures); returns the number of bytes written. Both zero writes nothing.
size_t om_bc_encode_line_step(uint8_t *buf, size_t b, size_t l);
// Decodes one entry at *ptr (advancing it) into its byte and line steps.
void om_bc_decode_line_entry(const uint8_t **ptr, size_t *b, size_t *l);
// The source line of the instruction at byte offset `offset` from the first
// instruction: the line of the last entry whose offset is not beyond it.
size_t om_bc_get_line(const uint8_t *line_info, const uint8_t *line_info_top, size_t offset);

// ---- Comprehension stores ---------------------------------------------------------------
//
// STORE_COMP's operand u = ((index + (t & 1)) << 2) | t, t = 0 list, 1 dict,
// 2 set. `index` is how far the collection lies below the element when the
// element is the only thing above the loop state: 4 × depth + 5 for a
// comprehension element at loop nesting depth `depth` (each loop holds a
// four-slot iterator). A dict entry has both its value and its key on the
// stack (key on top, value below), hence the extra one. The interpreter finds
// the collection at sp[-(u >> 2)] and pops 1 (list, set) or 2 (dict) values.
#define OM_BC_STORE_COMP_LIST (0)
#define OM_BC_STORE_COMP_DICT (1)
#define OM_BC_STORE_COMP_SET (2)
static inline om_uint_t om_bc_store_comp_arg(om_uint_t t, om_uint_t index) { return ((index + (t & 1)) << 2) | t; }

// ---- The four-slot stack iterator -----------------------------------------------------
//
// GET_ITER_STACK turns the iterable at TOS into four stack words (slots[0]
// is the lowest, the first pushed), passed to om_getiter as its iter_buf:
//   - built in place: the four words are the iterator object itself;
//     slots[0] is its type pointer, never null;
//   - a separate iterator object (a generator, an object that is its own
//     iterator, a class with a Python __iter__): slots[0] is null, slots[1]
//     holds the iterator, slots[2] and slots[3] are null.
// So slots[0] alone tells the forms apart, and no live in-place iterator can
// read as the separate form whatever it keeps in its other words. A
// generator expression's code builds the separate form itself by pushing
// null, the iterator and two nulls. FOR_ITER, UNWIND_JUMP with bit 7 and the
// end of a loop all drop exactly these four words.
#define OM_BC_ITER_SLOTS (4)
static_assert(sizeof(om_obj_iter_buf_t) == OM_BC_ITER_SLOTS * sizeof(om_obj_t));

// Stores the result of om_getiter(obj, (om_obj_iter_buf_t *)slots) into slots.
static inline void om_bc_iter_slots_set(om_obj_t *slots, om_obj_t iter) {
    if (iter != om_obj_from_ptr(slots)) {
        slots[0] = OM_OBJ_NULL;
        slots[1] = iter;
        slots[2] = OM_OBJ_NULL;
        slots[3] = OM_OBJ_NULL;
    }
}
// The iterator the four slots hold.
static inline om_obj_t om_bc_iter_slots_get(const om_obj_t *slots) {
    return slots[0] == OM_OBJ_NULL ? slots[1] : om_obj_from_ptr(slots);
}

// ---- Disassembler ------------------------------------------------------------------------

struct om_raw_code_t;
struct om_module_constants_t;

// Prints the prelude (signature values, names, cells), the line table and
// every instruction with its decoded arguments of one function's data of len
// bytes. Indices outside the tables are printed as such, never followed.
void om_bc_disassemble(const om_print_t *print, const uint8_t *fun_data, size_t len,
                       const om_module_constants_t *constants);
// The same for a raw code and, after it, each of its children in order.
void om_bc_disassemble_raw_code(const om_print_t *print, const om_raw_code_t *rc,
                                const om_module_constants_t *constants);
