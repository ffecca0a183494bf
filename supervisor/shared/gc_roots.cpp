// The collector's root walk for this system (gc_collect), and the largest
// block a new heap area can take from the port heap.
//
// Roots, in order: the interpreter-state range and the Python stack (in
// gc_collect_start), the registers and the main thread's machine stack, the
// four words at the VFS mount-table pointer, the port's roots, the queued
// background callbacks' data, the Wi-Fi radio's active scan, then the
// display objects (displayio_gc_collect joins the list when displays are
// built).
#include <csetjmp>

#include "py/gc.h"
#include "py/omstate.h"
#include "supervisor/port.h"
#include "shared-module/wifi/__init__.h"
#include "supervisor/shared/background_callback.h"

// Reads the machine stack word by word, redzones included, so it must not be
// instrumented; noinline keeps it out of instrumented callers.
__attribute__((noinline, no_sanitize("address"))) static void gc_scan_machine_stack(void **from) {
    void **top = reinterpret_cast<void **>(OM_STATE_THREAD(stack_top));
    for (void **p = from; p < top; ++p) {
        gc_collect_ptr(*p);
    }
}

// Spills every callee-saved register into this frame (__builtin_unwind_init
// saves them all in the prologue; setjmp stores them once more into a local
// block), then scans from that block up to the stack top. Caller-saved
// registers are already on the stack by the calling convention.
__attribute__((noinline)) static void gc_collect_regs_and_stack(void) {
    jmp_buf regs;
    __builtin_unwind_init();
    if (setjmp(regs) == 0) {
        gc_scan_machine_stack(reinterpret_cast<void **>(&regs));
    }
}

void gc_collect(void) {
    gc_collect_start();
    gc_collect_regs_and_stack();
    gc_collect_root(reinterpret_cast<void **>(&OM_STATE_VM(vfs_mount_table)), 4);
    port_gc_collect();
    background_callback_gc_collect();
    common_hal_wifi_gc_collect();
    gc_collect_end();
}

size_t gc_get_max_new_split(void) {
    return port_heap_get_largest_free_size();
}
