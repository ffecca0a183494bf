// Shared set-up for the interpreter tests: a fresh heap, runtime and Python
// stack per test, and a small builder that turns hand-written emitter calls
// into a module the way the compiler does (scopes declared, closed over and
// numbered, then every scope's passes run in order), so a test can run
// bytecode without the compiler.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "../bytecode/bytecode_test_support.h"
#include "py/lexer.h"
#include "py/map.h"
#include "py/modbuiltins.h"
#include "py/objlist.h"
#include "py/objfun_bc.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/runtime_names.h"
#include "py/scheduler.h"

namespace vmtest {

using bctest::Q;

inline void pystack_up(size_t bytes) {
    static std::vector<uint8_t> block;
    block.assign(bytes, 0);
    om_pystack_init(block.data(), block.data() + block.size());
}

class VmTest : public ::testing::Test {
  protected:
    void SetUp() override {
        objtest::heap_up();
        om_init();
        om_sched_init();
        pystack_up(64 * 1024);
    }
    void TearDown() override { objtest::heap_down(); }
};

// One scope under construction: what it declares before slot numbering and
// the emitter calls of its body.
struct fun_spec_t {
    scope_t *scope;
    std::function<void(emit_t *)> body;
};

struct program_t {
    om_emit_common_t ec;
    emit_t *emit = nullptr;
    scope_t *module = nullptr;
    std::vector<fun_spec_t> scopes;   // module first, then in creation order
    std::deque<bctest::named_node_t> nodes;
    om_module_context_t *context = nullptr;

    program_t() {
        om_emit_common_init(&ec, Q("t.py"));
        emit = emit_bc_new(&ec);
        emit_bc_set_max_num_labels(emit, 32);
        module = scope_new(SCOPE_MODULE, 0, 0);
        scopes.push_back({module, nullptr});
    }
    ~program_t() { emit_bc_free(emit); }

    // A function scope inside parent. params: "a", "*args", "**kw", "*" (a
    // bare star), in order; locals: other names bound here.
    scope_t *function(scope_t *parent, const char *name, std::vector<const char *> params,
                      std::vector<const char *> locals = {}, std::vector<const char *> free = {}) {
        nodes.push_back(bctest::named_node(Q(name)));
        scope_t *s = scope_new(SCOPE_FUNCTION, nodes.back().pn(), 0);
        s->parent = parent;
        scopes.back().scope->next = s;
        bool have_star = false;
        for (const char *p : params) {
            om_rom_error_text_t err;
            if (p[0] == '*' && p[1] == '*') {
                err = scope_add_param(s, SCOPE_PARAM_DBL_STAR, Q(p + 2), &have_star);
            } else if (p[0] == '*') {
                err = scope_add_param(s, SCOPE_PARAM_STAR, p[1] ? Q(p + 1) : (qstr)OM_QSTRnull, &have_star);
            } else {
                err = scope_add_param(s, SCOPE_PARAM_PLAIN, Q(p), &have_star);
            }
            EXPECT_EQ(err, nullptr) << p;
        }
        for (const char *l : locals) {
            om_emit_common_get_id_for_modification(s, Q(l));
        }
        for (const char *f : free) {
            om_emit_common_get_id_for_load(s, Q(f));
        }
        scopes.push_back({s, nullptr});
        return s;
    }
    // What the compiler records for a def with defaults.
    static void defaults(scope_t *s, uint16_t n_pos, bool kw_dict) {
        s->num_def_pos_args = n_pos;
        if (kw_dict) {
            s->scope_flags |= OM_SCOPE_FLAG_DEFKWARGS;
        }
    }
    // Names the module body binds.
    void module_names(std::vector<const char *> names) {
        for (const char *n : names) {
            om_emit_common_get_id_for_modification(module, Q(n));
        }
    }
    void body(scope_t *s, std::function<void(emit_t *)> b) {
        for (auto &f : scopes) {
            if (f.scope == s) {
                f.body = std::move(b);
            }
        }
    }

    // Closes over, numbers slots, emits every scope and builds the context
    // whose globals are a new dict.
    void build() {
        for (auto &f : scopes) {
            scope_close_over_all(f.scope);
        }
        for (auto &f : scopes) {
            scope_compute_slots(f.scope);
        }
        for (auto &f : scopes) {
            bctest::run_passes(emit, f.scope, f.body);
        }
        context = om_module_context_new(om_obj_to_ptr<om_obj_dict_t>(om_obj_new_dict(0)));
        om_emit_common_populate_module_context(&ec, context);
        objtest::pin(om_obj_from_ptr(context));
    }

    // Runs the module body (globals and locals its dict) and returns what it returns.
    om_obj_t run() {
        if (context == nullptr) {
            build();
        }
        om_obj_t fun = om_make_function_from_proto_fun(module->raw_code, context, nullptr);
        om_globals_set(context->module.globals);
        om_locals_set(context->module.globals);
        return om_call_function_0(fun);
    }
    om_obj_t global(const char *name) {
        om_map_elem_t *e = om_map_lookup(&context->module.globals->map, om_obj_new_qstr(Q(name)), OM_MAP_LOOKUP);
        return e == nullptr ? OM_OBJ_NULL : e->value;
    }
};

// Emitter shorthands over a scope's identifiers.
inline void load(emit_t *e, scope_t *s, const char *n) {
    om_emit_common_id_op(e, &om_emit_bc_method_table_load_id_ops, s, Q(n));
}
inline void store(emit_t *e, scope_t *s, const char *n) {
    om_emit_common_id_op(e, &om_emit_bc_method_table_store_id_ops, s, Q(n));
}
inline void load_int(emit_t *e, om_int_t v) { om_emit_bc_load_const_small_int(e, v); }
inline void binop(emit_t *e, om_binary_op_t op) { om_emit_bc_binary_op(e, op); }
inline void ret(emit_t *e) { om_emit_bc_return_value(e); }
inline void line(emit_t *e, size_t l) { om_emit_bc_set_source_line(e, l); }
inline void none(emit_t *e) { om_emit_bc_load_const_tok(e, OM_TOKEN_KW_NONE); }
inline void global(emit_t *e, const char *n) { om_emit_bc_load_global(e, Q(n), OM_EMIT_IDOP_GLOBAL_GLOBAL); }

// Result of running f under a handler: the raised object or null.
template <typename F>
inline om_obj_t raised(F f) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return OM_OBJ_NULL;
    }
    return nlr.ret_val;
}

inline std::string str(om_obj_t o) { return objtest::print_to_string(o, PRINT_REPR); }
inline std::string exc_text(om_obj_t exc) {
    if (exc == OM_OBJ_NULL) {
        return "(none)";
    }
    return std::string(qstr_str(om_obj_get_type(exc)->name)) + ": " + objtest::print_to_string(exc, PRINT_STR);
}

}   // namespace vmtest
