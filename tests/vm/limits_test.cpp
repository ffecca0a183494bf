// Scheduling and limits: a keyboard interrupt from another thread stops an
// endless loop at its jump; unbounded recursion and a small Python stack
// raise RuntimeError and the interpreter keeps working; a call and a for
// loop over a list or range allocate nothing on the heap.
#include <atomic>
#include <chrono>
#include <thread>

#include "vm_test_support.h"

#include "ports/zephyr-ks/supervisor/port_internal.h"
#include "py/gc.h"
#include "py/objexcept.h"
#include "py/omstate.h"
#include "py/stackctrl.h"

using namespace vmtest;

namespace {

class Limits : public VmTest {};

// while True: pass, interrupted by another thread; twice, so the second
// delivery shows that the pre-allocated exception starts afresh.
TEST_F(Limits, KeyboardInterruptStopsEndlessLoop) {
    program_t p;
    p.body(p.module, [&](emit_t *e) {
        line(e, 3);
        om_emit_bc_label_assign(e, 0);
        om_emit_bc_jump(e, 0);
    });
    p.build();
    for (int round = 0; round < 2; round++) {
        k_sem_reset(&om_interrupt_sem);
        std::thread interrupter([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            om_sched_keyboard_interrupt();
        });
        om_obj_t exc = raised([&] { p.run(); });
        interrupter.join();
        EXPECT_EQ(exc, om_obj_from_ptr(&OM_STATE_VM(om_kbd_exception)));
        EXPECT_FALSE(om_sched_exception_pending());
        EXPECT_EQ(k_sem_count_get(&om_interrupt_sem), 1u);
        size_t n;
        size_t *tb;
        om_obj_exception_get_traceback(exc, &n, &tb);
        ASSERT_EQ(n, 3u) << round;
        EXPECT_EQ(tb[1], 3u);
    }
    // Behaviour 2 drops a pending exception; behaviour 0 leaves it.
    om_sched_keyboard_interrupt();
    om_handle_pending(OM_HANDLE_PENDING_CALLBACKS_ONLY);
    EXPECT_TRUE(om_sched_exception_pending());
    om_handle_pending(OM_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
    EXPECT_FALSE(om_sched_exception_pending());
}

// def r(n): return r(n + 1)   and   def one(): return 1
struct recursion_t {
    program_t p;
    om_obj_t r, one;
    recursion_t() {
        p.module_names({"r", "one"});
        scope_t *rs = p.function(p.module, "r", {"n"});
        scope_t *os = p.function(p.module, "one", {});
        p.body(p.module, [&](emit_t *e) {
            om_emit_bc_make_function(e, rs, 0, 0);
            store(e, p.module, "r");
            om_emit_bc_make_function(e, os, 0, 0);
            store(e, p.module, "one");
            none(e);
            ret(e);
        });
        p.body(rs, [&](emit_t *e) {
            global(e, "r");
            load(e, rs, "n");
            load_int(e, 1);
            binop(e, OM_BINARY_OP_ADD);
            om_emit_bc_call_function(e, 1, 0, 0);
            ret(e);
        });
        p.body(os, [&](emit_t *e) {
            load_int(e, 1);
            ret(e);
        });
        p.run();
        r = p.global("r");
        one = p.global("one");
    }
};

TEST_F(Limits, RecursionAndPythonStackExhaustion) {
    struct {
        size_t pystack;
        const char *text;
    } cases[] = {
        {4 * 1024 * 1024, "RuntimeError: maximum recursion depth exceeded"},
        {2048, "RuntimeError: pystack exhausted"},
    };
    for (auto &c : cases) {
        pystack_up(c.pystack);
        recursion_t rec;
        om_obj_t exc = raised([&] { om_call_function_1(rec.r, om_obj_new_small_int(0)); });
        EXPECT_EQ(exc_text(exc), c.text);
        EXPECT_EQ(om_pystack_usage(), 0u);
        EXPECT_EQ(om_globals_get(), rec.p.context->module.globals);
        // Still working afterwards.
        EXPECT_EQ(om_call_function_0(rec.one), om_obj_new_small_int(1));
    }
}

// def g(x): return x
// def f(seq): s = 0; for x in seq: s = s + g(x); return s
TEST_F(Limits, CallAndForLoopAllocateNothing) {
    program_t p;
    p.module_names({"f", "g"});
    scope_t *g = p.function(p.module, "g", {"x"});
    scope_t *f = p.function(p.module, "f", {"seq"}, {"s", "x"});
    p.body(p.module, [&](emit_t *e) {
        om_emit_bc_make_function(e, g, 0, 0);
        store(e, p.module, "g");
        om_emit_bc_make_function(e, f, 0, 0);
        store(e, p.module, "f");
        none(e);
        ret(e);
    });
    p.body(g, [&](emit_t *e) {
        load(e, g, "x");
        ret(e);
    });
    p.body(f, [&](emit_t *e) {
        load_int(e, 0);
        store(e, f, "s");
        load(e, f, "seq");
        om_emit_bc_get_iter(e, true);
        om_emit_bc_label_assign(e, 0);
        om_emit_bc_for_iter(e, 1);
        store(e, f, "x");
        load(e, f, "s");
        global(e, "g");
        load(e, f, "x");
        om_emit_bc_call_function(e, 1, 0, 0);
        binop(e, OM_BINARY_OP_ADD);
        store(e, f, "s");
        om_emit_bc_jump(e, 0);
        om_emit_bc_label_assign(e, 1);
        om_emit_bc_for_iter_end(e);
        load(e, f, "s");
        ret(e);
    });
    p.run();
    om_obj_t fn = p.global("f");
    om_obj_t items[4] = {om_obj_new_small_int(1), om_obj_new_small_int(2), om_obj_new_small_int(3),
                         om_obj_new_small_int(4)};
    om_obj_t list = om_obj_new_list(4, items);
    om_obj_t range = om_call_function_1(om_builtins_lookup(Q("range")), om_obj_new_small_int(5));
    for (om_obj_t seq : {list, range}) {
        // With the heap locked any allocation fails with MemoryError.
        om_obj_t result = OM_OBJ_NULL;
        gc_lock();
        om_obj_t exc = raised([&] { result = om_call_function_1(fn, seq); });
        gc_unlock();
        EXPECT_EQ(exc_text(exc), "(none)");
        EXPECT_EQ(result, om_obj_new_small_int(10));
    }
}

}   // namespace
