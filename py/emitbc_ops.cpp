// The bytecode emitter's instruction operations: each writes one instruction
// (or a fixed short sequence) and adjusts the tracked depth by its effect.
// Nothing is written or counted in pass 1.
#include "py/emitbc_internal.h"
#include "py/lexer.h"
#include "py/misc.h"
#include "py/objexcept.h"

// ---- Writers ------------------------------------------------------------------------------------

static void write_byte(emit_t *emit, int stack_adj, uint8_t b) {
    // The depth changes before the write and also while output is suppressed, so bookkeeping runs
    // on through dropped code and agrees again at the next label.
    om_emit_bc_adjust_stack_size(emit, stack_adj);
    // emit_bc_write_bytecode has no test for pass 1 itself, so the writers here must hold it back.
    if (emit->pass != OM_PASS_SCOPE) {
        *emit_bc_write_bytecode(emit, 1) = b;
    }
}

static void write_byte_uint(emit_t *emit, int stack_adj, uint8_t b, om_uint_t v) {
    om_emit_bc_adjust_stack_size(emit, stack_adj);
    if (emit->pass != OM_PASS_SCOPE) {
        // Opcode and argument are reserved in one call, so the pointer covers both; separate calls
        // could return the scratch area twice and are not contiguous there.
        uint8_t *c = emit_bc_write_bytecode(emit, 1 + om_encode_uint_len(v));
        c[0] = b;
        om_encode_uint(c + 1, v);
    }
}

static void write_byte_qstr(emit_t *emit, int stack_adj, uint8_t b, qstr q) {
    // Leaving before om_emit_common_use_qstr keeps names from being registered in pass 1. No depth
    // change is lost, since the adjustment does nothing in that pass.
    if (emit->pass == OM_PASS_SCOPE) {
        return;
    }
    write_byte_uint(emit, stack_adj, b, (om_uint_t)om_emit_common_use_qstr(emit->emit_common, q));
}

// A child index, optionally followed by one raw byte. From pass 3 on the
// child's raw code is entered in the scope's children table.
static void write_byte_child(emit_t *emit, int stack_adj, uint8_t b, const scope_t *child, int extra_byte) {
    om_emit_bc_adjust_stack_size(emit, stack_adj);
    if (emit->pass == OM_PASS_SCOPE) {
        return;
    }
    om_emit_common_t *ec = emit->emit_common;
    // The index is taken even for suppressed code, so a child keeps the same number in each pass
    // and the count still equals n_children at the end of pass 4.
    size_t index = ec->ct_cur_child++;
    // The table is allocated at the start of the code size pass from the count found in the stack
    // size pass, so an earlier store would have nowhere to go.
    if (emit->pass >= OM_PASS_CODE_SIZE) {
        OM_ASSERT(index < emit->n_children);
        ec->children[index] = child->raw_code;
    }
    size_t n = om_encode_uint_len((om_uint_t)index);
    uint8_t *c = emit_bc_write_bytecode(emit, 1 + n + (extra_byte >= 0 ? 1 : 0));
    c[0] = b;
    om_encode_uint(c + 1, (om_uint_t)index);
    if (extra_byte >= 0) {
        c[1 + n] = (uint8_t)extra_byte;
    }
}

// ---- Loads and stores ------------------------------------------------------------------------------

void om_emit_bc_load_const_tok(emit_t *emit, int tok) {
    switch (tok) {
        case OM_TOKEN_KW_FALSE:
            write_byte(emit, 1, OM_BC_LOAD_CONST_FALSE);
            break;
        case OM_TOKEN_KW_NONE:
            write_byte(emit, 1, OM_BC_LOAD_CONST_NONE);
            break;
        case OM_TOKEN_KW_TRUE:
            write_byte(emit, 1, OM_BC_LOAD_CONST_TRUE);
            break;
        default:
            OM_ASSERT(tok == OM_TOKEN_ELLIPSIS);
            // Ellipsis has no opcode of its own here and goes through the constant object table,
            // unlike the three keywords.
            om_emit_bc_load_const_obj(emit, om_const_ellipsis_obj);
            break;
    }
}

void om_emit_bc_load_const_small_int(emit_t *emit, om_int_t arg) {
    // Small values are folded into the opcode: arg equal to minus the excess gives the first
    // opcode of the group, and arg equal to NUM - EXCESS - 1 gives the last. Anything outside
    // takes the variable-length signed form below.
    if (arg >= -OM_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS &&
        arg < OM_BC_LOAD_CONST_SMALL_INT_MULTI_NUM - OM_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS) {
        write_byte(emit, 1, (uint8_t)(OM_BC_LOAD_CONST_SMALL_INT_MULTI + OM_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS + arg));
        return;
    }
    om_emit_bc_adjust_stack_size(emit, 1);
    if (emit->pass != OM_PASS_SCOPE) {
        uint8_t *c = emit_bc_write_bytecode(emit, 1 + om_encode_sint_len(arg));
        c[0] = OM_BC_LOAD_CONST_SMALL_INT;
        om_encode_sint(c + 1, arg);
    }
}

void om_emit_bc_load_const_str(emit_t *emit, qstr qst) { write_byte_qstr(emit, 1, OM_BC_LOAD_CONST_STRING, qst); }

void om_emit_bc_load_const_obj(emit_t *emit, om_obj_t obj) {
    if (emit->pass == OM_PASS_SCOPE) {
        return;
    }
    write_byte_uint(emit, 1, OM_BC_LOAD_CONST_OBJ, (om_uint_t)om_emit_common_use_const_obj(emit->emit_common, obj));
}

void om_emit_bc_load_null(emit_t *emit) { write_byte(emit, 1, OM_BC_LOAD_NULL); }

void om_emit_bc_load_local(emit_t *emit, qstr qst, size_t local_num, int kind) {
    (void)qst;
    // Only fast locals have the one-byte form, where slot 2 becomes the group's base opcode plus
    // 2. A cell variable takes the long form even in a low slot.
    if (kind == OM_EMIT_IDOP_LOCAL_FAST && local_num < OM_BC_FAST_MULTI_NUM) {
        write_byte(emit, 1, (uint8_t)(OM_BC_LOAD_FAST_MULTI + local_num));
    } else {
        write_byte_uint(emit, 1, kind == OM_EMIT_IDOP_LOCAL_FAST ? OM_BC_LOAD_FAST_N : OM_BC_LOAD_DEREF,
                        (om_uint_t)local_num);
    }
}

void om_emit_bc_store_local(emit_t *emit, qstr qst, size_t local_num, int kind) {
    (void)qst;
    if (kind == OM_EMIT_IDOP_LOCAL_FAST && local_num < OM_BC_FAST_MULTI_NUM) {
        write_byte(emit, -1, (uint8_t)(OM_BC_STORE_FAST_MULTI + local_num));
    } else {
        write_byte_uint(emit, -1, kind == OM_EMIT_IDOP_LOCAL_FAST ? OM_BC_STORE_FAST_N : OM_BC_STORE_DEREF,
                        (om_uint_t)local_num);
    }
}

void om_emit_bc_delete_local(emit_t *emit, qstr qst, size_t local_num, int kind) {
    (void)qst;
    // Deletion has no short form and uses no stack value, so every slot number is written out.
    write_byte_uint(emit, 0, kind == OM_EMIT_IDOP_LOCAL_FAST ? OM_BC_DELETE_FAST : OM_BC_DELETE_DEREF,
                    (om_uint_t)local_num);
}

void om_emit_bc_load_global(emit_t *emit, qstr qst, int kind) {
    write_byte_qstr(emit, 1, kind == OM_EMIT_IDOP_GLOBAL_NAME ? OM_BC_LOAD_NAME : OM_BC_LOAD_GLOBAL, qst);
}

void om_emit_bc_store_global(emit_t *emit, qstr qst, int kind) {
    write_byte_qstr(emit, -1, kind == OM_EMIT_IDOP_GLOBAL_NAME ? OM_BC_STORE_NAME : OM_BC_STORE_GLOBAL, qst);
}

void om_emit_bc_delete_global(emit_t *emit, qstr qst, int kind) {
    write_byte_qstr(emit, 0, kind == OM_EMIT_IDOP_GLOBAL_NAME ? OM_BC_DELETE_NAME : OM_BC_DELETE_GLOBAL, qst);
}

// The three tables share one layout, so a caller can pick load, store or delete by table and then
// call the local or global entry with the same arguments.
const om_emit_method_table_id_ops_t om_emit_bc_method_table_load_id_ops = {om_emit_bc_load_local,
                                                                           om_emit_bc_load_global};
const om_emit_method_table_id_ops_t om_emit_bc_method_table_store_id_ops = {om_emit_bc_store_local,
                                                                            om_emit_bc_store_global};
const om_emit_method_table_id_ops_t om_emit_bc_method_table_delete_id_ops = {om_emit_bc_delete_local,
                                                                             om_emit_bc_delete_global};

void om_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super) {
    // The plain form turns one object into two entries, which is the extra entry
    // om_emit_bc_call_method later takes away: depth 1 becomes 2, and a call without arguments
    // brings it back to 1 for the result.
    write_byte_qstr(emit, is_super ? -1 : 1, is_super ? OM_BC_LOAD_SUPER_METHOD : OM_BC_LOAD_METHOD, qst);
}

void om_emit_bc_load_build_class(emit_t *emit) { write_byte(emit, 1, OM_BC_LOAD_BUILD_CLASS); }

void om_emit_bc_attr(emit_t *emit, qstr qst, int kind) {
    if (kind == OM_EMIT_ATTR_LOAD) {
        write_byte_qstr(emit, 0, OM_BC_LOAD_ATTR, qst);
        return;
    }
    // Deletion is a store of null. With the object at depth 1, the null makes 2, the swap puts it
    // under the object where the store expects its value, and the store takes both, leaving 0.
    if (kind == OM_EMIT_ATTR_DELETE) {
        om_emit_bc_load_null(emit);
        om_emit_bc_rot_two(emit);
    }
    write_byte_qstr(emit, -2, OM_BC_STORE_ATTR, qst);
}

void om_emit_bc_subscr(emit_t *emit, int kind) {
    if (kind == OM_EMIT_SUBSCR_LOAD) {
        write_byte(emit, -1, OM_BC_LOAD_SUBSCR);
        return;
    }
    // As for attributes, null stands for deletion: base and index (depth 2) gain a null (3), the
    // rotation moves it below both, and STORE_SUBSCR removes all three.
    if (kind == OM_EMIT_SUBSCR_DELETE) {
        om_emit_bc_load_null(emit);
        om_emit_bc_rot_three(emit);
    }
    write_byte(emit, -3, OM_BC_STORE_SUBSCR);
}

void om_emit_bc_import(emit_t *emit, qstr qst, int kind) {
    switch (kind) {
        case OM_EMIT_IMPORT_NAME:
            write_byte_qstr(emit, -1, OM_BC_IMPORT_NAME, qst);
            break;
        case OM_EMIT_IMPORT_FROM:
            write_byte_qstr(emit, 1, OM_BC_IMPORT_FROM, qst);
            break;
        default:
            write_byte(emit, -1, OM_BC_IMPORT_STAR);
            break;
    }
}

// ---- Stack ----------------------------------------------------------------------------------------

void om_emit_bc_dup_top(emit_t *emit) { write_byte(emit, 1, OM_BC_DUP_TOP); }
void om_emit_bc_dup_top_two(emit_t *emit) { write_byte(emit, 2, OM_BC_DUP_TOP_TWO); }
void om_emit_bc_pop_top(emit_t *emit) { write_byte(emit, -1, OM_BC_POP_TOP); }
void om_emit_bc_rot_two(emit_t *emit) { write_byte(emit, 0, OM_BC_ROT_TWO); }
void om_emit_bc_rot_three(emit_t *emit) { write_byte(emit, 0, OM_BC_ROT_THREE); }

// ---- Control ---------------------------------------------------------------------------------------

void om_emit_bc_jump(emit_t *emit, size_t label) {
    emit_bc_write_jump(emit, 0, OM_BC_JUMP, label, -1);
    // Nothing can fall through an unconditional jump, so writes are dropped until
    // om_emit_bc_label_assign lifts the suppression. Jump and child indices still advance
    // meanwhile, which keeps them equal across passes.
    emit->suppress = emit->pass != OM_PASS_SCOPE;
}

void om_emit_bc_pop_jump_if(emit_t *emit, bool cond, size_t label) {
    emit_bc_write_jump(emit, -1, cond ? OM_BC_POP_JUMP_IF_TRUE : OM_BC_POP_JUMP_IF_FALSE, label, -1);
}

void om_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, size_t label) {
    // The depth follows the fall-through path, where the value is popped. On the taken path it
    // stays, so the code up to the label must leave one value in its place.
    emit_bc_write_jump(emit, -1, cond ? OM_BC_JUMP_IF_TRUE_OR_POP : OM_BC_JUMP_IF_FALSE_OR_POP, label, -1);
}

void om_emit_bc_unwind_jump(emit_t *emit, size_t label, size_t except_depth) {
    // The flag travels inside the label number and must be masked off before the label is used as
    // an index.
    bool from_for = (label & OM_EMIT_BREAK_FROM_FOR) != 0;
    label &= ~(size_t)OM_EMIT_BREAK_FROM_FOR;
    // With no handler to unwind, an ordinary jump is enough.
    if (except_depth == 0) {
        if (from_for) {
            // Drop the stack iterator. The code after the jump is only
            // reached by other paths, on which the iterator is still there,
            // so the depth is left as it was.
            for (int i = 0; i < OM_BC_ITER_SLOTS; i++) {
                write_byte(emit, 0, OM_BC_POP_TOP);
            }
        }
        om_emit_bc_jump(emit, label);
        return;
    }
    if (except_depth > 0x7f) {
        emit->overflow = true;   // the handler count is 7 bits
        except_depth = 0x7f;
    }
    if (emit->pass != OM_PASS_SCOPE) {
        emit_bc_reserve_stack(emit, 2);   // the destination and the count, pushed while unwinding
    }
    // The raw byte holds the handler count in its low 7 bits and the loop flag on top: leaving a
    // for loop through 2 handlers gives 0x82.
    emit_bc_write_jump(emit, 0, OM_BC_UNWIND_JUMP, label, (int)(except_depth | (from_for ? 0x80 : 0)));
    emit->suppress = emit->pass != OM_PASS_SCOPE;
}

void om_emit_bc_setup_block(emit_t *emit, size_t label, int kind) {
    // Indexed by kind, so the order must match the values of the OM_EMIT_SETUP_BLOCK constants.
    static const uint8_t ops[] = {OM_BC_SETUP_WITH, OM_BC_SETUP_EXCEPT, OM_BC_SETUP_FINALLY};
    OM_ASSERT(kind >= 0 && kind <= OM_EMIT_SETUP_BLOCK_FINALLY);
    if (emit->pass != OM_PASS_SCOPE) {
        OM_ASSERT(label < emit->max_num_labels);
        // Besides counting handler depth, this marks a with or finally label so that its later
        // assignment adds the data word. The push happens in suppressed code too, because the
        // matching close pops there as well.
        emit_bc_push_block(emit, label, kind);
    }
    emit_bc_write_jump(emit, kind == OM_EMIT_SETUP_BLOCK_WITH ? 2 : 0, ops[kind], label, -1);
}

// Must run while the with block is still open. Traced from the manager at depth 1: the setup gives
// 3, storing the entered value 2, None 3, the data word at the label 4, the cleanup 2, and
// om_emit_bc_end_finally then drops the last two.
void om_emit_bc_with_cleanup(emit_t *emit, size_t label) {
    om_emit_bc_load_const_tok(emit, OM_TOKEN_KW_NONE);
    om_emit_bc_label_assign(emit, label);
    if (emit->pass != OM_PASS_SCOPE) {
        emit_bc_reserve_stack(emit, 2);   // the exit call's arguments
    }
    write_byte(emit, -2, OM_BC_WITH_CLEANUP);
}

// The innermost open block decides the effect: a with or finally block is closed here and two
// values go, while an except block stays open and only one goes. For try/except this must
// therefore come before om_emit_bc_end_except_handler; otherwise an enclosing finally block would
// be closed instead.
void om_emit_bc_end_finally(emit_t *emit) {
    int data = 0;
    if (emit->pass != OM_PASS_SCOPE && emit->exc_depth > 0 &&
        emit->blocks[emit->exc_depth - 1].kind != OM_EMIT_SETUP_BLOCK_EXCEPT) {
        emit_bc_pop_block(emit);
        data = 1;   // the data word the handler label added
    }
    write_byte(emit, -1 - data, OM_BC_END_FINALLY);
}

void om_emit_bc_get_iter(emit_t *emit, bool use_stack) {
    // The stack form replaces the iterable by an iterator of OM_BC_ITER_SLOTS entries, hence the
    // net change of one less; the other form replaces one value by one.
    write_byte(emit, use_stack ? OM_BC_ITER_SLOTS - 1 : 0, use_stack ? OM_BC_GET_ITER_STACK : OM_BC_GET_ITER);
}

// The added 1 is the next item, present only on the fall-through path into the loop body.
void om_emit_bc_for_iter(emit_t *emit, size_t label) { emit_bc_write_jump(emit, 1, OM_BC_FOR_ITER, label, -1); }

// Writes no instruction; it only takes the iterator's slots off the tracked depth. Together with a
// stack iterator the loop runs from depth 1 to SLOTS, SLOTS + 1 with the item, SLOTS once it is
// stored, and 0 here.
void om_emit_bc_for_iter_end(emit_t *emit) { om_emit_bc_adjust_stack_size(emit, -OM_BC_ITER_SLOTS); }

// Ends the protected body at run time only. The emitter's own block stays open until
// om_emit_bc_end_except_handler.
void om_emit_bc_pop_except_jump(emit_t *emit, size_t label) {
    emit_bc_write_jump(emit, 0, OM_BC_POP_EXCEPT_JUMP, label, -1);
    emit->suppress = emit->pass != OM_PASS_SCOPE;
}

// Counts the exception found on the stack at handler entry, which no emitted instruction pushes;
// om_emit_bc_end_finally takes it off again.
void om_emit_bc_start_except_handler(emit_t *emit) { om_emit_bc_adjust_stack_size(emit, 1); }

void om_emit_bc_end_except_handler(emit_t *emit) {
    if (emit->pass == OM_PASS_SCOPE) {
        return;
    }
    // Pass 1 opens no blocks, so popping there would trip the assertion in emit_bc_pop_block;
    // hence the return above.
    int kind = emit_bc_pop_block(emit);
    OM_ASSERT(kind == OM_EMIT_SETUP_BLOCK_EXCEPT);
}

void om_emit_bc_async_with_setup_finally(emit_t *emit, size_t label_aexit_no_exc, size_t label_finally_block,
                                         size_t label_ret_unwind_jump) {
    // No exception: None as the exception value, under the result.
    om_emit_bc_load_const_tok(emit, OM_TOKEN_KW_NONE);
    om_emit_bc_rot_two(emit);
    om_emit_bc_jump(emit, label_aexit_no_exc);
    // A small int marks a return or jump in progress; anything else is the
    // exception. The test compares types (type(v) is type(0)), which no
    // binding of a global name can change.
    om_emit_bc_label_assign(emit, label_finally_block);
    om_emit_bc_dup_top(emit);
    om_emit_bc_attr(emit, OM_QSTR___class__, OM_EMIT_ATTR_LOAD);
    om_emit_bc_load_const_small_int(emit, 0);
    om_emit_bc_attr(emit, OM_QSTR___class__, OM_EMIT_ATTR_LOAD);
    om_emit_bc_binary_op(emit, OM_BINARY_OP_IS);
    om_emit_bc_pop_jump_if(emit, true, label_ret_unwind_jump);
}

// ---- Operators ---------------------------------------------------------------------------------------

void om_emit_bc_unary_op(emit_t *emit, om_unary_op_t op) {
    // The operator is added to a base opcode, so a larger value would run into unrelated opcodes.
    OM_ASSERT(op < OM_BC_UNARY_OP_MULTI_NUM);
    write_byte(emit, 0, (uint8_t)(OM_BC_UNARY_OP_MULTI + op));
}

void om_emit_bc_binary_op(emit_t *emit, om_binary_op_t op) {
    bool invert = false;
    // The negated operators have no opcode here: "a not in b" becomes IN followed by NOT, taking
    // depth 2 to 1 and leaving it there. The replacement must precede the range check below.
    if (op == OM_BINARY_OP_NOT_IN) {
        invert = true;
        op = OM_BINARY_OP_IN;
    } else if (op == OM_BINARY_OP_IS_NOT) {
        invert = true;
        op = OM_BINARY_OP_IS;
    }
    OM_ASSERT(op < OM_BC_BINARY_OP_MULTI_NUM);
    write_byte(emit, -1, (uint8_t)(OM_BC_BINARY_OP_MULTI + op));
    if (invert) {
        om_emit_bc_unary_op(emit, OM_UNARY_OP_NOT);
    }
}

// ---- Builders and calls ---------------------------------------------------------------------------

void om_emit_bc_build(emit_t *emit, size_t n_args, int kind) {
    static const uint8_t ops[] = {OM_BC_BUILD_TUPLE, OM_BC_BUILD_LIST, OM_BC_BUILD_MAP, OM_BC_BUILD_SET,
                                  OM_BC_BUILD_SLICE};
    OM_ASSERT(kind >= 0 && kind <= OM_EMIT_BUILD_SLICE);
    // A map takes nothing from the stack, as its entries arrive through om_emit_bc_store_map,
    // which leaves the map in place. The other kinds take n_args values and push one: a list of 3
    // gives -2, an empty one +1.
    int stack_adj = kind == OM_EMIT_BUILD_MAP ? 1 : 1 - (int)n_args;
    write_byte_uint(emit, stack_adj, ops[kind], (om_uint_t)n_args);
}

void om_emit_bc_store_map(emit_t *emit) { write_byte(emit, -2, OM_BC_STORE_MAP); }

void om_emit_bc_store_comp(emit_t *emit, scope_kind_t kind, size_t collection_index) {
    OM_ASSERT(kind >= SCOPE_LIST_COMP && kind <= SCOPE_SET_COMP);
    // Relies on the comprehension kinds being consecutive, starting with the list. A dict takes
    // key and value from the stack, the others a single value.
    om_uint_t t = (om_uint_t)(kind - SCOPE_LIST_COMP);
    write_byte_uint(emit, t == OM_BC_STORE_COMP_DICT ? -2 : -1, OM_BC_STORE_COMP,
                    om_bc_store_comp_arg(t, (om_uint_t)collection_index));
}

void om_emit_bc_unpack_sequence(emit_t *emit, size_t n_args) {
    // One sequence is replaced by n_args items, so an empty target list gives -1.
    write_byte_uint(emit, (int)n_args - 1, OM_BC_UNPACK_SEQUENCE, (om_uint_t)n_args);
}

void om_emit_bc_unpack_ex(emit_t *emit, size_t n_left, size_t n_right) {
    if (n_left > 0xff || n_right > 0xff) {
        om_raise_msg(&om_type_SyntaxError, OM_ERROR_TEXT("too many targets in starred assignment"));
    }
    // One sequence becomes the left items, the starred list and the right items, a net gain of
    // left plus right. For "a, *b, c" both counts are 1: the argument is 0x101 and the depth rises
    // by 2.
    write_byte_uint(emit, (int)(n_left + n_right), OM_BC_UNPACK_EX, (om_uint_t)(n_left | (n_right << 8)));
}

void om_emit_bc_make_function(emit_t *emit, scope_t *scope, size_t n_pos_defaults, size_t n_kw_defaults) {
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        write_byte_child(emit, 1, OM_BC_MAKE_FUNCTION, scope, -1);
    } else {
        // This form takes two default values and pushes the function. Both entries must be on the
        // stack even when only one sort of default exists.
        write_byte_child(emit, -1, OM_BC_MAKE_FUNCTION_DEFARGS, scope, -1);
    }
}

void om_emit_bc_make_closure(emit_t *emit, scope_t *scope, size_t n_closed, size_t n_pos_defaults,
                             size_t n_kw_defaults) {
    OM_ASSERT(n_closed <= SCOPE_CLOSED_OVER_MAX);   // slot numbering rejects more
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        write_byte_child(emit, 1 - (int)n_closed, OM_BC_MAKE_CLOSURE, scope, (int)n_closed);
    } else {
        // The closed-over values go as well: with 2 of them and defaults, four entries become one,
        // a change of -3. The count follows the child index as a raw byte.
        write_byte_child(emit, -1 - (int)n_closed, OM_BC_MAKE_CLOSURE_DEFARGS, scope, (int)n_closed);
    }
}

// CALL_FUNCTION and CALL_METHOD pack the counts in one byte each.
static void emit_call(emit_t *emit, uint8_t op, int extra, size_t n_positional, size_t n_keyword,
                      unsigned star_flags) {
    if (n_positional > 0xff || n_keyword > 0xff) {
        om_raise_msg(&om_type_SyntaxError, OM_ERROR_TEXT("too many arguments"));
    }
    // The callee's slot is reused for the result. For f(a, b, k=1) the five entries callee, a, b,
    // name and value become one, a change of -4, and the packed argument is 2 | (1 << 8) = 258.
    int stack_adj = -(int)n_positional - 2 * (int)n_keyword - extra;
    if (star_flags) {
        stack_adj -= 1;   // the bitmap of unpacked arguments
        op = (uint8_t)(op + 1);   // the _VAR_KW form follows each plain form
    }
    write_byte_uint(emit, stack_adj, op, (om_uint_t)(n_positional | (n_keyword << 8)));
}

void om_emit_bc_call_function(emit_t *emit, size_t n_positional, size_t n_keyword, unsigned star_flags) {
    emit_call(emit, OM_BC_CALL_FUNCTION, 0, n_positional, n_keyword, star_flags);
}

void om_emit_bc_call_method(emit_t *emit, size_t n_positional, size_t n_keyword, unsigned star_flags) {
    emit_call(emit, OM_BC_CALL_METHOD, 1, n_positional, n_keyword, star_flags);
}

// emit_call reaches the variable form by adding 1 to the opcode, so renumbering that breaks this
// must stop the build.
static_assert(OM_BC_CALL_FUNCTION_VAR_KW == OM_BC_CALL_FUNCTION + 1);
static_assert(OM_BC_CALL_METHOD_VAR_KW == OM_BC_CALL_METHOD + 1);

void om_emit_bc_return_value(emit_t *emit) {
    write_byte(emit, -1, OM_BC_RETURN_VALUE);
    emit->suppress = emit->pass != OM_PASS_SCOPE;
}

void om_emit_bc_raise_varargs(emit_t *emit, size_t n_args) {
    OM_ASSERT(n_args <= 2);
    static const uint8_t ops[] = {OM_BC_RAISE_LAST, OM_BC_RAISE_OBJ, OM_BC_RAISE_FROM};
    // n_args is both the table index and the number of values taken: "raise x from y" has 2, which
    // selects RAISE_FROM.
    write_byte(emit, -(int)n_args, ops[n_args]);
    emit->suppress = emit->pass != OM_PASS_SCOPE;
}

void om_emit_bc_yield(emit_t *emit, int kind) {
    // Set in every pass and without regard to suppression, so a yield in unreachable code still
    // makes a generator. Pass 1 writes no prelude, so the flag is in place before the first one is
    // built.
    emit->scope->scope_flags |= OM_SCOPE_FLAG_GENERATOR;
    // A plain yield swaps the value given out for the one sent in; the delegating form turns two
    // entries into one result.
    write_byte(emit, kind == OM_EMIT_YIELD_VALUE ? 0 : -1,
               kind == OM_EMIT_YIELD_VALUE ? OM_BC_YIELD_VALUE : OM_BC_YIELD_FROM);
}
