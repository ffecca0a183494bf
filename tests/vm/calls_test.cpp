// Functions run by the interpreter: loads and stores, arithmetic past the
// small-integer range, loops, argument binding with defaults, keywords,
// *args and **kwargs, closures over cells, unbound locals, and the function
// object's printing and attributes.
#include "vm_test_support.h"

#include "py/objtuple.h"

using namespace vmtest;

namespace {

class Calls : public VmTest {};

// def total(n): s = 0; i = 0; while i < n: s += i * i; i += 1; return s
// The module returns total(n) for the n it is given as a constant.
om_obj_t run_total(om_int_t n) {
    program_t p;
    p.module_names({"total"});
    // The first list holds the parameters and the second the other locals; a name used in the body
    // must be in one of them to get a slot.
    scope_t *f = p.function(p.module, "total", {"n"}, {"s", "i"});
    p.body(p.module, [&](emit_t *e) {
        om_emit_bc_make_function(e, f, 0, 0);
        store(e, p.module, "total");
        load(e, p.module, "total");
        om_emit_bc_load_const_small_int(e, n);
        om_emit_bc_call_function(e, 1, 0, 0);
        ret(e);
    });
    p.body(f, [&](emit_t *e) {
        load_int(e, 0);
        store(e, f, "s");
        load_int(e, 0);
        store(e, f, "i");
        // The loop is entered at its condition, label 1, so for n = 0 the body at label 0 never
        // runs and s stays 0.
        om_emit_bc_jump(e, 1);
        om_emit_bc_label_assign(e, 0);
        // s is loaded before i * i is worked out, so that it lies beneath the product as the left
        // operand of the addition.
        load(e, f, "s");
        load(e, f, "i");
        load(e, f, "i");
        binop(e, OM_BINARY_OP_MULTIPLY);
        binop(e, OM_BINARY_OP_INPLACE_ADD);
        store(e, f, "s");
        load(e, f, "i");
        load_int(e, 1);
        binop(e, OM_BINARY_OP_INPLACE_ADD);
        store(e, f, "i");
        om_emit_bc_label_assign(e, 1);
        load(e, f, "i");
        load(e, f, "n");
        binop(e, OM_BINARY_OP_LESS);
        // Jumps back to the body while i < n and takes the comparison's result off the stack
        // either way, leaving it empty for the return.
        om_emit_bc_pop_jump_if(e, true, 0);
        load(e, f, "s");
        ret(e);
    });
    return p.run();
}

TEST_F(Calls, LoopArithmeticIntoBigIntegers) {
    // The sum for n is (n - 1) * n * (2n - 1) / 6: for 10 it is 9 * 10 * 19 / 6 = 285. For 2000 it
    // is 2664667000, more than a signed 32-bit word holds.
    struct {
        om_int_t n;
        const char *sum;
    } cases[] = {{0, "0"}, {1, "0"}, {10, "285"}, {2000, "2664667000"}};
    for (auto &c : cases) {
        om_obj_t r = run_total(c.n);
        EXPECT_EQ(str(r), c.sum) << c.n;
    }
}

// def f(a, b=2, *c, d, e=5, **g): return (a, b, c, d, e, g)
struct binder_t {
    program_t p;
    om_obj_t fun;
    binder_t() {
        p.module_names({"f"});
        scope_t *f = p.function(p.module, "f", {"a", "b", "*c", "d", "e", "**g"});
        // Declares one positional default, for b, and that keyword-only defaults exist. This has
        // to agree with what the module body pushes before it makes the function.
        program_t::defaults(f, 1, true);
        p.body(p.module, [&](emit_t *e) {
            // The defaults are pushed in a fixed order: first the tuple (2,) for b, then the map
            // {'e': 5}. store_map takes the value pushed before its key.
            load_int(e, 2);
            om_emit_bc_build(e, 1, OM_EMIT_BUILD_TUPLE);
            om_emit_bc_build(e, 1, OM_EMIT_BUILD_MAP);
            load_int(e, 5);
            om_emit_bc_load_const_str(e, Q("e"));
            om_emit_bc_store_map(e);
            om_emit_bc_make_function(e, f, 1, 1);
            store(e, p.module, "f");
            none(e);
            ret(e);
        });
        p.body(f, [&](emit_t *e) {
            // The order of the names is the order of the result tuple, and their number must equal
            // the 6 given to the build below.
            for (const char *n : {"a", "b", "c", "d", "e", "g"}) {
                load(e, f, n);
            }
            om_emit_bc_build(e, 6, OM_EMIT_BUILD_TUPLE);
            ret(e);
        });
        om_obj_t exc = raised([&] { p.run(); });
        EXPECT_EQ(exc_text(exc), "(none)");
        fun = p.global("f");
    }
};

TEST_F(Calls, ArgumentBinding) {
    binder_t b;
    om_obj_t qa = om_obj_new_qstr(Q("a")), qd = om_obj_new_qstr(Q("d")), qz = om_obj_new_qstr(Q("z"));
    om_obj_t i1 = om_obj_new_small_int(1), i2 = om_obj_new_small_int(2), i3 = om_obj_new_small_int(3);
    om_obj_t i4 = om_obj_new_small_int(4);
    // args holds the positional values first and then key, value pairs. In the second row a and b
    // take 1 and 3, so 4 and 2 overflow into *c, and the unknown z lands in **g. Defaults fill b
    // and e where they are not given, but d has none and must be passed. A name is refused if it
    // is given twice, even when it would only go into **g.
    struct {
        const char *what;
        std::vector<om_obj_t> args;
        size_t n_pos;
        const char *result;   // repr, or the raised "Type: message"
    } cases[] = {
        {"f(1, d=4)", {i1, qd, i4}, 1, "(1, 2, (), 4, 5, {})"},
        {"f(1, 3, 4, 2, d=1, z=3)", {i1, i3, i4, i2, qd, i1, qz, i3}, 4, "(1, 3, (4, 2), 1, 5, {'z': 3})"},
        {"f(d=1, a=2)", {qd, i1, qa, i2}, 0, "(2, 2, (), 1, 5, {})"},
        {"f(1)", {i1}, 1, "TypeError: function missing required keyword argument 'd'"},
        {"f(1, 2, 3, a=1, d=0)", {i1, i2, i3, qa, i1, qd, i4}, 3,
         "TypeError: function got multiple values for argument 'a'"},
        {"f(d=1)", {qd, i1}, 0, "TypeError: function missing required positional argument #1"},
        {"f(1, d=1, z=2, z=3)", {i1, qd, i1, qz, i2, qz, i3}, 1,
         "TypeError: function got multiple values for argument 'z'"},
    };
    for (auto &c : cases) {
        // With 8 entries of which 4 are positional, (8 - 4) / 2 = 2 keyword pairs remain.
        size_t n_kw = (c.args.size() - c.n_pos) / 2;
        om_obj_t result = OM_OBJ_NULL;
        om_obj_t exc = raised([&] { result = om_call_function_n_kw(b.fun, c.n_pos, n_kw, c.args.data()); });
        EXPECT_EQ(exc == OM_OBJ_NULL ? str(result) : exc_text(exc), c.result) << c.what;
    }
    // The frames of failed bindings are gone.
    EXPECT_EQ(om_pystack_usage(), 0u);
}

// def g(a, b=7): return a - b, called without keywords.
TEST_F(Calls, PositionalDefaultsAndCounts) {
    program_t p;
    p.module_names({"g"});
    scope_t *g = p.function(p.module, "g", {"a", "b"});
    program_t::defaults(g, 1, false);
    p.body(p.module, [&](emit_t *e) {
        load_int(e, 7);
        om_emit_bc_build(e, 1, OM_EMIT_BUILD_TUPLE);
        // The place of the keyword-only defaults must be filled even when there are none, because
        // make_function takes both values when there are positional defaults.
        om_emit_bc_load_null(e);
        om_emit_bc_make_function(e, g, 1, 0);
        store(e, p.module, "g");
        none(e);
        ret(e);
    });
    p.body(g, [&](emit_t *e) {
        load(e, g, "a");
        load(e, g, "b");
        binop(e, OM_BINARY_OP_SUBTRACT);
        ret(e);
    });
    p.run();
    om_obj_t fn = p.global("g");
    om_obj_t args[3] = {om_obj_new_small_int(10), om_obj_new_small_int(4), om_obj_new_small_int(1)};
    // The count decides how much of args is read: with one argument b is 7 and 10 - 7 = 3, with
    // two 10 - 4 = 6. Small integers live in the object value itself, so == compares their
    // numbers.
    EXPECT_EQ(om_call_function_n_kw(fn, 1, 0, args), om_obj_new_small_int(3));
    EXPECT_EQ(om_call_function_n_kw(fn, 2, 0, args), om_obj_new_small_int(6));
    // The message names the limit that was broken: too few arguments report the minimum of 1, too
    // many the maximum of 2.
    EXPECT_EQ(exc_text(raised([&] { om_call_function_n_kw(fn, 0, 0, args); })),
              "TypeError: function takes 1 positional arguments but 0 were given");
    EXPECT_EQ(exc_text(raised([&] { om_call_function_n_kw(fn, 3, 0, args); })),
              "TypeError: function takes 2 positional arguments but 3 were given");
    // Printing and attributes.
    char want[64];
    snprintf(want, sizeof(want), "<function g at %p>", OM_OBJ_TO_PTR(fn));
    EXPECT_EQ(str(fn), want);
    EXPECT_EQ(om_load_attr(fn, OM_QSTR___name__), om_obj_new_qstr(Q("g")));
    EXPECT_EQ(om_load_attr(fn, OM_QSTR___globals__), om_obj_from_ptr(p.context->module.globals));
}

// def outer(x):
//     def inner(y): nonlocal-free x; x = x + y; return x
//     return inner
// Each call of the closure updates the shared cell.
TEST_F(Calls, ClosureSharesItsCell) {
    program_t p;
    p.module_names({"outer"});
    scope_t *outer = p.function(p.module, "outer", {"x"}, {"inner"});
    scope_t *inner = p.function(outer, "inner", {"y"});
    // The declaration has to come before the bodies are emitted, so that x in inner resolves to
    // outer's cell and not to a local or global. A null result means it was accepted.
    ASSERT_EQ(scope_declare_nonlocal(inner, Q("x")), nullptr);
    p.body(p.module, [&](emit_t *e) {
        om_emit_bc_make_function(e, outer, 0, 0);
        store(e, p.module, "outer");
        none(e);
        ret(e);
    });
    p.body(outer, [&](emit_t *e) {
        // The closure captures the cell itself: the slot is read as a plain local.
        om_emit_bc_load_local(e, Q("x"), scope_find(outer, Q("x"))->local_num, OM_EMIT_IDOP_LOCAL_FAST);
        // The 1 is the number of captured values on the stack, here just the cell of x; the zeros
        // say that there are no defaults.
        om_emit_bc_make_closure(e, inner, 1, 0, 0);
        store(e, outer, "inner");
        load(e, outer, "inner");
        ret(e);
    });
    p.body(inner, [&](emit_t *e) {
        load(e, inner, "x");
        load(e, inner, "y");
        binop(e, OM_BINARY_OP_ADD);
        store(e, inner, "x");
        load(e, inner, "x");
        ret(e);
    });
    p.run();
    om_obj_t ten = om_obj_new_small_int(10);
    om_obj_t clo = om_call_function_1(p.global("outer"), ten);
    EXPECT_EQ(om_obj_get_type(clo), &om_type_closure);
    // 10 + 5 = 15 is stored back into the cell, so the next call gives 15 + 1 = 16. Had the
    // closure kept only a copy of the first value, it would give 11.
    EXPECT_EQ(om_call_function_1(clo, om_obj_new_small_int(5)), om_obj_new_small_int(15));
    EXPECT_EQ(om_call_function_1(clo, om_obj_new_small_int(1)), om_obj_new_small_int(16));
    EXPECT_EQ(om_load_attr(clo, OM_QSTR___name__), om_obj_new_qstr(Q("inner")));
}

// def h(): y = x; x = 1  -> NameError when called.
TEST_F(Calls, UnboundLocalIsNameError) {
    program_t p;
    p.module_names({"h"});
    scope_t *h = p.function(p.module, "h", {}, {"x", "y"});
    p.body(p.module, [&](emit_t *e) {
        om_emit_bc_make_function(e, h, 0, 0);
        om_emit_bc_call_function(e, 0, 0, 0);
        ret(e);
    });
    p.body(h, [&](emit_t *e) {
        // x is listed as a local of h, so the load reads its still empty slot and does not fall
        // back to a global. The store further down comes too late.
        load(e, h, "x");
        store(e, h, "y");
        load_int(e, 1);
        store(e, h, "x");
        none(e);
        ret(e);
    });
    EXPECT_EQ(exc_text(raised([&] { p.run(); })), "NameError: local variable referenced before assignment");
}

}   // namespace
