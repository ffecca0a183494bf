// Non-local return, jump callbacks, the Python stack and exception records.
#include "py/pystack.h"
#include "py/runtime.h"
#include "tests/gc/gc_fixture.h"

// Drives non-local jumps, jump callbacks, the Python stack, exception objects and the functions of
// the gc module on the fresh interpreter state that the fixture builds for each test. The usual
// pattern is an nlr_push that returns 0 on the direct path, a raise somewhere below it, and an
// else branch that inspects ret_val once the jump has landed. A buffer still linked when the
// direct path ends must be popped there, while a jump unlinks the one it lands on. The tests then
// check the thread state itself, so a raise that leaves a stale handler, callback or stack mark
// behind shows up.
extern "C++" const om_obj_module_t om_module_gc;
// Declared here so that the test can call the module's functions directly. Parameters and return
// types have to be kept in step with the definitions by hand, since linking does not generally
// catch a different return type.
om_obj_t gc_module_collect(void);
om_obj_t gc_module_disable(void);
om_obj_t gc_module_enable(void);
om_obj_t gc_module_isenabled(void);
om_obj_t gc_module_mem_free(void);
om_obj_t gc_module_mem_alloc(void);

namespace {

using Nlr = GcHeap;

TEST_F(Nlr, NestedPushPopAndJumpToTheNewest) {
    nlr_buf_t outer, inner;
    // Changed after the outer push and read after the jump back to it, so it must be volatile; a
    // plain local could show its old value there.
    volatile int path = 0;
    if (nlr_push(&outer) == 0) {
        if (nlr_push(&inner) == 0) {
            EXPECT_EQ(OM_STATE_THREAD(nlr_top), &inner);
            EXPECT_EQ(inner.prev, &outer);
            nlr_pop();
            EXPECT_EQ(OM_STATE_THREAD(nlr_top), &outer);
        }
        // The pop above unlinked the buffer, so the same storage can be pushed again.
        if (nlr_push(&inner) == 0) {
            nlr_jump(om_obj_new_small_int(7));
        } else {
            path = 1;
            EXPECT_EQ(inner.ret_val, om_obj_new_small_int(7));
            EXPECT_EQ(OM_STATE_THREAD(nlr_top), &outer);
        }
        // The jump with 7 already took inner off the chain, so this one lands in the outer branch
        // with 8.
        nlr_jump(om_obj_new_small_int(8));
    } else {
        EXPECT_EQ(path, 1);
        EXPECT_EQ(outer.ret_val, om_obj_new_small_int(8));
        path = 2;
    }
    EXPECT_EQ(path, 2);
    EXPECT_EQ(OM_STATE_THREAD(nlr_top), nullptr);
}

// Jump callbacks record their order into this log.
struct LoggedCallback {
    nlr_jump_callback_node_t node;   // first, so the node is the record
    int id;
};
// Log and count are shared by all callbacks and have no bounds check. A test resets the count
// first and may log at most eight calls; the one below logs four.
int callback_log[8];
int callback_count;
void log_callback(nlr_jump_callback_node_t *node) {
    callback_log[callback_count++] = reinterpret_cast<LoggedCallback *>(node)->id;
}

// Called with 1, it recurses to depth 3 and raises there, leaving three callbacks registered, one
// in each frame. Each node is a local, so it must be run or popped before its frame goes away.
__attribute__((noinline)) void raise_through_callbacks(int depth) {
    LoggedCallback cb;
    cb.id = depth;
    nlr_push_jump_callback(&cb.node, log_callback);
    if (depth < 3) {
        raise_through_callbacks(depth + 1);
    } else if (depth == 3) {
        om_raise_type(&om_type_ValueError);
    }
    // Reached only when nothing below raised; the nodes come off in reverse order of registration,
    // so this pops the frame's own.
    nlr_pop_jump_callback(true);
}

// The handler lives in a deeper frame than the older callback's node.
__attribute__((noinline)) void handle_raise_through_callbacks() {
    // The buffer sits in this function's own frame, and noinline keeps that so under optimisation.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        raise_through_callbacks(1);
        nlr_pop();
        ADD_FAILURE() << "no jump";
    } else {
        EXPECT_TRUE(om_obj_exception_match(nlr.ret_val, &om_type_ValueError));
    }
}

TEST_F(Nlr, JumpCallbacksRunNewestFirstOnlyAboveTheBuffer) {
    callback_count = 0;
    LoggedCallback older;   // registered before the push: must not run
    older.id = 99;
    nlr_push_jump_callback(&older.node, log_callback);
    handle_raise_through_callbacks();
    ASSERT_EQ(callback_count, 3);
    EXPECT_EQ(callback_log[0], 3);
    EXPECT_EQ(callback_log[1], 2);
    EXPECT_EQ(callback_log[2], 1);
    // The jump took off just the three callbacks newer than the buffer, leaving the older one on
    // top and still pending.
    EXPECT_EQ(OM_STATE_THREAD(nlr_jump_callback_top), &older.node);
    // The success path runs the callback on request.
    nlr_pop_jump_callback(true);
    EXPECT_EQ(callback_count, 4);
    EXPECT_EQ(callback_log[3], 99);
    EXPECT_EQ(OM_STATE_THREAD(nlr_jump_callback_top), nullptr);
    LoggedCallback quiet;
    quiet.id = 5;
    nlr_push_jump_callback(&quiet.node, log_callback);
    // With false the node is unlinked but its callback is not called, so the count stays at 4.
    nlr_pop_jump_callback(false);
    EXPECT_EQ(callback_count, 4);
}

// Sizes are rounded up to multiples of 8: 10 takes 16, 24 takes 24 and 1 takes 8, which makes 48
// of the 128 bytes. The request for 81 becomes 88, and 48 + 88 = 136 does not fit, so it raises.
TEST_F(Nlr, JumpRestoresThePythonStackAndExhaustionRaises) {
    alignas(8) static uint8_t pystack[128];
    om_pystack_init(pystack, pystack + sizeof(pystack));
    uint8_t *a = static_cast<uint8_t *>(om_pystack_alloc(10));
    EXPECT_EQ(a, pystack);
    EXPECT_EQ(om_pystack_usage(), 16u);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        EXPECT_EQ(om_pystack_alloc(24), pystack + 16);
        EXPECT_EQ(om_pystack_alloc(1), pystack + 40);
        EXPECT_EQ(om_pystack_usage(), 48u);
        om_pystack_alloc(81);   // 88 bytes: 8 too many
        nlr_pop();
        ADD_FAILURE() << "no exhaustion";
    } else {
        EXPECT_TRUE(om_obj_exception_match(nlr.ret_val, &om_type_RuntimeError));
        om_obj_exception_t *exc = om_obj_exception_get_native(nlr.ret_val);
        ASSERT_NE(exc, nullptr);
        ASSERT_EQ(exc->args->len, 1u);
        ASSERT_TRUE(om_obj_is_qstr(exc->args->items[0]));
        EXPECT_STREQ(qstr_str(om_obj_qstr_value(exc->args->items[0])), "pystack exhausted");
    }
    EXPECT_EQ(om_pystack_usage(), 16u);   // restored to the push
    // Exactly fills the buffer, 16 + 112 = 128, which shows that the bytes taken after the push
    // were given back and that the last byte is usable.
    EXPECT_EQ(om_pystack_alloc(112), pystack + 16);
    // Freeing the first block also releases everything allocated after it. The pointer was set
    // before the push and not changed since, so it is still valid here without volatile.
    om_pystack_free(a);
    EXPECT_EQ(om_pystack_usage(), 0u);
    OM_STATE_THREAD(pystack_start) = nullptr;
}

// ---- Exception records ----------------------------------------------------------

TEST_F(Nlr, ExceptionClassesFollowTheirBases) {
    struct Case {
        const om_obj_type_t *type;
        const om_obj_type_t *base;
    };
    // Each row names the direct base, since the parent slot is compared by address; a more distant
    // ancestor would fail.
    const Case table[] = {
        {&om_type_SystemExit, &om_type_BaseException}, {&om_type_KeyboardInterrupt, &om_type_BaseException},
        {&om_type_GeneratorExit, &om_type_BaseException}, {&om_type_ReloadException, &om_type_BaseException},
        {&om_type_Exception, &om_type_BaseException}, {&om_type_ArithmeticError, &om_type_Exception},
        {&om_type_AssertionError, &om_type_Exception}, {&om_type_AttributeError, &om_type_Exception},
        {&om_type_EOFError, &om_type_Exception}, {&om_type_ImportError, &om_type_Exception},
        {&om_type_LookupError, &om_type_Exception}, {&om_type_MemoryError, &om_type_Exception},
        {&om_type_NameError, &om_type_Exception}, {&om_type_OSError, &om_type_Exception},
        {&om_type_RuntimeError, &om_type_Exception}, {&om_type_StopAsyncIteration, &om_type_Exception},
        {&om_type_StopIteration, &om_type_Exception}, {&om_type_SyntaxError, &om_type_Exception},
        {&om_type_TypeError, &om_type_Exception}, {&om_type_ValueError, &om_type_Exception},
        {&om_type_Warning, &om_type_Exception}, {&om_type_OverflowError, &om_type_ArithmeticError},
        {&om_type_ZeroDivisionError, &om_type_ArithmeticError}, {&om_type_IndexError, &om_type_LookupError},
        {&om_type_KeyError, &om_type_LookupError}, {&om_type_ConnectionError, &om_type_OSError},
        {&om_type_TimeoutError, &om_type_OSError}, {&om_type_BrokenPipeError, &om_type_ConnectionError},
        {&om_type_NotImplementedError, &om_type_RuntimeError}, {&om_type_IndentationError, &om_type_SyntaxError},
        {&om_type_UnicodeError, &om_type_ValueError}, {&om_type_FutureWarning, &om_type_Warning},
    };
    EXPECT_TRUE(om_obj_is_exception_type(om_obj_from_ptr(&om_type_BaseException)));
    // The root of the tree has no parent, which is why it has no row in the table.
    EXPECT_FALSE(OM_OBJ_TYPE_HAS_SLOT(&om_type_BaseException, parent));
    for (const Case &c : table) {
        SCOPED_TRACE(qstr_str(c.type->name));
        ASSERT_TRUE(OM_OBJ_TYPE_HAS_SLOT(c.type, parent));
        EXPECT_EQ(OM_OBJ_TYPE_GET_SLOT(c.type, parent), c.base);
        EXPECT_TRUE(om_obj_is_exception_type(om_obj_from_ptr(c.type)));
        EXPECT_TRUE(om_obj_exception_match(om_obj_from_ptr(c.type), c.base));
        EXPECT_TRUE(om_obj_exception_match(om_obj_from_ptr(c.type), &om_type_BaseException));
        // Matching goes only upwards: a handler for KeyError must not catch a LookupError.
        EXPECT_FALSE(om_obj_exception_match(om_obj_from_ptr(c.base), c.type));
        om_obj_t exc = om_obj_new_exception(c.type);
        EXPECT_TRUE(om_obj_is_exception_instance(exc));
        EXPECT_TRUE(om_obj_exception_match(exc, c.type));
        EXPECT_TRUE(om_obj_exception_match(exc, c.base));
    }
    // ReloadException hangs directly below BaseException, so a handler for Exception lets it
    // through.
    EXPECT_FALSE(om_obj_exception_match(om_obj_new_exception(&om_type_ReloadException), &om_type_Exception));
    EXPECT_FALSE(om_obj_exception_match(om_obj_new_exception(&om_type_KeyError), &om_type_ValueError));
    EXPECT_FALSE(om_obj_is_exception_type(om_obj_from_ptr(&om_type_int)));
    EXPECT_FALSE(om_obj_is_exception_instance(om_obj_new_small_int(3)));
    // The class itself is not an instance, although it does count as an exception type.
    EXPECT_FALSE(om_obj_is_exception_instance(om_obj_from_ptr(&om_type_ValueError)));
}

TEST_F(Nlr, ExceptionsNeedNoMemory) {
    om_obj_t fresh = om_obj_new_exception(&om_type_ValueError);
    EXPECT_TRUE(gc_ptr_on_heap(om_obj_to_ptr<void>(fresh)));
    om_obj_exception_t *e = om_obj_exception_get_native(fresh);
    EXPECT_EQ(e->args->len, 0u);
    // A new exception points to a shared constant traceback, so none has to be allocated for it.
    EXPECT_EQ(e->traceback, &om_const_empty_traceback_obj);
    EXPECT_EQ(e->cause, OM_OBJ_NULL);
    EXPECT_EQ(e->context, OM_OBJ_NULL);

    // While the heap is locked every allocation fails, which stands in for memory running out.
    gc_lock();
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        m_malloc(100);
        nlr_pop();
        ADD_FAILURE() << "no MemoryError";
    } else {
        // The MemoryError is the object embedded in the VM state, so raising it needs no heap.
        EXPECT_EQ(nlr.ret_val, om_obj_from_ptr(&OM_STATE_VM(om_emergency_exception_obj)));
        EXPECT_TRUE(om_obj_exception_match(nlr.ret_val, &om_type_MemoryError));
    }
    om_obj_t arg = om_obj_new_small_int(5);
    // The tuple for the argument cannot be allocated either, so the 5 is dropped and the exception
    // still comes back usable.
    om_obj_t no_tuple = om_obj_new_exception_args(&om_type_OSError, 1, &arg);
    EXPECT_EQ(om_obj_exception_get_native(no_tuple)->args->len, 0u);   // empty tuple fallback
    gc_unlock();
}

TEST_F(Nlr, OSErrorCarriesItsErrno) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        om_raise_OSError(19);
        nlr_pop();
    } else {
        EXPECT_TRUE(om_obj_exception_match(nlr.ret_val, &om_type_OSError));
        om_obj_exception_t *e = om_obj_exception_get_native(nlr.ret_val);
        ASSERT_EQ(e->args->len, 1u);
        EXPECT_EQ(e->args->items[0], om_obj_new_small_int(19));
    }
    struct Case {
        void (*raise)(om_rom_error_text_t);
        const om_obj_type_t *type;
    };
    const Case cases[] = {
        {om_raise_ValueError, &om_type_ValueError},         {om_raise_TypeError, &om_type_TypeError},
        {om_raise_IndexError, &om_type_IndexError},         {om_raise_RuntimeError, &om_type_RuntimeError},
        {om_raise_OverflowError, &om_type_OverflowError},   {om_raise_NotImplementedError, &om_type_NotImplementedError},
    };
    // The case index survives the jump back into this frame only if it is
    // volatile.
    volatile size_t i = 0;
    while (i < sizeof(cases) / sizeof(cases[0])) {
        if (nlr_push(&nlr) == 0) {
            cases[i].raise(OM_ERROR_TEXT("x"));
            nlr_pop();
            ADD_FAILURE() << "returned";
        } else {
            // Compares the exact type, because a match would also accept a subclass, such as
            // NotImplementedError where RuntimeError is due.
            EXPECT_EQ(om_obj_get_type(nlr.ret_val), cases[i].type);
            om_obj_exception_t *e = om_obj_exception_get_native(nlr.ret_val);
            ASSERT_EQ(e->args->len, 1u);
            EXPECT_TRUE(om_obj_is_str(e->args->items[0]));
        }
        i = i + 1;
    }
}

TEST_F(Nlr, GcModuleFunctions) {
    EXPECT_EQ(gc_module_isenabled(), om_const_true);
    EXPECT_EQ(gc_module_disable(), om_const_none);
    EXPECT_EQ(gc_module_isenabled(), om_const_false);
    EXPECT_EQ(OM_STATE_MEM(gc_auto_collect_enabled), 0);
    gc_module_enable();
    EXPECT_EQ(gc_module_isenabled(), om_const_true);

    const om_int_t alloc0 = om_obj_small_int_value(gc_module_mem_alloc());
    const om_int_t free0 = om_obj_small_int_value(gc_module_mem_free());
    // 100 bytes occupy 112, seven units of 16, so used grows and free shrinks by 112. The root
    // slot keeps the block reachable.
    set_root(0, m_malloc(100));
    EXPECT_EQ(om_obj_small_int_value(gc_module_mem_alloc()), alloc0 + 112);
    EXPECT_EQ(om_obj_small_int_value(gc_module_mem_free()), free0 - 112);
    gc_info_t info;
    gc_info(&info);
    // The free figure is the heap's own free bytes plus the largest block the port heap could
    // still supply. It equals the full total only because free0 was read before anything was
    // allocated.
    EXPECT_EQ((size_t)free0, info.total + port_heap_get_largest_free_size());
    root_slot(0) = OM_OBJ_NULL;
    // The root is cleared first, then stale copies of the pointer on the stack; either one left
    // behind could keep the block alive through the collection.
    scrub_stack();
    EXPECT_EQ(gc_module_collect(), om_const_none);
    EXPECT_EQ(om_obj_small_int_value(gc_module_mem_alloc()), alloc0);

    const om_obj_dict_t *globals = om_module_gc.globals;
    // Guards the read of entry 0 below, which relies on __name__ being the first entry of the
    // table.
    ASSERT_GE(globals->map.used, 1u);
    EXPECT_EQ(globals->map.table[0].key, om_obj_new_qstr(OM_QSTR___name__));
    EXPECT_STREQ(qstr_str(om_obj_qstr_value(globals->map.table[0].value)), "gc");
}

}  // namespace
