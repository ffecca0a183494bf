// The disassembler: a readable listing of one function's data. Every read is
// checked against the data's end and every index against its table, so a
// damaged or hostile function prints as such instead of being followed.
//
// Layout of the listing:
//   function, <len> bytes          (raw codes only)
//     signature: S=3 E=0 F=0x00 A=1 K=0 D=0
//     sizes: I=2 C=0
//     name: f
//     args: a
//     cells: <slot numbers>
//     lines: <offset>:<line> after each entry
//     <offset> <OPCODE> <decoded argument; jumps as -> absolute offset>
#include "py/bc.h"
#include "py/emitglue.h"
#include "py/omprint.h"
#include "py/qstr.h"

namespace {

// A cursor over a byte range, where `end` is one past the last readable byte. `bad` is sticky:
// once it is set, read_uint returns 0 and no longer moves `p`.
struct reader_t {
    const uint8_t *p;
    const uint8_t *end;
    bool bad;
};

// A high bit on a byte means another byte follows, so a number is complete once a byte with a
// clear high bit turns up before `end`. The bytes 0x81 0x05 pass, while 0x81 alone or an empty
// range fails. The cursor does not move.
bool varint_complete(const reader_t *r) {
    for (const uint8_t *q = r->p; q < r->end; q++) {
        if (!(*q & 0x80)) {
            return true;
        }
    }
    return false;
}

// om_decode_uint is given no end, so the length has to be proven first. A failed read yields 0,
// which only `bad` tells apart from a real 0.
om_uint_t read_uint(reader_t *r) {
    if (r->bad || !varint_complete(r)) {
        r->bad = true;
        return 0;
    }
    return om_decode_uint(&r->p);
}

// Without a table, or with an index past its end, the bare number is printed, so a listing is
// possible without constants.
void print_qstr_index(const om_print_t *print, const om_module_constants_t *cm, om_uint_t index) {
    if (cm != nullptr && index < cm->n_qstr) {
        om_printf(print, "%s", qstr_str(cm->qstr_table[index]));
    } else {
        om_printf(print, "qstr#%u", (unsigned)index);
    }
}

void print_const_index(const om_print_t *print, const om_module_constants_t *cm, om_uint_t index) {
    om_printf(print, "%u", (unsigned)index);
    if (cm != nullptr && index < cm->n_obj) {
        om_printf(print, " (");
        om_obj_print_helper(print, cm->obj_table[index], PRINT_REPR);
        om_printf(print, ")");
    }
}

// The prelude up to the code; false when it is damaged.
bool print_prelude(const om_print_t *print, reader_t *r, const om_module_constants_t *cm, size_t *n_cell_out,
                   const uint8_t **code) {
    // The signature and sizes are at most a few bytes each; check their
    // continuation runs end inside the data before decoding.
    if (!varint_complete(r)) {
        return false;
    }
    om_bc_signature_t sig;
    om_bc_decode_signature(&r->p, &sig);
    if (!varint_complete(r)) {
        return false;
    }
    om_uint_t n_info;
    om_uint_t n_cell;
    om_bc_decode_sizes(&r->p, &n_info, &n_cell);
    om_printf(print, "  signature: S=%u E=%u F=0x%02x A=%u K=%u D=%u\n", (unsigned)sig.n_state,
              (unsigned)sig.n_exc_stack, (unsigned)sig.scope_flags, (unsigned)sig.n_pos_args,
              (unsigned)sig.n_kwonly_args, (unsigned)sig.n_def_pos_args);
    om_printf(print, "  sizes: I=%u C=%u\n", (unsigned)n_info, (unsigned)n_cell);
    // Subtracting n_info, rather than adding the two sizes, keeps huge values from wrapping round,
    // and the first test keeps the subtraction from going below zero. With 10 bytes left, I=4 and
    // C=7 fail because 7 > 6.
    if (n_info > (size_t)(r->end - r->p) || n_cell > (size_t)(r->end - r->p) - n_info) {
        return false;
    }
    const uint8_t *info_end = r->p + n_info;
    // A second reader that ends at info_end keeps the name, arguments and line entries from
    // running into the cells. `r` itself stays put until the whole prelude has been accepted.
    reader_t info = {r->p, info_end, false};
    om_printf(print, "  name: ");
    print_qstr_index(print, cm, read_uint(&info));
    om_printf(print, "\n  args:");
    for (om_uint_t i = 0; i < sig.n_pos_args + sig.n_kwonly_args && !info.bad; i++) {
        om_printf(print, " ");
        print_qstr_index(print, cm, read_uint(&info));
    }
    // Checked only after printing, so a failed read may already have shown entry 0 as a name.
    if (info.bad) {
        return false;
    }
    om_printf(print, "\n  cells:");
    // The cells follow the info block at one byte each; the size check above covers this indexing.
    for (om_uint_t i = 0; i < n_cell; i++) {
        om_printf(print, " %u", info_end[i]);
    }
    om_printf(print, "\n  lines:");
    size_t offset = 0;
    size_t line = 1;
    while (info.p < info_end) {
        // An entry whose first byte has the high bit set needs a second byte, which must also lie
        // before info_end.
        if ((*info.p & 0x80) && info.p + 1 >= info_end) {
            return false;
        }
        size_t b;
        size_t l;
        om_bc_decode_line_entry(&info.p, &b, &l);
        offset += b;
        line += l;
        om_printf(print, " %u:%u", (unsigned)offset, (unsigned)line);
    }
    om_printf(print, "\n");
    *n_cell_out = n_cell;
    *code = info_end + n_cell;
    r->p = *code;
    return true;
}

// One instruction at r->p; false when it cannot be decoded.
bool print_instruction(const om_print_t *print, reader_t *r, const uint8_t *code,
                       const om_module_constants_t *cm) {
    // The caller must ensure that at least one byte is left.
    uint8_t op = *r->p++;
    const om_bc_opcode_info_t *info = om_bc_opcode_info(op);
    om_printf(print, "  %04u ", (unsigned)(r->p - 1 - code));
    // The argument length of an unknown opcode cannot be known, so the next instruction cannot be
    // found and the listing stops.
    if (info->name == nullptr) {
        om_printf(print, "unassigned 0x%02x\n", op);
        return false;
    }
    om_printf(print, "%s", info->name);
    switch (info->arg) {
        case OM_BC_ARG_NONE:
            // These opcodes carry their argument in their own value, as the distance from the
            // start of their range. Small integers are also shifted down by the excess: the first
            // opcode prints minus the excess, and the one that lies the excess further on prints
            // 0.
            if (op >= OM_BC_LOAD_CONST_SMALL_INT_MULTI && op < OM_BC_LOAD_FAST_MULTI) {
                om_printf(print, " %d", (int)op - OM_BC_LOAD_CONST_SMALL_INT_MULTI - OM_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS);
            } else if (op >= OM_BC_LOAD_FAST_MULTI && op < OM_BC_STORE_FAST_MULTI) {
                om_printf(print, " %u", (unsigned)(op - OM_BC_LOAD_FAST_MULTI));
            } else if (op >= OM_BC_STORE_FAST_MULTI && op < OM_BC_UNARY_OP_MULTI) {
                om_printf(print, " %u", (unsigned)(op - OM_BC_STORE_FAST_MULTI));
            } else if (op >= OM_BC_UNARY_OP_MULTI && op < OM_BC_BINARY_OP_MULTI) {
                om_printf(print, " %u", (unsigned)(op - OM_BC_UNARY_OP_MULTI));
            } else if (op >= OM_BC_BINARY_OP_MULTI) {
                om_printf(print, " %u", (unsigned)(op - OM_BC_BINARY_OP_MULTI));
            }
            break;
        case OM_BC_ARG_QSTR:
            om_printf(print, " ");
            print_qstr_index(print, cm, read_uint(r));
            break;
        case OM_BC_ARG_UINT:
            om_printf(print, " %u", (unsigned)read_uint(r));
            break;
        case OM_BC_ARG_CHILD:
            om_printf(print, " child %u", (unsigned)read_uint(r));
            break;
        case OM_BC_ARG_CONST:
            om_printf(print, " ");
            print_const_index(print, cm, read_uint(r));
            break;
        case OM_BC_ARG_SINT:
            if (!varint_complete(r)) {
                r->bad = true;
            } else {
                om_printf(print, " %d", (int)om_decode_sint(&r->p));
            }
            break;
        case OM_BC_ARG_JUMP:
        case OM_BC_ARG_FJUMP:
            // A jump offset takes one byte, or two when the high bit of the first is set.
            if (r->p >= r->end || ((*r->p & 0x80) && r->p + 1 >= r->end)) {
                r->bad = true;
            } else {
                om_int_t offset = om_bc_decode_jump(&r->p, info->arg == OM_BC_ARG_JUMP);
                // Offsets count from the byte after the jump argument, which `r->p` has reached by
                // now. For an opcode at 10 with a one-byte argument and a decoded offset of 5, the
                // target is 12 + 5 = 17.
                om_printf(print, " -> %d", (int)((r->p - code) + offset));
            }
            break;
    }
    // The extra byte comes after the main argument, so it can be located only if that argument was
    // read in full.
    if (info->extra_byte && !r->bad) {
        if (r->p >= r->end) {
            r->bad = true;
        } else {
            om_printf(print, " %u", *r->p++);
        }
    }
    om_printf(print, r->bad ? " (truncated)\n" : "\n");
    return !r->bad;
}

}   // namespace

// `constants` may be null; names and constants then appear as indices only.
void om_bc_disassemble(const om_print_t *print, const uint8_t *fun_data, size_t len,
                       const om_module_constants_t *constants) {
    reader_t r = {fun_data, fun_data + len, false};
    size_t n_cell = 0;
    const uint8_t *code = nullptr;
    if (len == 0 || !print_prelude(print, &r, constants, &n_cell, &code)) {
        om_printf(print, "  (damaged prelude)\n");
        return;
    }
    // Each call consumes at least the opcode byte, so the loop ends even on damaged data.
    while (r.p < r.end && print_instruction(print, &r, code, constants)) {
    }
}

// Prints a function before its children, depth first and in table order, with one constant table
// for the whole tree. A raw code of another kind gets a single line and its children are not
// visited.
void om_bc_disassemble_raw_code(const om_print_t *print, const om_raw_code_t *rc,
                                const om_module_constants_t *constants) {
    if (rc->kind != OM_CODE_BYTECODE) {
        om_printf(print, "raw code of kind %u\n", (unsigned)rc->kind);
        return;
    }
    om_printf(print, "function, %u bytes\n", (unsigned)rc->fun_data_len);
    om_bc_disassemble(print, rc->fun_data, rc->fun_data_len, constants);
    for (size_t i = 0; i < rc->n_children; i++) {
        om_bc_disassemble_raw_code(print, rc->children[i], constants);
    }
}
