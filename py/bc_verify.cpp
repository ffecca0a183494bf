// Verification of foreign bytecode. See py/bc_verify.h.
#include "py/bc_verify.h"

#include "py/bc.h"
#include "py/misc.h"

#include <cstring>

// A cursor that never passes end; `bad` records an attempt to.
struct vreader_t {
    const uint8_t *p;
    const uint8_t *end;
    bool bad;
};

static uint8_t rd_byte(vreader_t *r) {
    if (r->p >= r->end) {
        r->bad = true;
        return 0;
    }
    return *r->p++;
}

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

static bool is_slot_op(uint8_t op) {
    return op == OM_BC_LOAD_FAST_N || op == OM_BC_STORE_FAST_N || op == OM_BC_DELETE_FAST ||
           op == OM_BC_LOAD_DEREF || op == OM_BC_STORE_DEREF || op == OM_BC_DELETE_DEREF;
}

// ---- Stack depths ----------------------------------------------------------------------------
//
// A walk over the control flow from the first instruction keeps the
// value-stack depth and the handler depth at each reachable offset: every
// path to an offset must bring the same pair, the depth never goes below
// what an instruction takes nor above the state words left over by the
// local slots, and SETUP_* never nests more handlers than the prelude
// allows. A handler is entered with the stack cut back to the depth its
// SETUP saved and the exception (or, for a finally and a with, the None
// marker of a normal exit) above it.
#define DEPTH_UNKNOWN INT32_MIN

struct depth_walk_t {
    int32_t *depth;    // per code offset: value-stack depth on entry, or DEPTH_UNKNOWN
    int32_t *hdepth;   // per code offset: handler depth on entry
    uint32_t *work;    // offsets whose depths are set and whose instruction is still to walk
    size_t n_work;
    size_t code_len;
    int32_t cur;
    int32_t hcur;
    bool live;          // the instruction falls through
    int32_t limit;      // the state words left above the highest slot in use
    int32_t n_exc;
    om_uint_t n_slots;  // one above the highest slot in use
};

static void note_slot(depth_walk_t *dw, uint8_t op, const om_bc_opcode_info_t *info, om_uint_t uarg) {
    om_uint_t slot = 0;
    bool is_slot = false;
    if (op >= OM_BC_LOAD_FAST_MULTI && op < OM_BC_LOAD_FAST_MULTI + OM_BC_FAST_MULTI_NUM) {
        slot = (om_uint_t)(op - OM_BC_LOAD_FAST_MULTI);
        is_slot = true;
    } else if (op >= OM_BC_STORE_FAST_MULTI && op < OM_BC_STORE_FAST_MULTI + OM_BC_FAST_MULTI_NUM) {
        slot = (om_uint_t)(op - OM_BC_STORE_FAST_MULTI);
        is_slot = true;
    } else if (info->arg == OM_BC_ARG_UINT && is_slot_op(op)) {
        slot = uarg;
        is_slot = true;
    }
    if (is_slot && slot + 1 > dw->n_slots) {
        dw->n_slots = slot + 1;
    }
}

static om_rom_error_text_t depth_record(depth_walk_t *dw, om_int_t target, int32_t d, int32_t h) {
    size_t t = (size_t)target;
    if (t >= dw->code_len) {
        return OM_ERROR_TEXT("code runs off its end");
    }
    if (d > dw->limit) {
        return OM_ERROR_TEXT("value stack overflow");
    }
    if (dw->depth[t] == DEPTH_UNKNOWN) {
        dw->depth[t] = d;
        dw->hdepth[t] = h;
        dw->work[dw->n_work++] = (uint32_t)t;
        return nullptr;
    }
    if (dw->depth[t] != d || dw->hdepth[t] != h) {
        return OM_ERROR_TEXT("stack depths differ where paths join");
    }
    return nullptr;
}

// The net effect of an instruction and how many values it needs below it.
static void stack_effect(uint8_t op, const om_bc_opcode_info_t *info, om_uint_t u, uint8_t extra, int32_t *eff,
                         int32_t *needs) {
    int32_t n_kw = (int32_t)((u >> 8) & 0xff);
    int32_t n_args = (int32_t)(u & 0xff) + 2 * n_kw;
    int32_t e = info->stack;
    int32_t need = -1;   // -1: derive from the effect
    switch (op) {
        case OM_BC_MAKE_CLOSURE: e = 1 - extra; need = extra; break;
        case OM_BC_MAKE_CLOSURE_DEFARGS: e = -1 - extra; need = 2 + extra; break;
        case OM_BC_BUILD_TUPLE:
        case OM_BC_BUILD_LIST:
        case OM_BC_BUILD_SET:
        case OM_BC_BUILD_SLICE:
            e = u > 0xffff ? INT16_MIN : 1 - (int32_t)u;
            need = u > 0xffff ? INT16_MAX : (int32_t)u;
            break;
        case OM_BC_STORE_COMP:
            e = (u & 3) == OM_BC_STORE_COMP_DICT ? -2 : -1;
            need = u > 0x3ffff ? INT16_MAX : (int32_t)(u >> 2) + 1;
            break;
        case OM_BC_UNPACK_SEQUENCE:
            e = u > 0xffff ? INT16_MAX : (int32_t)u - 1;
            need = 1;
            break;
        case OM_BC_UNPACK_EX:
            e = u > 0xffff ? INT16_MAX : (int32_t)(u & 0xff) + (int32_t)(u >> 8);
            need = 1;
            break;
        case OM_BC_CALL_FUNCTION: e = -n_args; need = n_args + 1; break;
        case OM_BC_CALL_FUNCTION_VAR_KW: e = -n_args - 1; need = n_args + 2; break;
        case OM_BC_CALL_METHOD: e = -n_args - 1; need = n_args + 2; break;
        case OM_BC_CALL_METHOD_VAR_KW: e = -n_args - 2; need = n_args + 3; break;
        case OM_BC_LOAD_METHOD:
        case OM_BC_DUP_TOP:
        case OM_BC_IMPORT_FROM:
        case OM_BC_GET_ITER_STACK:
        case OM_BC_SETUP_WITH:
        case OM_BC_YIELD_VALUE:
        case OM_BC_GET_ITER:
        case OM_BC_LOAD_ATTR:
            need = 1;
            break;
        case OM_BC_DUP_TOP_TWO:
        case OM_BC_ROT_TWO: need = 2; break;
        case OM_BC_ROT_THREE:
        case OM_BC_LOAD_SUPER_METHOD:
        case OM_BC_STORE_MAP:
        case OM_BC_STORE_SUBSCR:
            need = 3;
            break;
        case OM_BC_FOR_ITER: need = OM_BC_ITER_SLOTS; break;
        case OM_BC_WITH_CLEANUP: need = 3; break;
        case OM_BC_DELETE_NAME:
        case OM_BC_DELETE_GLOBAL:
        case OM_BC_DELETE_FAST:
        case OM_BC_DELETE_DEREF:
        case OM_BC_JUMP:
        case OM_BC_SETUP_EXCEPT:
        case OM_BC_SETUP_FINALLY:
        case OM_BC_POP_EXCEPT_JUMP:
        case OM_BC_RAISE_LAST:
            need = 0;
            break;
        case OM_BC_UNWIND_JUMP: need = (extra & 0x80) ? OM_BC_ITER_SLOTS : 0; break;
        default: break;
    }
    if (op >= OM_BC_UNARY_OP_MULTI && op < OM_BC_UNARY_OP_MULTI + 4) {
        need = 1;
    }
    if (need < 0) {
        need = e < 0 ? -e : 0;
    }
    *eff = e;
    *needs = need;
}

static om_rom_error_text_t depth_step(depth_walk_t *dw, uint8_t op, const om_bc_opcode_info_t *info, om_uint_t u,
                                      uint8_t extra, om_int_t target) {
    int32_t eff, needs;
    stack_effect(op, info, u, extra, &eff, &needs);
    if (dw->cur < needs) {
        return OM_ERROR_TEXT("value stack underflow");
    }
    int32_t before = dw->cur;
    // WITH_CLEANUP lays out the exit call's arguments two above TOS;
    // UNWIND_JUMP pushes its destination and count.
    int32_t peak = op == OM_BC_WITH_CLEANUP || op == OM_BC_UNWIND_JUMP ? before + 2 : before;
    dw->cur += eff;
    if (dw->cur > dw->limit || peak > dw->limit) {
        return OM_ERROR_TEXT("value stack overflow");
    }
    om_rom_error_text_t e = nullptr;
    switch (op) {
        case OM_BC_JUMP:
            e = depth_record(dw, target, dw->cur, dw->hcur);
            dw->live = false;
            break;
        case OM_BC_POP_JUMP_IF_TRUE:
        case OM_BC_POP_JUMP_IF_FALSE: e = depth_record(dw, target, dw->cur, dw->hcur); break;
        case OM_BC_JUMP_IF_TRUE_OR_POP:
        case OM_BC_JUMP_IF_FALSE_OR_POP: e = depth_record(dw, target, before, dw->hcur); break;
        case OM_BC_SETUP_EXCEPT:
        case OM_BC_SETUP_FINALLY:
        case OM_BC_SETUP_WITH: {
            if (dw->hcur >= dw->n_exc) {
                return OM_ERROR_TEXT("too many nested handlers");
            }
            // The depth the handler saves, then what its entry pushes.
            int32_t saved = op == OM_BC_SETUP_WITH ? dw->cur - 1 : dw->cur;
            dw->hcur++;
            // An except handler is entered with the exception alone above
            // the saved depth. A finally (and a with's exit) is entered so
            // too, but also from a return (value and marker) or an
            // UNWIND_JUMP (destination and count above the jump's own
            // depth), and its code branches on the kind of marker: the walk
            // follows it only where a normal exit falls into it.
            if (op == OM_BC_SETUP_EXCEPT) {
                e = depth_record(dw, target, saved + 1, dw->hcur);
            }
            break;
        }
        case OM_BC_POP_EXCEPT_JUMP:
            if (dw->hcur < 1) {
                return OM_ERROR_TEXT("handler stack underflow");
            }
            dw->hcur--;
            e = depth_record(dw, target, dw->cur, dw->hcur);
            dw->live = false;
            break;
        case OM_BC_END_FINALLY:
            if (dw->hcur < 1) {
                return OM_ERROR_TEXT("handler stack underflow");
            }
            dw->hcur--;
            break;
        case OM_BC_FOR_ITER:
            e = depth_record(dw, target, before - OM_BC_ITER_SLOTS, dw->hcur);
            break;
        case OM_BC_UNWIND_JUMP: {
            int32_t n = extra & 0x7f;
            if (dw->hcur < n) {
                return OM_ERROR_TEXT("handler stack underflow");
            }
            e = depth_record(dw, target, before - ((extra & 0x80) ? OM_BC_ITER_SLOTS : 0), dw->hcur - n);
            dw->live = false;
            break;
        }
        case OM_BC_RETURN_VALUE:
        case OM_BC_RAISE_LAST:
        case OM_BC_RAISE_OBJ:
        case OM_BC_RAISE_FROM:
            dw->live = false;
            break;
        default: break;
    }
    return e;
}

// Decodes the (already checked) instruction at `at` and walks its edges.
static om_rom_error_text_t depth_visit(depth_walk_t *dw, const uint8_t *code, size_t at) {
    const uint8_t *p = code + at;
    uint8_t op = *p++;
    const om_bc_opcode_info_t *info = om_bc_opcode_info(op);
    om_uint_t u = 0;
    om_int_t target = -1;
    uint8_t extra = 0;
    switch (info->arg) {
        case OM_BC_ARG_QSTR:
        case OM_BC_ARG_CONST:
        case OM_BC_ARG_CHILD:
        case OM_BC_ARG_UINT:
        case OM_BC_ARG_SINT:
            u = om_decode_uint(&p);
            break;
        case OM_BC_ARG_JUMP:
        case OM_BC_ARG_FJUMP: {
            om_int_t off = om_bc_decode_jump(&p, info->arg == OM_BC_ARG_JUMP);
            target = (om_int_t)(p - code) + off;
            break;
        }
        case OM_BC_ARG_NONE:
            break;
    }
    if (info->extra_byte) {
        extra = *p++;
    }
    dw->cur = dw->depth[at];
    dw->hcur = dw->hdepth[at];
    dw->live = true;
    om_rom_error_text_t e = depth_step(dw, op, info, u, extra, target);
    if (e == nullptr && dw->live) {
        e = depth_record(dw, (om_int_t)(p - code), dw->cur, dw->hcur);
    }
    return e;
}

// Walks the instructions once. With boundaries null it marks each
// instruction start in `marks`; otherwise it checks each jump target
// against them. Returns the reason for a rejection, or null.
static om_rom_error_text_t walk(const uint8_t *code, const uint8_t *end, const om_bc_signature_t *sig,
                                size_t n_children, const om_module_constants_t *k, uint8_t *marks, bool check,
                                depth_walk_t *dw) {
    vreader_t r = {code, end, false};
    while (r.p < end) {
        size_t at = (size_t)(r.p - code);
        if (!check) {
            marks[at >> 3] |= (uint8_t)(1u << (at & 7));
        }
        uint8_t op = rd_byte(&r);
        const om_bc_opcode_info_t *info = om_bc_opcode_info(op);
        if (info->name == nullptr) {
            return OM_ERROR_TEXT("invalid opcode");
        }
        if ((op >= OM_BC_LOAD_FAST_MULTI && op < OM_BC_LOAD_FAST_MULTI + OM_BC_FAST_MULTI_NUM &&
             (om_uint_t)(op - OM_BC_LOAD_FAST_MULTI) >= sig->n_state) ||
            (op >= OM_BC_STORE_FAST_MULTI && op < OM_BC_STORE_FAST_MULTI + OM_BC_FAST_MULTI_NUM &&
             (om_uint_t)(op - OM_BC_STORE_FAST_MULTI) >= sig->n_state)) {
            return OM_ERROR_TEXT("local slot out of range");
        }
        om_uint_t uarg = 0;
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
                if ((uarg = rd_uint(&r)) >= n_children) {
                    return OM_ERROR_TEXT("child index out of range");
                }
                break;
            case OM_BC_ARG_UINT: {
                om_uint_t v = uarg = rd_uint(&r);
                if (is_slot_op(op) && v >= sig->n_state) {
                    return OM_ERROR_TEXT("local slot out of range");
                }
                break;
            }
            case OM_BC_ARG_SINT:
                if (!run_ends(r.p, end, OM_ENCODE_UINT_MAX_BYTES)) {
                    return OM_ERROR_TEXT("instruction runs past the end");
                }
                (void)om_decode_sint(&r.p);
                break;
            case OM_BC_ARG_JUMP:
            case OM_BC_ARG_FJUMP: {
                if (r.p >= end || ((*r.p & 0x80) && r.p + 1 >= end)) {
                    return OM_ERROR_TEXT("instruction runs past the end");
                }
                om_int_t off = om_bc_decode_jump(&r.p, info->arg == OM_BC_ARG_JUMP);
                om_int_t target = (om_int_t)(r.p - code) + off;
                if (target < 0 || target >= end - code) {
                    return OM_ERROR_TEXT("jump target outside the code");
                }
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
        if (r.bad) {
            return OM_ERROR_TEXT("instruction runs past the end");
        }
        if (!check) {
            note_slot(dw, op, info, uarg);
        }
    }
    return nullptr;
}

om_rom_error_text_t om_bc_verify_fun(const uint8_t *fun_data, size_t len, size_t n_children,
                                     const om_module_constants_t *k) {
    const uint8_t *end = fun_data + len;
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
    if (sig.n_state > 0xffff || sig.n_exc_stack > 0xffff || n_info > (size_t)(end - p) ||
        n_cell > (size_t)(end - p) - n_info) {
        return OM_ERROR_TEXT("bad prelude");
    }
    vreader_t info = {p, p + n_info, false};
    for (size_t i = 0; i < 1 + sig.n_pos_args + sig.n_kwonly_args; i++) {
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
    uint8_t *marks = static_cast<uint8_t *>(m_malloc_without_collect(code_len / 8 + 1));
    memset(marks, 0, code_len / 8 + 1);
    depth_walk_t dw = {};
    dw.code_len = code_len;
    dw.n_exc = (int32_t)sig.n_exc_stack;
    dw.n_slots = sig.n_pos_args + sig.n_kwonly_args + ((sig.scope_flags & OM_SCOPE_FLAG_VARARGS) ? 1 : 0) +
                 ((sig.scope_flags & OM_SCOPE_FLAG_VARKEYWORDS) ? 1 : 0);
    for (size_t i = 0; i < n_cell; i++) {
        if ((om_uint_t)cells[i] + 1 > dw.n_slots) {
            dw.n_slots = (om_uint_t)cells[i] + 1;
        }
    }
    om_rom_error_text_t err = walk(code, end, &sig, n_children, k, marks, false, &dw);
    if (err == nullptr) {
        err = walk(code, end, &sig, n_children, k, marks, true, &dw);
    }
    if (err == nullptr) {
        dw.limit = dw.n_slots >= sig.n_state ? 0 : (int32_t)(sig.n_state - dw.n_slots);
        dw.depth = static_cast<int32_t *>(m_malloc_without_collect((code_len + 1) * sizeof(int32_t)));
        dw.hdepth = static_cast<int32_t *>(m_malloc_without_collect((code_len + 1) * sizeof(int32_t)));
        dw.work = static_cast<uint32_t *>(m_malloc_without_collect((code_len + 1) * sizeof(uint32_t)));
        for (size_t i = 0; i <= code_len; i++) {
            dw.depth[i] = DEPTH_UNKNOWN;
            dw.hdepth[i] = 0;
        }
        err = depth_record(&dw, 0, 0, 0);
        while (err == nullptr && dw.n_work > 0) {
            size_t at = dw.work[--dw.n_work];
            err = depth_visit(&dw, code, at);
        }
        m_free(dw.depth);
        m_free(dw.hdepth);
        m_free(dw.work);
    }
    m_free(marks);
    return err;
}

om_rom_error_text_t om_bc_verify_raw_code(const om_raw_code_t *rc, const om_module_constants_t *k) {
    if (rc->kind != OM_CODE_BYTECODE) {
        return OM_ERROR_TEXT("bad raw code");
    }
    om_rom_error_text_t err = om_bc_verify_fun(rc->fun_data, rc->fun_data_len, rc->n_children, k);
    for (size_t i = 0; err == nullptr && i < rc->n_children; i++) {
        err = om_bc_verify_raw_code(rc->children[i], k);
    }
    return err;
}
