// Bytecode functions, closures and cells, and the frame of a running
// bytecode function with the two entry points of the interpreter loop.
//
// A bytecode function is a type header, the module context its instructions
// index into, the table of its children and a pointer to its function data;
// its default values follow it in the same block. Calling one allocates a
// frame on the Python stack, binds the arguments into it
// (om_setup_code_state) and runs the loop (om_execute_bytecode), so an
// ordinary call needs no heap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/emitglue.h"
#include "py/obj.h"

// ---- Function objects ------------------------------------------------------------------

// extra_args: the D positional defaults of the signature, then, when the
// signature has the keyword-defaults flag, the keyword-only defaults dict
// (null when the call that made the function gave none).
struct om_obj_fun_bc_t {
    om_obj_base_t base;
    const om_module_context_t *context;
    om_raw_code_t *const *child_table;
    const uint8_t *bytecode;
    om_obj_t extra_args[];
};

// Closed-over cells come first in the function's slots, so a call passes
// them as the first positional arguments.
struct om_obj_closure_t {
    om_obj_base_t base;
    om_obj_t fun;
    size_t n_closed;
    om_obj_t closed[];
};

// obj is null while the variable is unbound.
struct om_obj_cell_t {
    om_obj_base_t base;
    om_obj_t obj;
};

extern const om_obj_type_t om_type_fun_bc;
// The call slot of om_type_fun_bc, for callers that already know the type.
om_obj_t fun_bc_call(om_obj_t self_in, size_t n_args, size_t n_kw, const om_obj_t *args);
extern const om_obj_type_t om_type_closure;
extern const om_obj_type_t om_type_cell;

// def_args: null, or two words (tuple of positional defaults or null, dict
// of keyword-only defaults or null).
om_obj_t om_obj_new_fun_bc(const om_obj_t *def_args, const uint8_t *bytecode, const om_module_context_t *context,
                           om_raw_code_t *const *child_table);
// A function from a bytecode raw code (an internal error for any other kind).
om_obj_t om_make_function_from_proto_fun(const om_raw_code_t *rc, const om_module_context_t *context,
                                         const om_obj_t *def_args);
// The low byte of n_closed_over is the cell count; with bit 8 set, args
// starts with the two default words, and the cells follow them.
om_obj_t om_make_closure_from_proto_fun(const om_raw_code_t *rc, const om_module_context_t *context,
                                        om_uint_t n_closed_over, const om_obj_t *args);
om_obj_t om_obj_new_closure(om_obj_t fun, size_t n_closed, const om_obj_t *closed);
om_obj_t om_obj_new_cell(om_obj_t obj);
static inline om_obj_t om_obj_cell_get(om_obj_t cell) { return static_cast<om_obj_cell_t *>(OM_OBJ_TO_PTR(cell))->obj; }
static inline void om_obj_cell_set(om_obj_t cell, om_obj_t obj) { static_cast<om_obj_cell_t *>(OM_OBJ_TO_PTR(cell))->obj = obj; }
// The simple name of a bytecode function (or closure) from its prelude.
qstr om_obj_fun_get_name(om_obj_t fun);
// Slots shared by every type of the om_obj_fun_bc_t record (plain functions
// and the generator and coroutine wrappers).
void om_obj_fun_bc_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind);
void om_obj_fun_bc_attr(om_obj_t self, qstr attr, om_obj_t *dest);

// ---- Frames -----------------------------------------------------------------------------

// One handler of the frame's exception stack. val_sp is the value-stack
// pointer to restore, with bit 1 set for a finally or with handler.
// prev_exc is the exception this handler is handling, null until it is
// entered by one.
struct om_exc_stack_t {
    const uint8_t *handler;
    uintptr_t val_sp;
    om_obj_t prev_exc;
};

#define OM_EXC_STACK_FINALLY_BIT ((uintptr_t)2)

// The frame of one activation. Local slot i is state[n_state - 1 - i]; the
// value stack grows up from state[0] (sp is one below state[0] when empty).
// The n_exc_stack handler entries follow the state words directly.
// ip: the prelude before set-up; while running, the start of the current
// instruction; after a yield, the resume point.
struct om_code_state_t {
    om_obj_fun_bc_t *fun_bc;
    const uint8_t *ip;
    om_obj_t *sp;
    uint16_t n_state;
    uint16_t exc_sp_idx;   // handler entries in use while suspended
    om_obj_dict_t *old_globals;
    om_obj_t state[];
};

typedef enum {
    OM_VM_RETURN_NORMAL = 0,      // the result is *sp
    OM_VM_RETURN_YIELD = 1,       // the yielded value is *sp; the frame can resume
    OM_VM_RETURN_EXCEPTION = 2,   // the exception is state[0]
} om_vm_return_kind_t;

// Bytes of a frame with n_state words and n_exc_stack handler entries.
static inline size_t om_code_state_size(size_t n_state, size_t n_exc_stack) {
    return sizeof(om_code_state_t) + n_state * sizeof(om_obj_t) + n_exc_stack * sizeof(om_exc_stack_t);
}

// Decodes the prelude of code_state->fun_bc and binds the n_args positional
// values and n_kw (name, value) pairs of args into the frame; leaves ip at
// the first instruction. code_state->n_state must be set. TypeError on an
// argument mismatch.
void om_setup_code_state(om_code_state_t *code_state, size_t n_args, size_t n_kw, const om_obj_t *args);
struct om_bc_prelude_t;
// The same with the prelude of code_state->fun_bc already decoded (the
// caller decoded it to size the frame).
void om_setup_code_state_decoded(om_code_state_t *code_state, const om_bc_prelude_t *prelude, size_t n_args,
                                 size_t n_kw, const om_obj_t *args);

// Runs the frame until it returns, yields or lets an exception escape.
// inject_exc, when not null, is raised at the resume point (a suspended
// generator being thrown into).
om_vm_return_kind_t om_execute_bytecode(om_code_state_t *code_state, om_obj_t inject_exc);

// Normalises what `raise` was given: an exception class is instantiated,
// an exception instance is itself; anything else raises TypeError.
om_obj_t om_make_raise_obj(om_obj_t obj);
