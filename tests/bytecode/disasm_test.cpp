// The disassembler's listing of hand-emitted functions (prelude values,
// names, cells, the line table, every argument kind, children) and its
// refusal to follow damaged data.
#include "bytecode_test_support.h"
#include "py/lexer.h"

using namespace bctest;

namespace {

// Checks the bytecode listing as exact text. The first test emits a module and a nested function
// with the real emitter, fills a context with the constants both collected, and disassembles from
// the module, whose listing is followed by that of its child. The order matters: names, then
// slots, then the passes, since the emitted arguments are slot numbers and table indices. The
// second test feeds byte vectors straight to om_bc_disassemble without a context, so names appear
// there as bare numbers.
class Disasm : public BytecodeTest {};

TEST_F(Disasm, ModuleWithClosureLoopAndConstants) {
    om_emit_common_t ec;
    om_emit_common_init(&ec, Q("t.py"));
    emit_t *emit = emit_bc_new(&ec);
    named_node_t node = named_node(Q("f"));
    scope_t *m = scope_new(SCOPE_MODULE, 0, 0);
    scope_t *f = scope_new(SCOPE_FUNCTION, node.pn(), 0);
    f->parent = m;
    m->next = f;
    om_emit_common_get_id_for_modification(m, Q("f"));
    om_emit_common_get_id_for_load(m, Q("x"));
    bool star = false;
    ASSERT_EQ(scope_add_param(f, SCOPE_PARAM_PLAIN, Q("a"), &star), nullptr);
    // The starred parameter sets star, so k counts as keyword-only, shown as K=1 in the listing.
    // Its slot comes before that of the starred one: a is 0, k is 1, rest is 2 and c is 3.
    ASSERT_EQ(scope_add_param(f, SCOPE_PARAM_STAR, Q("rest"), &star), nullptr);
    ASSERT_EQ(scope_add_param(f, SCOPE_PARAM_PLAIN, Q("k"), &star), nullptr);
    om_emit_common_get_id_for_modification(f, Q("c"));
    // Mark c as captured, as an inner scope's use would.
    scope_find(f, Q("c"))->kind = ID_INFO_KIND_CELL;
    scope_compute_slots(m);
    scope_compute_slots(f);
    emit_bc_set_max_num_labels(emit, 2);
    run_passes(emit, m, [&](emit_t *e) {
        om_emit_bc_load_const_obj(e, om_obj_new_float(1.5f));
        om_emit_bc_pop_top(e);
        om_emit_bc_set_source_line(e, 2);
        om_emit_bc_label_assign(e, 0);
        om_emit_common_id_op(e, &om_emit_bc_method_table_load_id_ops, m, Q("x"));
        om_emit_bc_pop_jump_if(e, false, 1);
        om_emit_bc_load_const_small_int(e, -1000);
        om_emit_bc_pop_top(e);
        om_emit_bc_jump(e, 0);
        om_emit_bc_label_assign(e, 1);
        om_emit_bc_set_source_line(e, 5);
        om_emit_bc_make_function(e, f, 0, 0);
        om_emit_common_id_op(e, &om_emit_bc_method_table_store_id_ops, m, Q("f"));
        om_emit_bc_load_const_tok(e, OM_TOKEN_KW_NONE);
        om_emit_bc_return_value(e);
    });
    run_passes(emit, f, [&](emit_t *e) {
        om_emit_common_id_op(e, &om_emit_bc_method_table_load_id_ops, f, Q("k"));
        om_emit_common_id_op(e, &om_emit_bc_method_table_store_id_ops, f, Q("c"));
        om_emit_common_id_op(e, &om_emit_bc_method_table_load_id_ops, f, Q("c"));
        om_emit_bc_return_value(e);
    });
    om_module_context_t *ctx = om_module_context_new(nullptr);
    // Has to follow both runs, because f adds its own names to the tables that the module began.
    om_emit_common_populate_module_context(&ec, ctx);
    objtest::capture_t cap;
    om_bc_disassemble_raw_code(&cap.print, m->raw_code, &ctx->constants);
    EXPECT_EQ(cap.text,
              "function, 24 bytes\n"
              "  signature: S=1 E=0 F=0x00 A=0 K=0 D=0\n"
              "  sizes: I=3 C=0\n"
              "  name: <module>\n"
              "  args:\n"
              "  cells:\n"
              "  lines: 3:2 13:5\n"
              "  0000 LOAD_CONST_OBJ 0 (1.5)\n"
              "  0002 POP_TOP\n"
              "  0003 LOAD_NAME x\n"
              "  0005 POP_JUMP_IF_FALSE -> 13\n"
              "  0007 LOAD_CONST_SMALL_INT -1000\n"
              "  0010 POP_TOP\n"
              "  0011 JUMP -> 3\n"
              "  0013 MAKE_FUNCTION child 0\n"
              "  0015 STORE_NAME f\n"
              "  0017 LOAD_CONST_NONE\n"
              "  0018 RETURN_VALUE\n"
              "function, 15 bytes\n"
              "  signature: S=5 E=0 F=0x04 A=1 K=1 D=0\n"
              "  sizes: I=3 C=1\n"
              "  name: f\n"
              "  args: a k\n"
              "  cells: 3\n"
              "  lines:\n"
              "  0000 LOAD_FAST_MULTI 1\n"
              "  0001 STORE_DEREF 3\n"
              "  0003 LOAD_DEREF 3\n"
              "  0005 RETURN_VALUE\n");
    emit_bc_free(emit);
}

// The readable preludes are a signature byte, a size byte for one byte of code info, and the name
// index 0. In the truncated cases the last byte, 0x80, has its high bit set, which announces a
// further byte that is not there.
TEST_F(Disasm, DamagedData) {
    struct {
        std::vector<uint8_t> data;
        const char *text;
    } cases[] = {
        // A varint argument running past the end.
        {{0x00, 0x02, 0x00, 0x22, 0x80}, "  name: qstr#0\n  args:\n  cells:\n  lines:\n  0000 LOAD_CONST_SMALL_INT (truncated)\n"},
        // An unassigned opcode stops the listing.
        {{0x00, 0x02, 0x00, 0x00, 0x51}, "  name: qstr#0\n  args:\n  cells:\n  lines:\n  0000 unassigned 0x00\n"},
        // A code-info size beyond the data.
        {{0x00, 0x7e}, "  (damaged prelude)\n"},
        // A jump whose two-byte offset is cut off.
        {{0x00, 0x02, 0x00, 0x42, 0x80}, "  name: qstr#0\n  args:\n  cells:\n  lines:\n  0000 JUMP (truncated)\n"},
    };
    for (const auto &c : cases) {
        objtest::capture_t cap;
        om_bc_disassemble(&cap.print, c.data.data(), c.data.size(), nullptr);
        // Compares only from the name line on, which leaves out the lines above it. Data whose
        // prelude cannot be read has no name line, so the message in brackets is taken instead.
        size_t at = cap.text.find("  name:");
        std::string tail = at == std::string::npos ? cap.text.substr(cap.text.find("  (")) : cap.text.substr(at);
        EXPECT_EQ(tail, c.text);
    }
}

}   // namespace
