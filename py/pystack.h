// The Python stack: a bump-allocated block for frames and short-lived
// argument arrays. Blocks are freed in reverse order; a jump (py/nlr.h)
// restores the top saved at the matching push, freeing what the abandoned
// frames allocated.
#pragma once

#include <cstddef>

void om_pystack_init(void *start, void *end);
// n bytes rounded up to 8; raises RuntimeError("pystack exhausted") when the
// block would pass the end.
void *om_pystack_alloc(size_t n_bytes);
// Sets the top back to ptr, freeing ptr and everything allocated after it.
void om_pystack_free(void *ptr);
// Bytes in use.
size_t om_pystack_usage(void);
