// Non-local return over the C library's setjmp/longjmp. See py/nlr.h.
#include "py/nlr.h"

#include "py/omstate.h"

void nlr_push_tail(nlr_buf_t *buf) {
    buf->prev = OM_STATE_THREAD(nlr_top);
    buf->ret_val = OM_OBJ_NULL;
    buf->pystack = OM_STATE_THREAD(pystack_cur);
    OM_STATE_THREAD(nlr_top) = buf;
}

void nlr_pop(void) {
    OM_STATE_THREAD(nlr_top) = OM_STATE_THREAD(nlr_top)->prev;
}

void nlr_jump(om_obj_t val) {
    nlr_buf_t *top = OM_STATE_THREAD(nlr_top);
    if (top == nullptr) {
        nlr_jump_fail(val);
    }
    top->ret_val = val;
    // Callbacks registered after the push live deeper in the stack, below the
    // buffer; run them newest first, each unlinked before it runs.
    for (;;) {
        nlr_jump_callback_node_t *node = OM_STATE_THREAD(nlr_jump_callback_top);
        if (node == nullptr || reinterpret_cast<uintptr_t>(node) >= reinterpret_cast<uintptr_t>(top)) {
            break;
        }
        OM_STATE_THREAD(nlr_jump_callback_top) = node->prev;
        node->fun(node);
    }
    OM_STATE_THREAD(pystack_cur) = top->pystack;
    OM_STATE_THREAD(nlr_top) = top->prev;
    longjmp(top->regs, 1);
}

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun) {
    node->prev = OM_STATE_THREAD(nlr_jump_callback_top);
    node->fun = fun;
    OM_STATE_THREAD(nlr_jump_callback_top) = node;
}

void nlr_pop_jump_callback(bool run) {
    nlr_jump_callback_node_t *node = OM_STATE_THREAD(nlr_jump_callback_top);
    OM_STATE_THREAD(nlr_jump_callback_top) = node->prev;
    if (run) {
        node->fun(node);
    }
}
