// Helpers shared by the two halves of the bytecode emitter (py/emitbc.cpp:
// passes, labels and jumps; py/emitbc_ops.cpp: the instruction operations).
// Not for use outside the emitter.
#pragma once

#include "py/bc.h"
#include "py/emit.h"

// label_state bits, cleared at the start of every pass.
#define EMIT_LABEL_ASSIGNED (0x01)
#define EMIT_LABEL_FINALLY_HANDLER (0x02)   // the handler of an open finally/with block

// Where the next n bytes go: the output buffer in pass 4, else the scratch
// area. Both advance their offset; bytecode writes are dropped (not counted)
// while suppressed.
uint8_t *emit_bc_write_code_info(emit_t *emit, size_t n);
uint8_t *emit_bc_write_bytecode(emit_t *emit, size_t n);
// The offset of the next instruction from the first instruction.
size_t emit_bc_instr_offset(const emit_t *emit);
// Records a peak of the current depth plus extra in the scope's stack size.
void emit_bc_reserve_stack(emit_t *emit, int extra);
// A jump instruction to label, with the optional raw byte after the offset
// (extra_byte < 0: none). Adjusts the depth by stack_adj.
void emit_bc_write_jump(emit_t *emit, int stack_adj, uint8_t op, size_t label, int extra_byte);
// Opens a handler block (raising the handler-stack size); closes the
// innermost and returns its kind.
void emit_bc_push_block(emit_t *emit, size_t label, int kind);
int emit_bc_pop_block(emit_t *emit);
