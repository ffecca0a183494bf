// The Python stack: a bump-allocated block for frames and short-lived
// argument arrays. Blocks are freed in reverse order; a jump (py/nlr.h)
// restores the top saved at the matching push, freeing what the abandoned
// frames allocated.
#pragma once

#include <cstddef>
#include <cstdlib>

#include "py/omstate.h"

void om_pystack_init(void *start, void *end);
[[noreturn]] void om_pystack_raise_exhausted(void);

// n bytes rounded up to 8; raises RuntimeError("pystack exhausted") when the
// block would pass the end.
static inline void *om_pystack_alloc(size_t n_bytes) {
    n_bytes = (n_bytes + 7) & ~(size_t)7;
    uint8_t *cur = OM_STATE_THREAD(pystack_cur);
    if (n_bytes > (size_t)(OM_STATE_THREAD(pystack_end) - cur)) {
        om_pystack_raise_exhausted();
    }
    OM_STATE_THREAD(pystack_cur) = cur + n_bytes;
    return cur;
}

// Sets the top back to ptr, freeing ptr and everything allocated after it.
static inline void om_pystack_free(void *ptr) {
    uint8_t *p = static_cast<uint8_t *>(ptr);
    if (p < OM_STATE_THREAD(pystack_start) || p > OM_STATE_THREAD(pystack_cur)) {
        std::abort();   // not a block of the used area
    }
    OM_STATE_THREAD(pystack_cur) = p;
}
// Bytes in use.
size_t om_pystack_usage(void);
