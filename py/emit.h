// The bytecode emitter and the state shared by all scopes of one compilation.
//
// The compiler walks each scope once per pass and calls the emitter for every
// instruction:
//   pass 1 (OM_PASS_SCOPE)       nothing is measured or written; only yield
//                                marks the scope as a generator;
//   pass 2 (OM_PASS_STACK_SIZE)  value-stack and handler-stack depth, label
//                                offsets with every jump in its 3-byte form;
//   pass 3 (OM_PASS_CODE_SIZE)   real jump forms, code sizes; the output buffer
//                                and the children table are allocated;
//   pass 4 (OM_PASS_EMIT)        the bytes are written; repeated (the end of
//                                the pass returns false) until the sizes stop
//                                changing.
// From pass 3 on a jump's form only shrinks (once a jump has its one-byte form
// it keeps it) and so labels only move towards the start; the repetition of
// pass 4 therefore ends.
//
// Stack bookkeeping contract (what the compiler can rely on and must supply):
//  - Every operation adjusts the tracked depth by its instruction's effect;
//    after an unconditional jump, return or raise the bytes up to the next
//    label are dropped, but depth tracking goes on, so code that follows a
//    label reached only by jumps must have its depth set by the compiler
//    (om_emit_bc_adjust_stack_size).
//  - A `finally` or `with` handler is entered with a marker on top and one
//    data word below it (a return value or an unwind destination, or a spare
//    word for None and exceptions). Assigning such a handler's label adds the
//    data word to the depth, and the end_finally that closes the block
//    removes it together with the marker.
//  - An `except` block: setup_block(label, EXCEPT); body; pop_except_jump;
//    label_assign(label); start_except_handler (the exception, +1); the
//    handlers; for the unmatched case end_finally (re-raises, -1); then
//    end_except_handler, which closes the block.
//  - An unwinding jump needs two words above the current depth while it
//    runs; the emitter reserves them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/emitglue.h"
#include "py/scope.h"

typedef enum : uint8_t {
    OM_PASS_SCOPE = 1,
    OM_PASS_STACK_SIZE = 2,
    OM_PASS_CODE_SIZE = 3,
    OM_PASS_EMIT = 4,
} pass_kind_t;

// Emitter options of a scope; both select bytecode.
#define OM_EMIT_OPT_NONE (0)
#define OM_EMIT_OPT_BYTECODE (1)

// Kinds of the name operations.
#define OM_EMIT_IDOP_LOCAL_FAST (0)
#define OM_EMIT_IDOP_LOCAL_DEREF (1)
#define OM_EMIT_IDOP_GLOBAL_NAME (0)
#define OM_EMIT_IDOP_GLOBAL_GLOBAL (1)

// Kinds of attr and subscr.
#define OM_EMIT_ATTR_LOAD (0)
#define OM_EMIT_ATTR_STORE (1)
#define OM_EMIT_ATTR_DELETE (2)
#define OM_EMIT_SUBSCR_LOAD (0)
#define OM_EMIT_SUBSCR_STORE (1)
#define OM_EMIT_SUBSCR_DELETE (2)

// Kinds of import.
#define OM_EMIT_IMPORT_NAME (0)
#define OM_EMIT_IMPORT_FROM (1)
#define OM_EMIT_IMPORT_STAR (2)

// Kinds of setup_block.
#define OM_EMIT_SETUP_BLOCK_WITH (0)
#define OM_EMIT_SETUP_BLOCK_EXCEPT (1)
#define OM_EMIT_SETUP_BLOCK_FINALLY (2)

// Kinds of build.
#define OM_EMIT_BUILD_TUPLE (0)
#define OM_EMIT_BUILD_LIST (1)
#define OM_EMIT_BUILD_MAP (2)
#define OM_EMIT_BUILD_SET (3)
#define OM_EMIT_BUILD_SLICE (4)

// Kinds of yield.
#define OM_EMIT_YIELD_VALUE (0)
#define OM_EMIT_YIELD_FROM (1)

// Flags of call_function/call_method: positional (*) or keyword (**) unpacking present.
#define OM_EMIT_STAR_FLAG_SINGLE (0x01)
#define OM_EMIT_STAR_FLAG_DOUBLE (0x02)

// Added to a label passed to unwind_jump when the jump breaks out of a for
// loop over a stack iterator (whose four slots are dropped too).
#define OM_EMIT_BREAK_FROM_FOR (0x8000)

// ---- State shared by the scopes of one compilation --------------------------------------

// The qstr map gives each qstr its index in the module's qstr table (in order
// of first use; the source file is index 0). The constant list holds the
// module's constant objects. children is the table of the scope being
// emitted (allocated in pass 3 with room for the children counted in pass 2).
struct om_emit_common_t {
    uint8_t pass;
    uint16_t ct_cur_child;
    om_raw_code_t **children;
    om_map_t qstr_map;
    om_obj_t const_obj_list;
};

void om_emit_common_init(om_emit_common_t *ec, qstr source_file);
// The index of q in the module qstr table, entered on first use.
size_t om_emit_common_use_qstr(om_emit_common_t *ec, qstr q);
// The index of obj in the constant list; an entry of the same type that is
// equal (tuples item by item, floats also by sign) is reused.
size_t om_emit_common_use_const_obj(om_emit_common_t *ec, om_obj_t obj);
// Builds the context's constant tables from the qstr map and constant list.
void om_emit_common_populate_module_context(om_emit_common_t *ec, om_module_context_t *context);

// Name operations by identifier kind (find the record with scope_find).
struct emit_t;
struct om_emit_method_table_id_ops_t {
    void (*local)(emit_t *emit, qstr qst, size_t local_num, int kind);
    void (*global)(emit_t *emit, qstr qst, int kind);
};
extern const om_emit_method_table_id_ops_t om_emit_bc_method_table_load_id_ops;
extern const om_emit_method_table_id_ops_t om_emit_bc_method_table_store_id_ops;
extern const om_emit_method_table_id_ops_t om_emit_bc_method_table_delete_id_ops;

// Records a load of qst (pass 1): the record, GLOBAL_IMPLICIT when new.
id_info_t *om_emit_common_get_id_for_load(scope_t *scope, qstr qst);
// Records a store or delete of qst: a new or implicit-global record becomes
// LOCAL in a function-like scope and GLOBAL_IMPLICIT_ASSIGNED otherwise.
id_info_t *om_emit_common_get_id_for_modification(scope_t *scope, qstr qst);
// Emits the operation of `ops` for qst by its record's kind: implicit globals
// by name, explicit globals as globals, locals fast, cells and free
// variables by dereference.
void om_emit_common_id_op(emit_t *emit, const om_emit_method_table_id_ops_t *ops, scope_t *scope, qstr qst);

// ---- The emitter --------------------------------------------------------------------------

#define OM_EMIT_BC_DUMMY_DATA_SIZE (40)

struct emit_block_t {
    uint32_t label;
    uint8_t kind;   // OM_EMIT_SETUP_BLOCK_*
};

struct emit_t {
    // Target of writes while measuring (and of dropped bytes).
    uint8_t dummy_data[OM_EMIT_BC_DUMMY_DATA_SIZE];
    uint8_t pass;
    bool suppress;
    int stack_size;                 // current depth
    om_emit_common_t *emit_common;
    scope_t *scope;
    size_t last_source_line_offset;
    size_t last_source_line;
    size_t max_num_labels;
    uint32_t *label_offsets;        // by label, from the first instruction
    uint8_t *label_state;           // by label: EMIT_LABEL_* bits of this pass
    size_t code_info_offset;
    size_t code_info_size;
    size_t bytecode_offset;         // from the start of the cells
    size_t bytecode_size;
    uint8_t *code_base;
    bool overflow;
    size_t n_info;
    size_t n_cell;
    size_t code_info_start;         // where the simple name starts
    // Handler blocks open at the current point.
    emit_block_t *blocks;
    size_t blocks_alloc;
    size_t exc_depth;
    // Jump forms: one byte per jump, 1 once it has its one-byte form.
    uint8_t *jump_forms;
    size_t jump_forms_alloc;
    size_t n_jumps;
    size_t jump_index;
    size_t n_children;              // counted in pass 2
    bool resized;                   // pass 4 had to repeat
};

emit_t *emit_bc_new(om_emit_common_t *emit_common);
// Allocates the label tables for the largest label count of any scope.
void emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels);
void emit_bc_free(emit_t *emit);

void om_emit_bc_start_pass(emit_t *emit, pass_kind_t pass, scope_t *scope);
// False when pass 4 must run again. At the end of a stable pass 4 raises
// RuntimeError if a jump offset overflowed, else hands the code, the
// children and the scope flags to the scope's raw code.
bool om_emit_bc_end_pass(emit_t *emit);
void om_emit_bc_adjust_stack_size(emit_t *emit, int delta);
void om_emit_bc_set_source_line(emit_t *emit, size_t line);
void om_emit_bc_label_assign(emit_t *emit, size_t label);

// Loads and stores.
void om_emit_bc_load_const_tok(emit_t *emit, int tok);   // OM_TOKEN_KW_NONE/TRUE/FALSE, OM_TOKEN_ELLIPSIS
void om_emit_bc_load_const_small_int(emit_t *emit, om_int_t arg);
void om_emit_bc_load_const_str(emit_t *emit, qstr qst);
void om_emit_bc_load_const_obj(emit_t *emit, om_obj_t obj);
void om_emit_bc_load_null(emit_t *emit);
void om_emit_bc_load_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void om_emit_bc_store_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void om_emit_bc_delete_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void om_emit_bc_load_global(emit_t *emit, qstr qst, int kind);
void om_emit_bc_store_global(emit_t *emit, qstr qst, int kind);
void om_emit_bc_delete_global(emit_t *emit, qstr qst, int kind);
void om_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super);
void om_emit_bc_load_build_class(emit_t *emit);
void om_emit_bc_attr(emit_t *emit, qstr qst, int kind);
void om_emit_bc_subscr(emit_t *emit, int kind);
void om_emit_bc_import(emit_t *emit, qstr qst, int kind);

// Stack.
void om_emit_bc_dup_top(emit_t *emit);
void om_emit_bc_dup_top_two(emit_t *emit);
void om_emit_bc_pop_top(emit_t *emit);
void om_emit_bc_rot_two(emit_t *emit);
void om_emit_bc_rot_three(emit_t *emit);

// Control.
void om_emit_bc_jump(emit_t *emit, size_t label);
void om_emit_bc_pop_jump_if(emit_t *emit, bool cond, size_t label);
void om_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, size_t label);
// Leaves except_depth handlers and jumps; label may carry OM_EMIT_BREAK_FROM_FOR.
void om_emit_bc_unwind_jump(emit_t *emit, size_t label, size_t except_depth);
void om_emit_bc_setup_block(emit_t *emit, size_t label, int kind);
void om_emit_bc_with_cleanup(emit_t *emit, size_t label);
void om_emit_bc_end_finally(emit_t *emit);
void om_emit_bc_get_iter(emit_t *emit, bool use_stack);
void om_emit_bc_for_iter(emit_t *emit, size_t label);
void om_emit_bc_for_iter_end(emit_t *emit);
void om_emit_bc_pop_except_jump(emit_t *emit, size_t label);
void om_emit_bc_start_except_handler(emit_t *emit);
void om_emit_bc_end_except_handler(emit_t *emit);
void om_emit_bc_async_with_setup_finally(emit_t *emit, size_t label_aexit_no_exc, size_t label_finally_block,
                                         size_t label_ret_unwind_jump);

// Operators (om_unary_op_t: +, -, ~, not; om_binary_op_t up to POWER, and NOT_IN, IS_NOT).
void om_emit_bc_unary_op(emit_t *emit, om_unary_op_t op);
void om_emit_bc_binary_op(emit_t *emit, om_binary_op_t op);

// Builders and calls.
void om_emit_bc_build(emit_t *emit, size_t n_args, int kind);
void om_emit_bc_store_map(emit_t *emit);
// kind: SCOPE_LIST_COMP, SCOPE_DICT_COMP or SCOPE_SET_COMP; index: see
// om_bc_store_comp_arg in py/bc.h (4 × depth + 5).
void om_emit_bc_store_comp(emit_t *emit, scope_kind_t kind, size_t collection_index);
void om_emit_bc_unpack_sequence(emit_t *emit, size_t n_args);
void om_emit_bc_unpack_ex(emit_t *emit, size_t n_left, size_t n_right);
// With defaults the defaults tuple and keyword-defaults dict (or nulls) are on the stack.
void om_emit_bc_make_function(emit_t *emit, scope_t *scope, size_t n_pos_defaults, size_t n_kw_defaults);
// The n_closed cells are on the stack (above the defaults, if any).
void om_emit_bc_make_closure(emit_t *emit, scope_t *scope, size_t n_closed, size_t n_pos_defaults,
                             size_t n_kw_defaults);
// SyntaxError for more than 255 positional or 255 keyword arguments.
void om_emit_bc_call_function(emit_t *emit, size_t n_positional, size_t n_keyword, unsigned star_flags);
void om_emit_bc_call_method(emit_t *emit, size_t n_positional, size_t n_keyword, unsigned star_flags);
void om_emit_bc_return_value(emit_t *emit);
void om_emit_bc_raise_varargs(emit_t *emit, size_t n_args);
void om_emit_bc_yield(emit_t *emit, int kind);
