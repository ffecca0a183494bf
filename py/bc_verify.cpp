// Verification of foreign bytecode. See py/bc_verify.h.
#include "py/bc_verify.h"

#include "py/bc.h"
#include "py/misc.h"

// A cursor that never passes end; `bad` records an attempt to.
struct vreader_t {
    const uint8_t *p;
    const uint8_t *end;
    // Sticky: the read helpers set it and never clear it, so a caller may do several reads and
    // test it once afterwards.
    bool bad;
};

// At the end it returns 0 without advancing. Since 0 has bit 7 clear, it also ends the loop in
// rd_uint.
static uint8_t rd_byte(vreader_t *r) {
    if (r->p >= r->end) {
        r->bad = true;
        return 0;
    }
    return *r->p++;
}

// Reads big-endian groups of 7 bits, with bit 7 set on each byte but the last: 0x81 0x00 gives (1
// << 7) | 0 = 128. A truncated number still returns a value, so the result means nothing until
// `bad` has been tested.
static om_uint_t rd_uint(vreader_t *r) {
    om_uint_t v = 0;
    for (int i = 0; i < OM_ENCODE_UINT_MAX_BYTES; i++) {
        uint8_t b = rd_byte(r);
        v = (v << 7) | (b & 0x7f);
        if (!(b & 0x80)) {
            return v;
        }
    }
    r->bad = true;
    return 0;
}

// True when a run of continuation bytes ends (bit 7 clear) within max bytes.
static bool run_ends(const uint8_t *p, const uint8_t *end, size_t max) {
    for (size_t i = 0; i < max && p + i < end; i++) {
        if (!(p[i] & 0x80)) {
            return true;
        }
    }
    return false;
}

// Opcodes whose unsigned argument is a slot number; walk leaves the value of other unsigned
// arguments unchecked.
static bool is_slot_op(uint8_t op) {
    return op == OM_BC_LOAD_FAST_N || op == OM_BC_STORE_FAST_N || op == OM_BC_DELETE_FAST ||
           op == OM_BC_LOAD_DEREF || op == OM_BC_STORE_DEREF || op == OM_BC_DELETE_DEREF;
}

// Walks the instructions once. With boundaries null it marks each
// instruction start in `marks`; otherwise it checks each jump target
// against them. Returns the reason for a rejection, or null.
static om_rom_error_text_t walk(const uint8_t *code, const uint8_t *end, const om_bc_signature_t *sig,
                                size_t n_children, const om_module_constants_t *k, uint8_t *marks, bool check) {
    vreader_t r = {code, end, false};
    while (r.p < end) {
        size_t at = (size_t)(r.p - code);
        if (!check) {
            // One bit per code byte: offset 13 sets bit 5 of marks[1].
            marks[at >> 3] |= (uint8_t)(1u << (at & 7));
        }
        uint8_t op = rd_byte(&r);
        const om_bc_opcode_info_t *info = om_bc_opcode_info(op);
        if (info->name == nullptr) {
            return OM_ERROR_TEXT("invalid opcode");
        }
        // These forms carry the slot in the opcode itself, so there is no argument to test:
        // LOAD_FAST_MULTI + 3 needs n_state of at least 4.
        if ((op >= OM_BC_LOAD_FAST_MULTI && op < OM_BC_LOAD_FAST_MULTI + OM_BC_FAST_MULTI_NUM &&
             (om_uint_t)(op - OM_BC_LOAD_FAST_MULTI) >= sig->n_state) ||
            (op >= OM_BC_STORE_FAST_MULTI && op < OM_BC_STORE_FAST_MULTI + OM_BC_FAST_MULTI_NUM &&
             (om_uint_t)(op - OM_BC_STORE_FAST_MULTI) >= sig->n_state)) {
            return OM_ERROR_TEXT("local slot out of range");
        }
        switch (info->arg) {
            case OM_BC_ARG_QSTR:
                if (rd_uint(&r) >= k->n_qstr) {
                    return OM_ERROR_TEXT("qstr index out of range");
                }
                break;
            case OM_BC_ARG_CONST:
                if (rd_uint(&r) >= k->n_obj) {
                    return OM_ERROR_TEXT("constant index out of range");
                }
                break;
            case OM_BC_ARG_CHILD:
                if (rd_uint(&r) >= n_children) {
                    return OM_ERROR_TEXT("child index out of range");
                }
                break;
            case OM_BC_ARG_UINT: {
                om_uint_t v = rd_uint(&r);
                if (is_slot_op(op) && v >= sig->n_state) {
                    return OM_ERROR_TEXT("local slot out of range");
                }
                break;
            }
            case OM_BC_ARG_SINT:
                // om_decode_sint takes no end pointer, so the bytes must be known to terminate
                // before it runs.
                if (!run_ends(r.p, end, OM_ENCODE_UINT_MAX_BYTES)) {
                    return OM_ERROR_TEXT("instruction runs past the end");
                }
                (void)om_decode_sint(&r.p);
                break;
            case OM_BC_ARG_JUMP:
            case OM_BC_ARG_FJUMP: {
                // A jump argument is one byte, or two when bit 7 of the first is set; both must be
                // present before the unbounded decode.
                if (r.p >= end || ((*r.p & 0x80) && r.p + 1 >= end)) {
                    return OM_ERROR_TEXT("instruction runs past the end");
                }
                om_int_t off = om_bc_decode_jump(&r.p, info->arg == OM_BC_ARG_JUMP);
                // The decode has moved r.p past the argument, so the offset counts from there:
                // opcode at 4, one argument byte at 5 and an offset of 3 give target 9. An extra
                // byte, if the opcode has one, is not yet consumed here.
                om_int_t target = (om_int_t)(r.p - code) + off;
                if (target < 0 || target >= end - code) {
                    return OM_ERROR_TEXT("jump target outside the code");
                }
                // Possible only on the second pass, because a forward target has no mark yet while
                // the first is running.
                if (check && !(marks[target >> 3] & (1u << (target & 7)))) {
                    return OM_ERROR_TEXT("jump target inside an instruction");
                }
                break;
            }
            case OM_BC_ARG_NONE:
                break;
        }
        if (info->extra_byte) {
            rd_byte(&r);
        }
        // Covers the argument and the extra byte together. It must precede the next iteration,
        // whose loop condition looks only at r.p.
        if (r.bad) {
            return OM_ERROR_TEXT("instruction runs past the end");
        }
    }
    return nullptr;
}

om_rom_error_text_t om_bc_verify_fun(const uint8_t *fun_data, size_t len, size_t n_children,
                                     const om_module_constants_t *k) {
    const uint8_t *end = fun_data + len;
    // The prelude decoders get no end pointer, so each is preceded by a scan showing that its
    // bytes terminate in range.
    if (!run_ends(fun_data, end, OM_BC_SIGNATURE_MAX_BYTES)) {
        return OM_ERROR_TEXT("bad prelude");
    }
    const uint8_t *p = fun_data;
    om_bc_signature_t sig;
    om_bc_decode_signature(&p, &sig);
    if (!run_ends(p, end, OM_BC_SIZES_MAX_BYTES)) {
        return OM_ERROR_TEXT("bad prelude");
    }
    om_uint_t n_info, n_cell;
    om_bc_decode_sizes(&p, &n_info, &n_cell);
    // n_info is tested first so that the subtraction cannot wrap. With 10 bytes left and n_info 6,
    // an n_cell of 5 exceeds the remaining 4 and is rejected.
    if (sig.n_state > 0xffff || sig.n_exc_stack > 0xffff || n_info > (size_t)(end - p) ||
        n_cell > (size_t)(end - p) - n_info) {
        return OM_ERROR_TEXT("bad prelude");
    }
    // Bounded by the code info rather than the whole data, so names cannot run on into the cell
    // bytes.
    vreader_t info = {p, p + n_info, false};
    for (size_t i = 0; i < 1 + sig.n_pos_args + sig.n_kwonly_args; i++) {
        // The read comes first because it is what sets info.bad; a truncated name may read as 0,
        // which would pass the index test alone.
        if (rd_uint(&info) >= k->n_qstr || info.bad) {
            return OM_ERROR_TEXT("bad prelude");
        }
    }
    const uint8_t *cells = p + n_info;
    for (size_t i = 0; i < n_cell; i++) {
        if (cells[i] >= sig.n_state) {
            return OM_ERROR_TEXT("local slot out of range");
        }
    }
    const uint8_t *code = cells + n_cell;
    size_t code_len = (size_t)(end - code);
    // The extra byte covers the remainder of the division and keeps the size above zero for empty
    // code: 17 code bytes need 3, and 17 / 8 + 1 = 3.
    uint8_t *marks = static_cast<uint8_t *>(m_malloc_without_collect(code_len / 8 + 1));
    om_rom_error_text_t err = walk(code, end, &sig, n_children, k, marks, false);
    // The second pass relies on a complete set of marks, so it runs only if the first reached the
    // end of the code.
    if (err == nullptr) {
        err = walk(code, end, &sig, n_children, k, marks, true);
    }
    m_free(marks);
    return err;
}

om_rom_error_text_t om_bc_verify_raw_code(const om_raw_code_t *rc, const om_module_constants_t *k) {
    // Checked before the function data is touched, for children as well, since they come through
    // this same function.
    if (rc->kind != OM_CODE_BYTECODE) {
        return OM_ERROR_TEXT("bad raw code");
    }
    om_rom_error_text_t err = om_bc_verify_fun(rc->fun_data, rc->fun_data_len, rc->n_children, k);
    // Stops at the first error, so the reason returned is that of the earliest failing function,
    // parent before children. All levels are checked against the same tables k.
    for (size_t i = 0; err == nullptr && i < rc->n_children; i++) {
        err = om_bc_verify_raw_code(rc->children[i], k);
    }
    return err;
}
