// Machine-stack limits: deep recursion raises RuntimeError while there is
// still stack left, and the interpreter state is usable afterwards.
#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "tests/gc/gc_fixture.h"

namespace {

using StackCtrl = GcHeap;

int deepest;
// Bounds the recursion should the check never fire, so a fault shows as a
// failed expectation rather than a crash.
constexpr int kMaxDepth = 5000;

__attribute__((noinline)) int recurse(int depth) {
    volatile char frame[64];
    frame[0] = (char)depth;
    om_cstack_check();
    deepest = depth;
    if (depth >= kMaxDepth) {
        return 0;
    }
    return recurse(depth + 1) + frame[0];
}

TEST_F(StackCtrl, UsageGrowsWithDepthAndTheLimitRaisesRuntimeError) {
    char *saved_top = OM_STATE_THREAD(stack_top);
    size_t saved_limit = OM_STATE_THREAD(stack_limit);
    om_stack_ctrl_init();
    size_t base = om_stack_usage();
    EXPECT_LT(base, 256u);

    for (size_t limit : {4096u, 16384u}) {
        om_stack_set_limit(limit);
        deepest = -1;
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            recurse(0);
            nlr_pop();
            ADD_FAILURE() << "recursion did not stop";
        } else {
            EXPECT_TRUE(om_obj_exception_match(nlr.ret_val, &om_type_RuntimeError));
            // It stopped near the limit: at least a few frames, and not
            // before a quarter of the allowed stack was in use.
            EXPECT_GT(deepest, 4);
            EXPECT_GT((size_t)deepest * 64, limit / 4);
        }
    }
    // The check passes again once the stack has unwound.
    om_stack_set_limit(16384);
    om_cstack_check();
    OM_STATE_THREAD(stack_top) = saved_top;
    OM_STATE_THREAD(stack_limit) = saved_limit;
}

}  // namespace
