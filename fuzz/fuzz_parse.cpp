// Fuzz target: the first byte picks the input kind, the rest is source text
// for lexer and parser. A tree that comes out is walked (every node must lie
// in the tree's chunks and constants must convert) and freed.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "py/parse.h"

namespace {

void check_tree(const om_parse_tree_t &tree) {
    std::vector<om_parse_node_t> todo{tree.root};
    while (!todo.empty()) {
        om_parse_node_t pn = todo.back();
        todo.pop_back();
        if (om_parse_node_is_const(pn)) {
            (void)om_parse_node_convert_to_obj(pn);
        }
        if (!om_parse_node_is_struct(pn)) {
            continue;
        }
        const om_parse_node_struct_t *pns = om_parse_node_struct(pn);
        size_t n = om_parse_node_struct_num_nodes(pns);
        const uint8_t *b = reinterpret_cast<const uint8_t *>(pns);
        const uint8_t *e = b + sizeof(om_parse_node_struct_t) + n * sizeof(om_parse_node_t);
        bool inside = false;
        for (const om_parse_chunk_t *c = tree.chunk; c != nullptr && !inside; c = c->union_.next) {
            inside = b >= c->data && e <= c->data + c->alloc;
        }
        if (!inside || om_parse_node_struct_kind(pns) >= OM_RULE_NUMBER_OF) {
            fuzz::fail("node outside the chunks or of no rule");
        }
        if (om_parse_node_struct_kind(pns) != OM_RULE_const_object) {
            todo.insert(todo.end(), pns->nodes, pns->nodes + n);
        }
    }
}

}   // namespace

FUZZ_DEFINE_SUPERVISOR_HOOKS

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    fuzz::heap_up();
    // RuntimeError: a name longer than an interned string can be.
    static const om_obj_type_t *const allowed[] = {&om_type_SyntaxError, &om_type_MemoryError,
                                                   &om_type_NotImplementedError, &om_type_RuntimeError};
    om_parse_input_kind_t kind = (om_parse_input_kind_t)(data[0] % 3);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        om_lexer_t *lex = om_lexer_new_from_str_len(OM_QSTR__lt_stdin_gt_, reinterpret_cast<const char *>(data + 1),
                                                    size - 1, 0);
        om_parse_tree_t tree = om_parse(lex, kind);
        check_tree(tree);
        om_parse_tree_clear(&tree);
        nlr_pop();
    } else {
        fuzz::check_exception(nlr.ret_val, allowed, sizeof(allowed) / sizeof(allowed[0]));
    }
    fuzz::heap_down();
    return 0;
}
