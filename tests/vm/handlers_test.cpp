// Exceptions through the frame's handlers: except matching and chaining,
// finally on return, break and exception, with blocks over a native context
// manager, re-raise, and traceback entries with their lines.
#include "vm_test_support.h"

#include "py/objexcept.h"
#include "py/gc.h"
#include "py/objfun.h"

using namespace vmtest;

// A context manager that logs its calls; __exit__ returns `swallow`.
struct test_cm_t {
    om_obj_base_t base;
    bool swallow;
};
static std::string cm_log;
static om_obj_t cm_enter(om_obj_t self) {
    cm_log += "enter;";
    return self;
}
static om_obj_t cm_exit(size_t n_args, const om_obj_t *args) {
    cm_log += "exit(";
    for (size_t i = 1; i < n_args; i++) {
        cm_log += (i > 1 ? "," : "") + (om_obj_is_obj(args[i]) && om_obj_get_type(args[i]) == &om_type_type
                                           ? std::string(qstr_str(om_obj_to_ptr<om_obj_type_t>(args[i])->name))
                                           : objtest::print_to_string(args[i], PRINT_REPR));
    }
    cm_log += ");";
    return om_obj_new_bool(om_obj_to_ptr<test_cm_t>(args[0])->swallow);
}
static OM_DEFINE_CONST_FUN_OBJ_1(cm_enter_obj, cm_enter);
static OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(cm_exit_obj, 4, 4, cm_exit);
static const om_rom_map_elem_t cm_locals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___enter__), OM_ROM_PTR(&cm_enter_obj)},
    {OM_ROM_QSTR(OM_QSTR___exit__), OM_ROM_PTR(&cm_exit_obj)},
};
static OM_DEFINE_CONST_DICT(cm_locals, cm_locals_table);
extern const om_obj_type_t test_type_cm;
OM_DEFINE_CONST_OBJ_TYPE(test_type_cm, OM_QSTR_object, OM_TYPE_FLAG_NONE, OM_SLOT(locals_dict, &cm_locals));

namespace {

class Handlers : public VmTest {};

// try: <body> except ValueError: <handler>  (emitted as the compiler does)
void try_except(emit_t *e, const char *type, std::function<void()> body, std::function<void()> handler) {
    om_emit_bc_setup_block(e, 10, OM_EMIT_SETUP_BLOCK_EXCEPT);
    body();
    om_emit_bc_pop_except_jump(e, 12);
    om_emit_bc_label_assign(e, 10);
    om_emit_bc_start_except_handler(e);
    om_emit_bc_dup_top(e);
    global(e, type);
    binop(e, OM_BINARY_OP_EXCEPTION_MATCH);
    om_emit_bc_pop_jump_if(e, false, 11);
    om_emit_bc_pop_top(e);
    handler();
    om_emit_bc_pop_except_jump(e, 12);
    om_emit_bc_label_assign(e, 11);
    om_emit_bc_adjust_stack_size(e, 1);
    om_emit_bc_end_finally(e);
    om_emit_bc_end_except_handler(e);
    om_emit_bc_label_assign(e, 12);
}

void raise_new(emit_t *e, const char *type) {
    global(e, type);
    om_emit_bc_call_function(e, 0, 0, 0);
    om_emit_bc_raise_varargs(e, 1);
}

// The module body alone, with its result or exception as text.
std::string run_module(std::function<void(emit_t *, program_t &)> body) {
    program_t p;
    p.body(p.module, [&](emit_t *e) { body(e, p); });
    om_obj_t result = OM_OBJ_NULL;
    om_obj_t exc = raised([&] { result = p.run(); });
    EXPECT_EQ(om_pystack_usage(), 0u);
    return exc != OM_OBJ_NULL ? exc_text(exc) : str(result);
}

TEST_F(Handlers, ExceptMatchesOrPassesOn) {
    struct {
        const char *raised, *caught, *result;
    } cases[] = {
        {"ValueError", "ValueError", "1"},
        {"KeyError", "LookupError", "1"},
        {"TypeError", "ValueError", "TypeError: "},
    };
    for (auto &c : cases) {
        std::string r = run_module([&](emit_t *e, program_t &) {
            try_except(e, c.caught, [&] { raise_new(e, c.raised); }, [&] {
                load_int(e, 1);
                ret(e);
            });
            load_int(e, 0);
            ret(e);
        });
        EXPECT_EQ(r, c.result) << c.raised << " / " << c.caught;
    }
}

// An exception raised in a handler has the handled one as its context,
// whether raised explicitly or by a failing operation.
TEST_F(Handlers, ContextOfExceptionRaisedInHandler) {
    for (bool explicit_raise : {true, false}) {
        program_t p;
        p.body(p.module, [&](emit_t *e) {
            try_except(e, "ValueError", [&] { raise_new(e, "ValueError"); }, [&] {
                if (explicit_raise) {
                    raise_new(e, "TypeError");
                } else {
                    load_int(e, 1);
                    load_int(e, 0);
                    binop(e, OM_BINARY_OP_TRUE_DIVIDE);
                    om_emit_bc_pop_top(e);
                }
            });
            none(e);
            ret(e);
        });
        om_obj_t exc = raised([&] { p.run(); });
        ASSERT_NE(exc, OM_OBJ_NULL);
        EXPECT_TRUE(om_obj_exception_match(exc, explicit_raise ? &om_type_TypeError : &om_type_ZeroDivisionError));
        om_obj_t ctx = om_obj_exception_get_native(exc)->context;
        ASSERT_NE(ctx, OM_OBJ_NULL);
        EXPECT_EQ(om_obj_get_type(ctx), &om_type_ValueError);
    }
}

TEST_F(Handlers, FinallyOnReturnBreakAndException) {
    // try: return 1  finally: return 2
    EXPECT_EQ(run_module([](emit_t *e, program_t &) {
                  om_emit_bc_setup_block(e, 0, OM_EMIT_SETUP_BLOCK_FINALLY);
                  load_int(e, 1);
                  ret(e);
                  none(e);
                  om_emit_bc_label_assign(e, 0);
                  load_int(e, 2);
                  ret(e);
                  om_emit_bc_end_finally(e);
                  none(e);
                  ret(e);
              }),
              "2");
    // try: return 5  finally: pass  -> the return resumes after the finally code
    EXPECT_EQ(run_module([](emit_t *e, program_t &) {
                  om_emit_bc_setup_block(e, 0, OM_EMIT_SETUP_BLOCK_FINALLY);
                  load_int(e, 5);
                  ret(e);
                  none(e);
                  om_emit_bc_label_assign(e, 0);
                  om_emit_bc_end_finally(e);
                  none(e);
                  ret(e);
              }),
              "5");
    // for x in [1, 2]: try: raise ValueError  finally: break  -> 7 (the break cancels it)
    // for x in [1, 2]: try: break  finally: n += 1 -> the finally runs once
    for (bool raise_in_try : {true, false}) {
        std::string r = run_module([&](emit_t *e, program_t &p) {
            p.module_names({"n"});
            load_int(e, 0);
            store(e, p.module, "n");
            load_int(e, 1);
            load_int(e, 2);
            om_emit_bc_build(e, 2, OM_EMIT_BUILD_LIST);
            om_emit_bc_get_iter(e, true);
            om_emit_bc_label_assign(e, 1);
            om_emit_bc_for_iter(e, 2);
            om_emit_bc_pop_top(e);
            om_emit_bc_setup_block(e, 3, OM_EMIT_SETUP_BLOCK_FINALLY);
            if (raise_in_try) {
                raise_new(e, "ValueError");
            } else {
                om_emit_bc_unwind_jump(e, 2 | OM_EMIT_BREAK_FROM_FOR, 1);
            }
            none(e);
            om_emit_bc_label_assign(e, 3);
            load(e, p.module, "n");
            load_int(e, 1);
            binop(e, OM_BINARY_OP_INPLACE_ADD);
            store(e, p.module, "n");
            if (raise_in_try) {
                om_emit_bc_unwind_jump(e, 2 | OM_EMIT_BREAK_FROM_FOR, 1);
            }
            om_emit_bc_end_finally(e);
            om_emit_bc_jump(e, 1);
            om_emit_bc_label_assign(e, 2);
            om_emit_bc_for_iter_end(e);
            load(e, p.module, "n");
            load_int(e, 7);
            om_emit_bc_build(e, 2, OM_EMIT_BUILD_TUPLE);
            ret(e);
        });
        EXPECT_EQ(r, "(1, 7)") << raise_in_try;
    }
}

// with cm: <body>, for a normal end, an exception (swallowed or not) and a
// return from inside.
TEST_F(Handlers, WithCallsExit) {
    struct {
        int body;   // 0 falls off, 1 raises ValueError, 2 returns 3
        bool swallow;
        const char *log, *result;
    } cases[] = {
        {0, false, "enter;exit(None,None,None);", "9"},
        {1, false, "enter;exit(ValueError,ValueError(),None);", "ValueError: "},
        {1, true, "enter;exit(ValueError,ValueError(),None);", "9"},
        {2, false, "enter;exit(None,None,None);", "3"},
    };
    for (auto &c : cases) {
        cm_log.clear();
        test_cm_t *cm = om_obj_malloc(test_cm_t, &test_type_cm);
        cm->swallow = c.swallow;
        om_obj_t cm_obj = objtest::pin(om_obj_from_ptr(cm));
        std::string r = run_module([&](emit_t *e, program_t &) {
            om_emit_bc_load_const_obj(e, cm_obj);
            om_emit_bc_setup_block(e, 0, OM_EMIT_SETUP_BLOCK_WITH);
            om_emit_bc_pop_top(e);
            if (c.body == 1) {
                raise_new(e, "ValueError");
            } else if (c.body == 2) {
                load_int(e, 3);
                ret(e);
            }
            om_emit_bc_with_cleanup(e, 0);
            om_emit_bc_end_finally(e);
            load_int(e, 9);
            ret(e);
        });
        EXPECT_EQ(r, c.result) << c.body << c.swallow;
        EXPECT_EQ(cm_log, c.log) << c.body << c.swallow;
    }
}

// def f():        line 2
//     x = None    line 3
//     raise ValueError   line 4
// try: f()        line 6   except ValueError: raise   line 8
TEST_F(Handlers, TracebackLinesAndBareReraise) {
    program_t p;
    p.module_names({"f"});
    scope_t *f = p.function(p.module, "f", {}, {"x"});
    p.body(p.module, [&](emit_t *e) {
        line(e, 2);
        om_emit_bc_make_function(e, f, 0, 0);
        store(e, p.module, "f");
        line(e, 6);
        try_except(e, "ValueError", [&] {
            load(e, p.module, "f");
            om_emit_bc_call_function(e, 0, 0, 0);
            om_emit_bc_pop_top(e);
        }, [&] {
            line(e, 8);
            om_emit_bc_raise_varargs(e, 0);
        });
        none(e);
        ret(e);
    });
    p.body(f, [&](emit_t *e) {
        line(e, 3);
        none(e);
        store(e, f, "x");
        line(e, 4);
        raise_new(e, "ValueError");
    });
    om_obj_t exc = raised([&] { p.run(); });
    ASSERT_NE(exc, OM_OBJ_NULL);
    size_t n;
    size_t *tb;
    om_obj_exception_get_traceback(exc, &n, &tb);
    ASSERT_EQ(n, 6u);   // f's frame, then the module's; the re-raise adds none
    EXPECT_EQ(tb[0], Q("t.py"));
    EXPECT_EQ(tb[1], 4u);
    EXPECT_EQ(tb[2], Q("f"));
    EXPECT_EQ(tb[4], 6u);
    EXPECT_EQ(tb[5], OM_QSTR__lt_module_gt_);
    // A bare raise with nothing handled.
    EXPECT_EQ(run_module([](emit_t *e, program_t &) { om_emit_bc_raise_varargs(e, 0); }),
              "RuntimeError: no active exception to reraise");
}

// Traceback storage stops at its 16-bit capacity instead of wrapping.
TEST_F(Handlers, TracebackGrowthStopsAtCapacity) {
    // A heap with room for the whole capacity.
    static std::vector<uint8_t> big(2 * 1024 * 1024);
    gc_deinit();
    gc_init(big.data(), big.data() + big.size());
    om_init();
    om_obj_t exc = om_obj_new_exception(&om_type_ValueError);
    for (size_t i = 0; i < 30000; i++) {
        om_obj_exception_add_traceback(exc, Q("t.py"), i + 1, Q("f"));
    }
    size_t n;
    size_t *tb;
    om_obj_exception_get_traceback(exc, &n, &tb);
    EXPECT_EQ(n, 65535u);   // 21845 entries of three words
    EXPECT_EQ(tb[n - 2], 21845u);
    EXPECT_EQ(tb[1], 1u);
}

}   // namespace
