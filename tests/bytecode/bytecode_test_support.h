// Shared set-up for the bytecode tests: a fresh heap per test, a driver that
// runs the emitter's passes over a hand-written scope body the way the
// compiler does, fake parse nodes for named scopes, and a probe for the
// exception a step raises.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../obj/obj_test_support.h"
#include "py/bc.h"
#include "py/emit.h"
#include "py/nlr.h"
#include "py/qstr.h"
#include "py/scope.h"

namespace bctest {

class BytecodeTest : public ::testing::Test {
  protected:
    void SetUp() override { objtest::heap_up(); }
    void TearDown() override { objtest::heap_down(); }
};

inline qstr Q(const char *s) { return qstr_from_str(s); }

// A funcdef/classdef node whose first child is the identifier `name`: the
// parser's structured-node layout {source_line, kind_num_nodes, nodes[]}.
struct named_node_t {
    alignas(4) uintptr_t words[3];
    om_parse_node_t pn() const { return reinterpret_cast<om_parse_node_t>(words); }
};
inline named_node_t named_node(qstr name) { return named_node_t{{1, 1u << 8, ((uintptr_t)name << 4) | 0x2}}; }

// Runs pass 1, then passes 2 and 3, then pass 4 until it is stable, calling
// body(emit) in each pass. Returns the number of pass-4 runs.
template <typename F>
inline int run_passes(emit_t *emit, scope_t *scope, F body) {
    om_emit_bc_start_pass(emit, OM_PASS_SCOPE, scope);
    body(emit);
    om_emit_bc_end_pass(emit);
    for (pass_kind_t pass : {OM_PASS_STACK_SIZE, OM_PASS_CODE_SIZE}) {
        om_emit_bc_start_pass(emit, pass, scope);
        body(emit);
        EXPECT_TRUE(om_emit_bc_end_pass(emit));
    }
    int runs = 0;
    do {
        om_emit_bc_start_pass(emit, OM_PASS_EMIT, scope);
        body(emit);
        runs++;
    } while (!om_emit_bc_end_pass(emit) && runs < 10);
    return runs;
}

inline std::vector<uint8_t> fun_data(const scope_t *scope) {
    const om_raw_code_t *rc = scope->raw_code;
    return std::vector<uint8_t>(rc->fun_data, rc->fun_data + rc->fun_data_len);
}

// The instruction bytes of a scope's function data (after the prelude).
inline std::vector<uint8_t> code_bytes(const scope_t *scope) {
    om_bc_prelude_t p;
    om_bc_decode_prelude(scope->raw_code->fun_data, &p);
    return std::vector<uint8_t>(p.code, scope->raw_code->fun_data + scope->raw_code->fun_data_len);
}

// The text of what fn raised ("Type: message"), or "" when it returned.
template <typename F>
inline std::string raised_text(F f) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return "";
    }
    std::string text = qstr_str(om_obj_get_type(nlr.ret_val)->name);
    text += ": " + objtest::print_to_string(nlr.ret_val, PRINT_STR);
    return text;
}

}   // namespace bctest
