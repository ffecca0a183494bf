// The bytecode emitter: lifecycle, passes, labels, jumps, line numbers and
// the depth bookkeeping. The instruction operations are in
// py/emitbc_ops.cpp. The output buffer holds the code info (signature, sizes,
// names, line table) at its start and the cells and instructions after it;
// label and line offsets count from the first instruction.
#include "py/emitbc_internal.h"

#include <cstring>

#include "py/gc.h"
#include "py/misc.h"
#include "py/objexcept.h"

#define LABEL_UNASSIGNED (UINT32_MAX)

// ---- Lifecycle --------------------------------------------------------------------------------

emit_t *emit_bc_new(om_emit_common_t *emit_common) {
    emit_t *emit = static_cast<emit_t *>(m_malloc(sizeof(emit_t)));
    emit->emit_common = emit_common;
    return emit;
}

void emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels) {
    if (max_num_labels > SIZE_MAX / sizeof(uint32_t)) {
        m_malloc_fail(SIZE_MAX);
    }
    emit->max_num_labels = max_num_labels;
    emit->label_offsets = static_cast<uint32_t *>(m_malloc_without_collect(max_num_labels * sizeof(uint32_t)));
    emit->label_state = static_cast<uint8_t *>(m_malloc_without_collect(max_num_labels));
}

void emit_bc_free(emit_t *emit) {
    m_free(emit->label_offsets);
    m_free(emit->label_state);
    m_free(emit->blocks);
    m_free(emit->jump_forms);
    m_free(emit);
}

// ---- Writing -----------------------------------------------------------------------------------

uint8_t *emit_bc_write_code_info(emit_t *emit, size_t n) {
    OM_ASSERT(n <= OM_EMIT_BC_DUMMY_DATA_SIZE);
    size_t at = emit->code_info_offset;
    emit->code_info_offset += n;
    if (emit->pass < OM_PASS_EMIT || at + n > emit->code_info_size) {
        return emit->dummy_data;   // measuring, or the sizes changed and the pass repeats
    }
    return emit->code_base + at;
}

uint8_t *emit_bc_write_bytecode(emit_t *emit, size_t n) {
    OM_ASSERT(n <= OM_EMIT_BC_DUMMY_DATA_SIZE);
    if (emit->suppress) {
        return emit->dummy_data;
    }
    size_t at = emit->bytecode_offset;
    emit->bytecode_offset += n;
    if (emit->pass < OM_PASS_EMIT || at + n > emit->bytecode_size) {
        return emit->dummy_data;
    }
    return emit->code_base + emit->code_info_size + at;
}

size_t emit_bc_instr_offset(const emit_t *emit) { return emit->bytecode_offset - emit->n_cell; }

void om_emit_bc_adjust_stack_size(emit_t *emit, int delta) {
    if (emit->pass == OM_PASS_SCOPE) {
        return;
    }
    emit->stack_size += delta;
    OM_ASSERT(emit->stack_size >= 0);
    emit_bc_reserve_stack(emit, 0);
}

void emit_bc_reserve_stack(emit_t *emit, int extra) {
    int peak = emit->stack_size + extra;
    if (peak > UINT16_MAX) {
        emit->overflow = true;   // reported as too large at the end of the pass
        peak = UINT16_MAX;
    }
    if (peak > emit->scope->stack_size) {
        emit->scope->stack_size = (uint16_t)peak;
    }
}

// ---- Prelude ---------------------------------------------------------------------------------

// The qstr of argument slot i: the parameter numbered i, or "*" for a free
// variable (which the closure passes as a leading positional).
static qstr arg_name_of_slot(const scope_t *scope, size_t slot) {
    for (size_t j = 0; j < scope->id_info_len; j++) {
        const id_info_t *id = &scope->id_info[j];
        if (id->local_num != slot) {
            continue;
        }
        if (id->kind == ID_INFO_KIND_FREE) {
            return OM_QSTR__star_;
        }
        if (id->flags & ID_FLAG_IS_PARAM) {
            return id->qst;
        }
    }
    OM_ASSERT(false);   // slot numbering gives every argument slot a record
    return OM_QSTR_;
}

static void write_code_info_uint(emit_t *emit, om_uint_t v) {
    om_encode_uint(emit_bc_write_code_info(emit, om_encode_uint_len(v)), v);
}

static void write_prelude(emit_t *emit) {
    scope_t *scope = emit->scope;
    om_bc_signature_t sig;
    size_t n_state = (size_t)scope->num_locals + scope->stack_size;
    sig.n_state = (om_uint_t)(n_state == 0 ? 1 : n_state);
    sig.n_exc_stack = scope->exc_stack_size;
    sig.scope_flags = scope->scope_flags & OM_SCOPE_FLAG_SIGNATURE_MASK;
    sig.n_pos_args = scope->num_pos_args;
    sig.n_kwonly_args = scope->num_kwonly_args;
    sig.n_def_pos_args = scope->num_def_pos_args;
    om_bc_encode_signature(emit_bc_write_code_info(emit, om_bc_encode_signature(nullptr, &sig)), &sig);
    if (emit->pass >= OM_PASS_CODE_SIZE) {
        size_t n = om_bc_encode_sizes(nullptr, (om_uint_t)emit->n_info, (om_uint_t)emit->n_cell);
        om_bc_encode_sizes(emit_bc_write_code_info(emit, n), (om_uint_t)emit->n_info, (om_uint_t)emit->n_cell);
    }
    emit->code_info_start = emit->code_info_offset;
    write_code_info_uint(emit, (om_uint_t)om_emit_common_use_qstr(emit->emit_common, scope->simple_name));
    for (size_t i = 0; i < (size_t)scope->num_pos_args + scope->num_kwonly_args; i++) {
        qstr q = arg_name_of_slot(scope, i);
        write_code_info_uint(emit, (om_uint_t)om_emit_common_use_qstr(emit->emit_common, q));
    }
    // The cells lead the bytecode section.
    size_t n_cell = 0;
    for (size_t i = 0; i < scope->id_info_len; i++) {
        const id_info_t *id = &scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL) {
            OM_ASSERT(id->local_num <= SCOPE_CELL_SLOT_MAX);
            *emit_bc_write_bytecode(emit, 1) = (uint8_t)id->local_num;
            n_cell++;
        }
    }
    emit->n_cell = n_cell;
}

// ---- Passes ----------------------------------------------------------------------------------

// A zeroed raw block of n entries of size bytes that the collector does not
// scan, reusing *block when it is large enough.
static void *ensure_raw_block(void *block, size_t *alloc, size_t n, size_t size) {
    if (n > *alloc || block == nullptr) {
        // The new block comes first: when it cannot be had, the MemoryError
        // leaves the caller holding its old, still live block.
        size_t want = n == 0 ? 1 : n;
        void *fresh = m_malloc_without_collect(want * size);
        m_free(block);
        block = fresh;
        *alloc = want;
    }
    std::memset(block, 0, *alloc * size);
    return block;
}

void om_emit_bc_start_pass(emit_t *emit, pass_kind_t pass, scope_t *scope) {
    om_emit_common_t *ec = emit->emit_common;
    emit->pass = pass;
    emit->scope = scope;
    emit->stack_size = 0;
    emit->suppress = false;
    emit->last_source_line_offset = 0;
    emit->last_source_line = 1;
    emit->code_info_offset = 0;
    emit->bytecode_offset = 0;
    emit->overflow = false;
    emit->exc_depth = 0;
    emit->jump_index = 0;
    ec->pass = pass;
    ec->ct_cur_child = 0;
    if (pass == OM_PASS_SCOPE) {
        return;
    }
    OM_ASSERT(emit->label_offsets != nullptr || emit->max_num_labels == 0);
    if (emit->max_num_labels > 0) {
        std::memset(emit->label_state, 0, emit->max_num_labels);
    }
    if (pass == OM_PASS_STACK_SIZE) {
        scope->stack_size = 0;
        scope->exc_stack_size = 0;
        emit->resized = false;
        emit->n_info = 0;
        emit->code_base = nullptr;
        for (size_t i = 0; i < emit->max_num_labels; i++) {
            emit->label_offsets[i] = LABEL_UNASSIGNED;
        }
    } else if (pass == OM_PASS_CODE_SIZE) {
        // Every jump starts in its long form; children get their table.
        emit->jump_forms = static_cast<uint8_t *>(
            ensure_raw_block(emit->jump_forms, &emit->jump_forms_alloc, emit->n_jumps, 1));
        ec->children = emit->n_children == 0
                           ? nullptr
                           : static_cast<om_raw_code_t **>(m_malloc(emit->n_children * sizeof(om_raw_code_t *)));
    }
    write_prelude(emit);
}

// Ends pass 4: repeats it when a size changed, else publishes the code.
static bool end_emit_pass(emit_t *emit, size_t n_info) {
    if (n_info != emit->n_info || emit->code_info_offset != emit->code_info_size ||
        emit->bytecode_offset != emit->bytecode_size) {
        size_t old_total = emit->code_info_size + emit->bytecode_size;
        emit->n_info = n_info;
        emit->code_info_size = emit->code_info_offset;
        emit->bytecode_size = emit->bytecode_offset;
        size_t total = emit->code_info_size + emit->bytecode_size;
        if (total > old_total) {
            emit->code_base = static_cast<uint8_t *>(m_realloc(emit->code_base, total));
        }
        emit->resized = true;
        return false;
    }
    if (emit->overflow) {
        om_raise_msg(&om_type_RuntimeError, OM_ERROR_TEXT("bytecode too large"));
    }
    size_t total = emit->code_info_size + emit->bytecode_size;
    if (emit->resized && gc_nbytes(emit->code_base) > total) {
        emit->code_base = static_cast<uint8_t *>(m_realloc(emit->code_base, total));
    }
    om_emit_common_t *ec = emit->emit_common;
    OM_ASSERT(ec->ct_cur_child == emit->n_children);
    om_emit_glue_assign_bytecode(emit->scope->raw_code, emit->code_base, total, ec->children, emit->n_children,
                                 emit->scope->scope_flags);
    emit->code_base = nullptr;
    ec->children = nullptr;
    return true;
}

bool om_emit_bc_end_pass(emit_t *emit) {
    if (emit->pass == OM_PASS_SCOPE) {
        return true;
    }
    OM_ASSERT(emit->stack_size == 0);
    OM_ASSERT(emit->exc_depth == 0);
    size_t n_info = emit->code_info_offset - emit->code_info_start;
    switch (emit->pass) {
        case OM_PASS_STACK_SIZE:
            emit->n_children = emit->emit_common->ct_cur_child;
            emit->n_jumps = emit->jump_index;
            return true;
        case OM_PASS_CODE_SIZE:
            emit->n_info = n_info;
            emit->code_info_size = emit->code_info_offset;
            emit->bytecode_size = emit->bytecode_offset;
            // A raw block (a string of bytes; children are reached through
            // the raw code). m_malloc gives null for 0 bytes, so the prelude
            // being never empty matters.
            emit->code_base = static_cast<uint8_t *>(m_malloc_without_collect(emit->code_info_size + emit->bytecode_size));
            return true;
        default:
            return end_emit_pass(emit, n_info);
    }
}

// ---- Line numbers and labels -------------------------------------------------------------

void om_emit_bc_set_source_line(emit_t *emit, size_t line) {
    if (emit->pass == OM_PASS_SCOPE || line <= emit->last_source_line) {
        return;
    }
    size_t offset = emit_bc_instr_offset(emit);
    size_t b = offset - emit->last_source_line_offset;
    size_t l = line - emit->last_source_line;
    while (b > 0 || l > 0) {
        uint8_t entry[OM_BC_LINE_STEP_MAX_BYTES];
        size_t n = om_bc_line_step_entry(&b, &l, entry);
        std::memcpy(emit_bc_write_code_info(emit, n), entry, n);
    }
    emit->last_source_line_offset = offset;
    emit->last_source_line = line;
}

void om_emit_bc_label_assign(emit_t *emit, size_t label) {
    if (emit->pass == OM_PASS_SCOPE) {
        return;
    }
    OM_ASSERT(label < emit->max_num_labels);
    OM_ASSERT(!(emit->label_state[label] & EMIT_LABEL_ASSIGNED));
    emit->suppress = false;
    size_t offset = emit_bc_instr_offset(emit);
    if (emit->pass > OM_PASS_STACK_SIZE) {
        // Forms only shrink, so labels only move towards the start.
        OM_ASSERT(offset <= emit->label_offsets[label]);
    }
    emit->label_offsets[label] = (uint32_t)offset;
    emit->label_state[label] |= EMIT_LABEL_ASSIGNED;
    if (emit->label_state[label] & EMIT_LABEL_FINALLY_HANDLER) {
        om_emit_bc_adjust_stack_size(emit, 1);   // the data word under the marker
    }
}

// ---- Jumps -----------------------------------------------------------------------------------

void emit_bc_write_jump(emit_t *emit, int stack_adj, uint8_t op, size_t label, int extra_byte) {
    om_emit_bc_adjust_stack_size(emit, stack_adj);
    if (emit->pass == OM_PASS_SCOPE) {
        return;
    }
    OM_ASSERT(label < emit->max_num_labels);
    size_t index = emit->jump_index++;
    bool is_signed = om_bc_jump_is_signed(op);
    size_t tail = extra_byte >= 0 ? 1 : 0;
    if (emit->pass < OM_PASS_CODE_SIZE) {
        uint8_t *c = emit_bc_write_bytecode(emit, 3 + tail);
        c[0] = op;
        c[1] = 0x80;
        c[2] = 0;
        if (tail) {
            c[3] = (uint8_t)extra_byte;
        }
        return;
    }
    OM_ASSERT(index < emit->n_jumps);
    // A label of this pass (behind us) is exact; one ahead comes from the
    // previous pass and is at or beyond its final place.
    om_int_t target = (om_int_t)emit->label_offsets[label];
    om_int_t at = (om_int_t)emit_bc_instr_offset(emit);
    om_int_t offset = target - (at + 2);
    size_t n;
    if (emit->jump_forms[index] || om_bc_jump_fits(is_signed, offset, 1)) {
        emit->jump_forms[index] = 1;
        n = 1;
    } else {
        offset = target - (at + 3);
        n = 2;
        if (!om_bc_jump_fits(is_signed, offset, 2)) {
            emit->overflow = true;
            offset = 0;
        }
    }
    if (emit->suppress) {
        return;   // dropped: neither written nor counted
    }
    uint8_t *c = emit_bc_write_bytecode(emit, 1 + n + tail);
    c[0] = op;
    om_bc_encode_jump(c + 1, is_signed, offset, n);
    if (tail) {
        c[1 + n] = (uint8_t)extra_byte;
    }
}

// ---- Handler blocks ----------------------------------------------------------------------------

void emit_bc_push_block(emit_t *emit, size_t label, int kind) {
    if (emit->exc_depth == emit->blocks_alloc) {
        size_t alloc = emit->blocks_alloc + 8;
        emit->blocks = static_cast<emit_block_t *>(m_realloc(emit->blocks, alloc * sizeof(emit_block_t)));
        emit->blocks_alloc = alloc;
    }
    emit->blocks[emit->exc_depth].label = (uint32_t)label;
    emit->blocks[emit->exc_depth].kind = (uint8_t)kind;
    emit->exc_depth++;
    if (emit->exc_depth > emit->scope->exc_stack_size) {
        if (emit->exc_depth > UINT16_MAX) {
            emit->overflow = true;
        } else {
            emit->scope->exc_stack_size = (uint16_t)emit->exc_depth;
        }
    }
    if (kind != OM_EMIT_SETUP_BLOCK_EXCEPT) {
        emit->label_state[label] |= EMIT_LABEL_FINALLY_HANDLER;
    }
}

int emit_bc_pop_block(emit_t *emit) {
    OM_ASSERT(emit->exc_depth > 0);
    emit->exc_depth--;
    return emit->blocks[emit->exc_depth].kind;
}
