// Non-local return: how Python exceptions travel.
//
// A handler pushes an nlr_buf_t that lives in its own stack frame; code deeper
// down raises by jumping back to the newest buffer, and the handler sees the
// exception object in buf.ret_val:
//
//     nlr_buf_t nlr;
//     if (nlr_push(&nlr) == 0) {
//         ... code that may raise ...
//         nlr_pop();
//     } else {
//         om_obj_t exc = nlr.ret_val;
//     }
//
// The registers are saved by the C library's setjmp (on the board: lr, r4-r11
// and sp, ten words), so nlr_push is a macro: setjmp must run in the frame
// that later resumes.
//
// Rules for code between nlr_push and the matching nlr_pop (and for every
// function that can raise):
//  - A jump skips C++ destructors. No object with a non-trivial destructor
//    may be live across a call that can raise; use plain records, and undo
//    state with a jump callback (below) instead of an RAII guard.
//  - Locals of the pushing function that are changed after the push and read
//    in the `else` branch must be volatile (setjmp rules); the buffer itself
//    is always safe to read.
//  - Buffers are popped strictly newest first; a function must not return
//    while its buffer is still linked.
//
// Jump callbacks undo state when an exception passes through a function that
// has no handler of its own. A jump runs, newest first, every callback node
// that was registered after the target buffer was pushed (nodes and buffers
// live on the machine stack, so "after" means "at a lower address"), removing
// each before it runs. The jump also restores the Python stack top saved at
// the push, freeing everything allocated there since.
#pragma once

#include <csetjmp>

#include "py/obj.h"

struct nlr_buf_t {
    nlr_buf_t *prev;     // the next older buffer
    om_obj_t ret_val;    // the raised object, set by the jump
    jmp_buf regs;        // saved machine registers
    uint8_t *pystack;    // Python-stack top at the push
};

struct nlr_jump_callback_node_t;
typedef void (*nlr_jump_callback_fun_t)(nlr_jump_callback_node_t *node);

// Lives in the registering function's frame; embed it as the first field of
// a record when the callback needs more context.
struct nlr_jump_callback_node_t {
    nlr_jump_callback_node_t *prev;
    nlr_jump_callback_fun_t fun;
};

// Links buf as the newest buffer and records the Python-stack top.
void nlr_push_tail(nlr_buf_t *buf);

// 0 after linking buf; 1 when a jump arrives at it (buf is then unlinked and
// buf->ret_val holds the raised object).
#define nlr_push(buf) (nlr_push_tail(buf), setjmp((buf)->regs))

// Unlinks the newest buffer: the normal way out of a protected region.
void nlr_pop(void);

// Raises val to the newest buffer; with no buffer at all hands val to
// nlr_jump_fail. Never returns.
[[noreturn]] void nlr_jump(om_obj_t val);
[[noreturn]] static inline void nlr_raise(om_obj_t val) { nlr_jump(val); }

// Registers fun as the newest jump callback.
void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun);
// Removes the newest jump callback, running it when run is true (the success
// path performing the same cleanup).
void nlr_pop_jump_callback(bool run);

// Supplied by the supervisor: an exception escaped every handler. Never returns.
[[noreturn]] void nlr_jump_fail(om_obj_t val);
