// The bytecode emitter driven by hand as the compiler drives it: the bytes of
// a whole small module, single operations and their argument forms, jump
// forms at their limits and their convergence over repeated emit passes,
// jump overflow, line numbers, depths, constant sharing and the module's
// constant tables.
#include <cmath>

#include "bytecode_test_support.h"
#include "py/lexer.h"
#include "py/objlist.h"
#include "py/objtuple.h"

using namespace bctest;

namespace {

// Checks the emitter by exact bytes and by decoding its output again. The tests play the
// compiler's part: they set up one om_emit_common_t per module, make the scopes, and hand
// run_passes a body that issues the same operations in every pass, since sizes and label offsets
// found in one pass are used in the next. Finished code hangs from a scope's raw_code and is read
// through fun_data or code_bytes, while names and constants gather in the shared om_emit_common_t
// and reach a module context only when it is populated.
class Emitter : public BytecodeTest {};

std::vector<uint8_t> V(std::initializer_list<int> l) {
    std::vector<uint8_t> v;
    for (int x : l) v.push_back((uint8_t)x);
    return v;
}

// def f(a): return a + 1, compiled scope by scope in the compiler's order.
TEST_F(Emitter, FunctionReturningArgPlusOne) {
    om_emit_common_t ec;
    om_emit_common_init(&ec, Q("t.py"));
    emit_t *emit = emit_bc_new(&ec);
    named_node_t node = named_node(Q("f"));
    scope_t *module = scope_new(SCOPE_MODULE, 0, 0);
    scope_t *f = scope_new(SCOPE_FUNCTION, node.pn(), 0);
    f->parent = module;
    module->next = f;
    // Pass 1: the module binds f; f has one parameter.
    om_emit_common_get_id_for_modification(module, Q("f"));
    bool have_star = false;
    ASSERT_EQ(scope_add_param(f, SCOPE_PARAM_PLAIN, Q("a"), &have_star), nullptr);
    // Closing over and slot numbering come after the names are registered and before any code is
    // emitted, because the load of a is encoded by its slot: slot 0 gives 0xb0.
    scope_close_over_all(module);
    scope_close_over_all(f);
    scope_compute_slots(module);
    scope_compute_slots(f);
    emit_bc_set_max_num_labels(emit, 4);

    // The module can be emitted before f, because make_function only links f's raw_code as child 0
    // and the second run fills it in.
    run_passes(emit, module, [&](emit_t *e) {
        om_emit_bc_make_function(e, f, 0, 0);
        om_emit_common_id_op(e, &om_emit_bc_method_table_store_id_ops, module, Q("f"));
        om_emit_bc_load_const_tok(e, OM_TOKEN_KW_NONE);
        om_emit_bc_return_value(e);
    });
    run_passes(emit, f, [&](emit_t *e) {
        om_emit_common_id_op(e, &om_emit_bc_method_table_load_id_ops, f, Q("a"));
        om_emit_bc_load_const_small_int(e, 1);
        om_emit_bc_binary_op(e, OM_BINARY_OP_ADD);
        om_emit_bc_return_value(e);
    });

    // After the signature byte 0x11 comes 0x04 for two bytes of info, the name indices 2 (f) and 3
    // (a), and then the code: load slot 0 (0xb0), the constant 1 (0x80 + 1), add, return.
    EXPECT_EQ(fun_data(f), V({0x11, 0x04, 0x02, 0x03, 0xb0, 0x81, 0xf2, 0x63}));
    // The name index is 1, <module>. The code makes child 0, stores it under name 2, then loads
    // None and returns it.
    EXPECT_EQ(fun_data(module), V({0x00, 0x02, 0x01, 0x32, 0x00, 0x16, 0x02, 0x51, 0x63}));
    EXPECT_EQ(module->raw_code->kind, OM_CODE_BYTECODE);
    ASSERT_EQ(module->raw_code->n_children, 1u);
    EXPECT_EQ(module->raw_code->children[0], f->raw_code);
    EXPECT_EQ(f->raw_code->n_children, 0u);
    EXPECT_FALSE(f->raw_code->is_generator);

    om_module_context_t *ctx = om_module_context_new(nullptr);
    om_emit_common_populate_module_context(&ec, ctx);
    ASSERT_EQ(ctx->constants.n_qstr, 4u);
    // Indices follow first use: the source file is entered at set-up, <module> and f during the
    // module's passes, and a during those of f.
    EXPECT_EQ(ctx->constants.qstr_table[0], Q("t.py"));
    EXPECT_EQ(ctx->constants.qstr_table[1], OM_QSTR__lt_module_gt_);
    EXPECT_EQ(ctx->constants.qstr_table[2], Q("f"));
    EXPECT_EQ(ctx->constants.qstr_table[3], Q("a"));
    EXPECT_EQ(ctx->constants.n_obj, 0u);
    emit_bc_free(emit);
}

// One module-level sequence per case: the instruction bytes it gives. Each
// case starts with room on the stack and the depth is settled afterwards.
struct op_case_t {
    const char *what;
    void (*body)(emit_t *e);
    std::vector<uint8_t> code;
};

std::vector<uint8_t> emit_case(void (*body)(emit_t *)) {
    om_emit_common_t ec;
    om_emit_common_init(&ec, Q("t.py"));
    emit_t *emit = emit_bc_new(&ec);
    emit_bc_set_max_num_labels(emit, 4);
    scope_t *module = scope_new(SCOPE_MODULE, 0, 0);
    run_passes(emit, module, [&](emit_t *e) {
        // The spare depth of 8 lets operations that pop run without operands in front of them.
        // What is left is taken off after the body, so the pass ends at depth 0 whatever the net
        // effect of the operation.
        om_emit_bc_adjust_stack_size(e, 8);
        body(e);
        if (e->pass != OM_PASS_SCOPE) {
            om_emit_bc_adjust_stack_size(e, -e->stack_size);
        }
    });
    std::vector<uint8_t> code = code_bytes(module);
    emit_bc_free(emit);
    return code;
}

// Small ints from -16 to 47 fit in one byte, 0x80 + n. Others follow 0x22 in groups of seven bits,
// highest first, with the high bit set on all but the last. The top group carries the sign, so 64
// needs two bytes (0x80 0x40), since 0x40 alone would read as -64. Local slots have no sign: 200
// is 1 * 128 + 72, or 0x81 0x48.
TEST_F(Emitter, OperationBytes) {
    // Two counts share one argument as low + (high << 8): two positionals and one keyword make
    // 258, or 0x82 0x02. Deleting an attribute or an item is a store of a null, pushed by 0x53. A
    // dict comprehension adds one to its depth because it holds a key and a value, so 5 becomes 6
    // in (6 << 2) | 1. Qstr arguments are 2 here, as 0 is the source file and 1 is <module>.
    static const op_case_t cases[] = {
        {"int -16", [](emit_t *e) { om_emit_bc_load_const_small_int(e, -16); }, V({0x70})},
        {"int 47", [](emit_t *e) { om_emit_bc_load_const_small_int(e, 47); }, V({0xaf})},
        {"int 48", [](emit_t *e) { om_emit_bc_load_const_small_int(e, 48); }, V({0x22, 0x30})},
        {"int -17", [](emit_t *e) { om_emit_bc_load_const_small_int(e, -17); }, V({0x22, 0x6f})},
        {"int 64", [](emit_t *e) { om_emit_bc_load_const_small_int(e, 64); }, V({0x22, 0x80, 0x40})},
        {"int -65", [](emit_t *e) { om_emit_bc_load_const_small_int(e, -65); }, V({0x22, 0xff, 0x3f})},
        {"is not", [](emit_t *e) { om_emit_bc_binary_op(e, OM_BINARY_OP_IS_NOT); }, V({0xd7 + 7, 0xd3})},
        {"not in", [](emit_t *e) { om_emit_bc_binary_op(e, OM_BINARY_OP_NOT_IN); }, V({0xd7 + 6, 0xd3})},
        {"power", [](emit_t *e) { om_emit_bc_binary_op(e, OM_BINARY_OP_POWER); }, V({0xf9})},
        {"invert", [](emit_t *e) { om_emit_bc_unary_op(e, OM_UNARY_OP_INVERT); }, V({0xd2})},
        {"fast 15", [](emit_t *e) { om_emit_bc_load_local(e, 0, 15, OM_EMIT_IDOP_LOCAL_FAST); }, V({0xbf})},
        {"fast 16", [](emit_t *e) { om_emit_bc_load_local(e, 0, 16, OM_EMIT_IDOP_LOCAL_FAST); }, V({0x24, 0x10})},
        {"store 15", [](emit_t *e) { om_emit_bc_store_local(e, 0, 15, OM_EMIT_IDOP_LOCAL_FAST); }, V({0xcf})},
        {"store 200", [](emit_t *e) { om_emit_bc_store_local(e, 0, 200, OM_EMIT_IDOP_LOCAL_FAST); },
         V({0x26, 0x81, 0x48})},
        {"deref 3", [](emit_t *e) { om_emit_bc_load_local(e, 0, 3, OM_EMIT_IDOP_LOCAL_DEREF); }, V({0x25, 0x03})},
        {"del deref", [](emit_t *e) { om_emit_bc_delete_local(e, 0, 2, OM_EMIT_IDOP_LOCAL_DEREF); }, V({0x29, 0x02})},
        {"del fast", [](emit_t *e) { om_emit_bc_delete_local(e, 0, 2, OM_EMIT_IDOP_LOCAL_FAST); }, V({0x28, 0x02})},
        {"del attr", [](emit_t *e) { om_emit_bc_attr(e, OM_QSTR_append, OM_EMIT_ATTR_DELETE); },
         V({0x53, 0x5a, 0x18, 0x02})},
        {"del subscr", [](emit_t *e) { om_emit_bc_subscr(e, OM_EMIT_SUBSCR_DELETE); }, V({0x53, 0x5b, 0x56})},
        {"global", [](emit_t *e) { om_emit_bc_load_global(e, OM_QSTR_print, OM_EMIT_IDOP_GLOBAL_GLOBAL); },
         V({0x12, 0x02})},
        {"super", [](emit_t *e) { om_emit_bc_load_method(e, OM_QSTR_append, true); }, V({0x15, 0x02})},
        {"call", [](emit_t *e) { om_emit_bc_call_function(e, 2, 1, 0); }, V({0x34, 0x82, 0x02})},
        {"call *", [](emit_t *e) { om_emit_bc_call_function(e, 1, 0, OM_EMIT_STAR_FLAG_SINGLE); }, V({0x35, 0x01})},
        {"method **", [](emit_t *e) { om_emit_bc_call_method(e, 0, 1, OM_EMIT_STAR_FLAG_DOUBLE); },
         V({0x37, 0x82, 0x00})},
        {"dict comp", [](emit_t *e) { om_emit_bc_store_comp(e, SCOPE_DICT_COMP, 5); }, V({0x2f, (6 << 2) | 1})},
        {"list comp", [](emit_t *e) { om_emit_bc_store_comp(e, SCOPE_LIST_COMP, 9); }, V({0x2f, 9 << 2})},
        {"set comp", [](emit_t *e) { om_emit_bc_store_comp(e, SCOPE_SET_COMP, 5); }, V({0x2f, (5 << 2) | 2})},
        {"unpack ex", [](emit_t *e) { om_emit_bc_unpack_ex(e, 2, 1); }, V({0x31, 0x82, 0x02})},
        {"slice", [](emit_t *e) { om_emit_bc_build(e, 3, OM_EMIT_BUILD_SLICE); }, V({0x2e, 0x03})},
        {"map", [](emit_t *e) { om_emit_bc_build(e, 2, OM_EMIT_BUILD_MAP); }, V({0x2c, 0x02})},
        {"ellipsis", [](emit_t *e) { om_emit_bc_load_const_tok(e, OM_TOKEN_ELLIPSIS); }, V({0x23, 0x00})},
        {"import star", [](emit_t *e) { om_emit_bc_import(e, 0, OM_EMIT_IMPORT_STAR); }, V({0x69})},
        {"raise from", [](emit_t *e) { om_emit_bc_raise_varargs(e, 2); }, V({0x66})},
        {"iter stack", [](emit_t *e) { om_emit_bc_get_iter(e, true); }, V({0x5f})},
        {"iter heap", [](emit_t *e) { om_emit_bc_get_iter(e, false); }, V({0x5e})},
    };
    for (const op_case_t &c : cases) {
        EXPECT_EQ(emit_case(c.body), c.code) << c.what;
    }
}

// A backward jump to a label at offset 2 over p one-byte instructions: the
// offset is -(p + 2), one byte down to -64.
std::vector<uint8_t> backward_jump_code(size_t p) {
    om_emit_common_t ec;
    om_emit_common_init(&ec, Q("t.py"));
    emit_t *emit = emit_bc_new(&ec);
    emit_bc_set_max_num_labels(emit, 2);
    scope_t *module = scope_new(SCOPE_MODULE, 0, 0);
    run_passes(emit, module, [&](emit_t *e) {
        // The two nulls take one byte each, which puts the label at offset 2, and they are the
        // operands that the rot_two fillers swap.
        om_emit_bc_load_null(e);
        om_emit_bc_load_null(e);
        om_emit_bc_label_assign(e, 0);
        for (size_t i = 0; i < p; i++) {
            om_emit_bc_rot_two(e);
        }
        om_emit_bc_jump(e, 0);
        om_emit_bc_label_assign(e, 1);
        om_emit_bc_pop_top(e);
        om_emit_bc_pop_top(e);
    });
    std::vector<uint8_t> code = code_bytes(module);
    emit_bc_free(emit);
    return code;
}

// Offsets count from the end of the jump. With 62 fillers the jump sits at 64 and its two-byte
// form ends at 66, so the offset is 2 - 66 = -64, the lowest that fits, stored with 64 added as
// 0x00. One more filler would need -65, so the jump grows to three bytes, and that extra byte
// itself moves the offset on to -66.
TEST_F(Emitter, BackwardJumpForms) {
    std::vector<uint8_t> c64 = backward_jump_code(62);
    ASSERT_EQ(c64.size(), 2 + 62 + 2 + 2u);
    EXPECT_EQ(c64[64], OM_BC_JUMP);
    EXPECT_EQ(c64[65], 0x00);   // -64 + 64
    std::vector<uint8_t> c65 = backward_jump_code(63);
    ASSERT_EQ(c65.size(), 2 + 63 + 3 + 2u);
    EXPECT_EQ(c65[65], OM_BC_JUMP);
    const uint8_t *p = &c65[66];
    om_int_t off = om_bc_decode_jump(&p, true);
    EXPECT_EQ((p - c65.data()) + off, 2);   // back to the label
    EXPECT_EQ(off, -66);   // relative to the three-byte instruction
}

// Many forward jumps whose distances straddle the one-byte limit, to labels
// placed in a shuffled order: whatever the number of emit passes, every jump
// lands on its own label (marked by a distinctive constant).
TEST_F(Emitter, ForwardJumpsConverge) {
    const size_t N = 24;
    om_emit_common_t ec;
    om_emit_common_init(&ec, Q("t.py"));
    emit_t *emit = emit_bc_new(&ec);
    emit_bc_set_max_num_labels(emit, N);
    scope_t *module = scope_new(SCOPE_MODULE, 0, 0);
    // The shuffle runs once, outside the body, because every pass has to place the labels in the
    // same order. The fixed seed also gives the same order on every run, so a failure can be
    // reproduced.
    size_t order[N];
    uint32_t seed = 12345;
    for (size_t i = 0; i < N; i++) {
        order[i] = i;
    }
    for (size_t i = N - 1; i > 0; i--) {
        seed = seed * 1103515245u + 12345u;
        size_t j = (seed >> 16) % (i + 1);
        std::swap(order[i], order[j]);
    }
    int runs = run_passes(emit, module, [&](emit_t *e) {
        for (size_t i = 0; i < N; i++) {
            om_emit_bc_load_const_tok(e, OM_TOKEN_KW_TRUE);
            om_emit_bc_pop_jump_if(e, false, i);
            // Gives 0, 2, 4, 1, 3 fillers in turn, so the jumps are unevenly spaced. Jump 0 has at
            // least 116 bytes to cross: 23 further blocks of 3 bytes or more, and 47 fillers. The
            // last jump crosses 1 filler and at most 23 markers of 3 bytes.
            for (size_t k = 0; k < (i * 7) % 5; k++) {
                om_emit_bc_rot_two(e);
            }
        }
        for (size_t i = 0; i < N; i++) {
            om_emit_bc_label_assign(e, order[i]);
            // Slots from 16 up use the form with a separate argument, so the check below can read
            // the slot as a byte of its own. With 24 labels it reaches 39, still below the 128
            // that would need a second byte.
            om_emit_bc_load_local(e, 0, 16 + order[i], OM_EMIT_IDOP_LOCAL_FAST);
            om_emit_bc_pop_top(e);
        }
    });
    EXPECT_GE(runs, 1);
    std::vector<uint8_t> code = code_bytes(module);
    size_t jumps = 0;
    // Steps from instruction to instruction, since an argument can look like an opcode: the marker
    // of label 20 has the argument 36, or 0x24, which is also the opcode in front of it.
    // Everything but the two kinds tested for is one byte long here.
    for (size_t at = 0; at < code.size();) {
        uint8_t op = code[at];
        if (op == OM_BC_POP_JUMP_IF_FALSE) {
            const uint8_t *p = &code[at + 1];
            om_int_t off = om_bc_decode_jump(&p, true);
            size_t target = (size_t)((p - code.data()) + off);
            ASSERT_LT(target + 1, code.size());
            ASSERT_EQ(code[target], OM_BC_LOAD_FAST_N);
            // Jump i was emitted with label i, so the running count is the label this jump has to
            // reach.
            EXPECT_EQ(code[target + 1], 16 + jumps) << "jump " << jumps;
            jumps++;
            at = (size_t)(p - code.data());
        } else if (op == OM_BC_LOAD_FAST_N) {
            at += 2;
        } else {
            at += 1;
        }
    }
    EXPECT_EQ(jumps, N);
    emit_bc_free(emit);
}

TEST_F(Emitter, JumpOverflowIsRuntimeError) {
    om_emit_common_t ec;
    om_emit_common_init(&ec, Q("t.py"));
    emit_t *emit = emit_bc_new(&ec);
    emit_bc_set_max_num_labels(emit, 1);
    scope_t *module = scope_new(SCOPE_MODULE, 0, 0);
    // The 0x4000 fillers put the label one byte past the farthest forward offset, 0x3fff. The
    // raise leaves run_passes midway, so the raw code never gets its bytecode kind.
    std::string text = raised_text([&] {
        run_passes(emit, module, [&](emit_t *e) {
            om_emit_bc_load_null(e);
            om_emit_bc_load_null(e);
            om_emit_bc_load_const_tok(e, OM_TOKEN_KW_TRUE);
            om_emit_bc_pop_jump_if(e, false, 0);
            for (size_t k = 0; k < 0x4000; k++) {
                om_emit_bc_rot_two(e);
            }
            om_emit_bc_label_assign(e, 0);
            om_emit_bc_pop_top(e);
            om_emit_bc_pop_top(e);
        });
    });
    EXPECT_EQ(text, "RuntimeError: bytecode too large");
    EXPECT_EQ(module->raw_code->kind, OM_CODE_RESERVED);
}

TEST_F(Emitter, SignedForwardJumpAtItsLimitFits) {
    om_emit_common_t ec;
    om_emit_common_init(&ec, Q("t.py"));
    emit_t *emit = emit_bc_new(&ec);
    emit_bc_set_max_num_labels(emit, 1);
    scope_t *module = scope_new(SCOPE_MODULE, 0, 0);
    run_passes(emit, module, [&](emit_t *e) {
        om_emit_bc_load_null(e);
        om_emit_bc_load_null(e);
        om_emit_bc_load_const_tok(e, OM_TOKEN_KW_TRUE);
        om_emit_bc_pop_jump_if(e, false, 0);
        // One filler fewer than in the overflow case gives 0x3fff = 16383, the highest value of a
        // signed 15-bit offset.
        for (size_t k = 0; k < 0x3fff; k++) {
            om_emit_bc_rot_two(e);
        }
        om_emit_bc_label_assign(e, 0);
        om_emit_bc_pop_top(e);
        om_emit_bc_pop_top(e);
    });
    std::vector<uint8_t> code = code_bytes(module);
    // Two nulls, the load of true and the jump opcode fill bytes 0 to 3, so the offset starts at
    // 4.
    const uint8_t *p = &code[4];
    EXPECT_EQ(om_bc_decode_jump(&p, true), 0x3fff);
    emit_bc_free(emit);
}

// The three ints wait on the stack together, which takes the depth to 3, and the except block
// opens inside the finally block, which takes the handler depth to 2.
TEST_F(Emitter, LineNumbersAndDepths) {
    om_emit_common_t ec;
    om_emit_common_init(&ec, Q("t.py"));
    emit_t *emit = emit_bc_new(&ec);
    emit_bc_set_max_num_labels(emit, 2);
    scope_t *module = scope_new(SCOPE_MODULE, 0, 0);
    run_passes(emit, module, [&](emit_t *e) {
        om_emit_bc_set_source_line(e, 1);   // not beyond the start: nothing
        om_emit_bc_load_const_small_int(e, 1);
        om_emit_bc_load_const_small_int(e, 2);
        om_emit_bc_load_const_small_int(e, 3);
        om_emit_bc_build(e, 3, OM_EMIT_BUILD_TUPLE);   // offset 3..4
        om_emit_bc_set_source_line(e, 4);              // at offset 5
        om_emit_bc_pop_top(e);
        om_emit_bc_set_source_line(e, 2);              // backwards: ignored
        om_emit_bc_setup_block(e, 0, OM_EMIT_SETUP_BLOCK_FINALLY);
        om_emit_bc_setup_block(e, 1, OM_EMIT_SETUP_BLOCK_EXCEPT);
        om_emit_bc_pop_except_jump(e, 1);
        om_emit_bc_label_assign(e, 1);
        om_emit_bc_start_except_handler(e);
        om_emit_bc_end_finally(e);
        om_emit_bc_end_except_handler(e);
        om_emit_bc_load_const_tok(e, OM_TOKEN_KW_NONE);
        om_emit_bc_label_assign(e, 0);
        om_emit_bc_end_finally(e);
        om_emit_bc_set_source_line(e, 3000);
        om_emit_bc_load_const_tok(e, OM_TOKEN_KW_NONE);
        om_emit_bc_return_value(e);
    });
    EXPECT_EQ(module->stack_size, 3u);
    EXPECT_EQ(module->exc_stack_size, 2u);
    om_bc_prelude_t p;
    om_bc_decode_prelude(module->raw_code->fun_data, &p);
    EXPECT_EQ(p.sig.n_state, 3u);
    EXPECT_EQ(p.sig.n_exc_stack, 2u);
    EXPECT_EQ(om_bc_get_line(p.line_info, p.line_info_top, 0), 1u);
    EXPECT_EQ(om_bc_get_line(p.line_info, p.line_info_top, 4), 1u);
    EXPECT_EQ(om_bc_get_line(p.line_info, p.line_info_top, 5), 4u);
    size_t code_len = module->raw_code->fun_data + module->raw_code->fun_data_len - p.code;
    EXPECT_EQ(om_bc_get_line(p.line_info, p.line_info_top, code_len - 2), 3000u);
    EXPECT_EQ(om_bc_get_line(p.line_info, p.line_info_top, code_len - 3), 4u);
    emit_bc_free(emit);
}

// An empty function with no locals still has a state size of 1; a yield
// marks the raw code as a generator.
TEST_F(Emitter, StateSizeAtLeastOneAndGenerators) {
    om_emit_common_t ec;
    om_emit_common_init(&ec, Q("t.py"));
    emit_t *emit = emit_bc_new(&ec);
    emit_bc_set_max_num_labels(emit, 1);
    named_node_t node = named_node(Q("g"));
    scope_t *module = scope_new(SCOPE_MODULE, 0, 0);
    scope_t *g = scope_new(SCOPE_FUNCTION, node.pn(), 0);
    g->parent = module;
    scope_compute_slots(g);
    // The body emits nothing, so the data is the prelude alone: signature, size and name index 1.
    // A state size of 1 is stored as 0, which is why the first byte is 0x00.
    run_passes(emit, g, [](emit_t *) {});
    EXPECT_EQ(fun_data(g), V({0x00, 0x02, 0x01}));
    om_bc_prelude_t p;
    om_bc_decode_prelude(g->raw_code->fun_data, &p);
    EXPECT_EQ(p.sig.n_state, 1u);
    // The same scope goes through all the passes again and gets new function data, so the prelude
    // has to be decoded afresh below.
    run_passes(emit, g, [](emit_t *e) {
        om_emit_bc_load_const_tok(e, OM_TOKEN_KW_NONE);
        om_emit_bc_yield(e, OM_EMIT_YIELD_VALUE);
        om_emit_bc_return_value(e);
    });
    EXPECT_TRUE(g->raw_code->is_generator);
    om_bc_decode_prelude(g->raw_code->fun_data, &p);
    EXPECT_EQ(p.sig.scope_flags & OM_SCOPE_FLAG_GENERATOR, (om_uint_t)OM_SCOPE_FLAG_GENERATOR);
    emit_bc_free(emit);
}

// break out of a for loop: four pops and a jump with no handlers to leave,
// else UNWIND_JUMP with the count byte (0x80 for a for loop) after the offset.
TEST_F(Emitter, UnwindJumps) {
    std::vector<uint8_t> plain = emit_case([](emit_t *e) {
        om_emit_bc_unwind_jump(e, 0 | OM_EMIT_BREAK_FROM_FOR, 0);
        om_emit_bc_label_assign(e, 0);
    });
    EXPECT_EQ(plain, V({0x59, 0x59, 0x59, 0x59, 0x42, 64 + 0}));
    std::vector<uint8_t> unwind = emit_case([](emit_t *e) {
        om_emit_bc_unwind_jump(e, 0 | OM_EMIT_BREAK_FROM_FOR, 2);
        om_emit_bc_label_assign(e, 0);
    });
    // The offset counts from the count byte, so the label is one further.
    EXPECT_EQ(unwind, V({0x40, 64 + 1, 0x82}));
    std::vector<uint8_t> cont = emit_case([](emit_t *e) {
        om_emit_bc_label_assign(e, 0);
        om_emit_bc_unwind_jump(e, 0, 1);
        om_emit_bc_label_assign(e, 1);
    });
    // The label is at 0 and the count byte at 2, which gives -2. One handler and no for loop make
    // the count byte 0x01.
    EXPECT_EQ(cont, V({0x40, 64 - 2, 0x01}));
}

// Equality alone is not enough to share a slot: 0.0 and -0.0 compare equal, as do 1, 1.0 and True,
// and still they get slots of their own. The rule reaches into tuples, so (1, 1.0) shares with its
// twin but not with (1.0, 1), nor does (0.0,) share with (-0.0,).
TEST_F(Emitter, ConstantsShareOnlySameTypeEqualAndSign) {
    om_emit_common_t ec;
    om_emit_common_init(&ec, Q("t.py"));
    om_obj_t zero = om_obj_new_float(0.0f);
    om_obj_t neg_zero = om_obj_new_float(-0.0f);
    om_obj_t one_f = om_obj_new_float(1.0f);
    om_obj_t i1[] = {om_obj_new_small_int(1), one_f};
    om_obj_t i2[] = {om_obj_new_small_int(1), om_obj_new_float(1.0f)};
    om_obj_t i3[] = {zero};
    om_obj_t i4[] = {neg_zero};
    om_obj_t i5[] = {om_obj_new_float(1.0f), om_obj_new_small_int(1)};
    om_obj_t t1 = om_obj_new_tuple(2, i1);
    om_obj_t t2 = om_obj_new_tuple(2, i2);
    om_obj_t t3 = om_obj_new_tuple(1, i3);
    om_obj_t t4 = om_obj_new_tuple(1, i4);
    om_obj_t t5 = om_obj_new_tuple(2, i5);
    EXPECT_EQ(om_emit_common_use_const_obj(&ec, zero), 0u);
    EXPECT_EQ(om_emit_common_use_const_obj(&ec, neg_zero), 1u);
    EXPECT_EQ(om_emit_common_use_const_obj(&ec, om_obj_new_float(0.0f)), 0u);
    EXPECT_EQ(om_emit_common_use_const_obj(&ec, t1), 2u);
    EXPECT_EQ(om_emit_common_use_const_obj(&ec, t2), 2u);
    EXPECT_EQ(om_emit_common_use_const_obj(&ec, t3), 3u);
    EXPECT_EQ(om_emit_common_use_const_obj(&ec, t4), 4u);
    EXPECT_EQ(om_emit_common_use_const_obj(&ec, t5), 5u);
    EXPECT_EQ(om_emit_common_use_const_obj(&ec, one_f), 6u);
    EXPECT_EQ(om_emit_common_use_const_obj(&ec, om_const_true), 7u);
    EXPECT_EQ(om_emit_common_use_const_obj(&ec, om_obj_new_small_int(1)), 8u);
    EXPECT_EQ(om_emit_common_use_const_obj(&ec, om_const_true), 7u);
    EXPECT_EQ(om_emit_common_use_const_obj(&ec, om_const_ellipsis_obj), 9u);
    EXPECT_EQ(om_emit_common_use_const_obj(&ec, om_const_ellipsis_obj), 9u);
    // qstrs in order of first use after the source file.
    EXPECT_EQ(om_emit_common_use_qstr(&ec, OM_QSTR_print), 1u);
    EXPECT_EQ(om_emit_common_use_qstr(&ec, OM_QSTR_len), 2u);
    EXPECT_EQ(om_emit_common_use_qstr(&ec, OM_QSTR_print), 1u);
    om_module_context_t *ctx = om_module_context_new(nullptr);
    om_emit_common_populate_module_context(&ec, ctx);
    ASSERT_EQ(ctx->constants.n_obj, 10u);
    EXPECT_EQ(ctx->constants.obj_table[1], neg_zero);
    EXPECT_EQ(ctx->constants.obj_table[4], t4);
    EXPECT_EQ(ctx->constants.qstr_table[2], OM_QSTR_len);
    // One block: the object table right after the padded qstr table.
    EXPECT_EQ((uint8_t *)ctx->constants.obj_table - (uint8_t *)ctx->constants.qstr_table, 8);
}

// Child indices count per scope; closures carry their value count.
TEST_F(Emitter, ChildrenAndClosures) {
    om_emit_common_t ec;
    om_emit_common_init(&ec, Q("t.py"));
    emit_t *emit = emit_bc_new(&ec);
    emit_bc_set_max_num_labels(emit, 1);
    named_node_t na = named_node(Q("a"));
    named_node_t nb = named_node(Q("b"));
    scope_t *module = scope_new(SCOPE_MODULE, 0, 0);
    scope_t *a = scope_new(SCOPE_FUNCTION, na.pn(), 0);
    scope_t *b = scope_new(SCOPE_FUNCTION, nb.pn(), 0);
    // The stack peaks at 5: the function made from a plus four nulls. The closure then takes the
    // four and leaves one value, so two remain for the tuple. The scopes a and b are only linked
    // here, so their own passes are not needed.
    run_passes(emit, module, [&](emit_t *e) {
        om_emit_bc_make_function(e, a, 0, 0);
        for (int i = 0; i < 4; i++) {
            om_emit_bc_load_null(e);   // defaults tuple and dict, two cells
        }
        om_emit_bc_make_closure(e, b, 2, 1, 0);
        om_emit_bc_build(e, 2, OM_EMIT_BUILD_TUPLE);
        om_emit_bc_return_value(e);
    });
    EXPECT_EQ(code_bytes(module), V({0x32, 0x00, 0x53, 0x53, 0x53, 0x53, 0x21, 0x01, 0x02, 0x2a, 0x02, 0x63}));
    ASSERT_EQ(module->raw_code->n_children, 2u);
    EXPECT_EQ(module->raw_code->children[0], a->raw_code);
    EXPECT_EQ(module->raw_code->children[1], b->raw_code);
    EXPECT_EQ(module->stack_size, 5u);
    emit_bc_free(emit);
}

TEST_F(Emitter, CallCountsBeyondOneByteAreSyntaxErrors) {
    std::string text = raised_text([] {
        emit_case([](emit_t *e) {
            om_emit_bc_adjust_stack_size(e, 300);
            // The positional count shares its argument with the keyword count shifted by 8, so 256
            // would read as one keyword and no positionals. The extra depth covers the 256
            // arguments and the function below them.
            om_emit_bc_call_function(e, 256, 0, 0);
        });
    });
    EXPECT_EQ(text, "SyntaxError: too many arguments");
}

}   // namespace
