// Buffer bounds of bus transfers and device writes.
#include "shared/runtime/buffer_helper.h"

void normalize_buffer_bounds(int32_t *start, int32_t end, size_t *length) {
    int32_t n = (int32_t)*length;
    if (end < 0) {
        end += n;
    } else if (end > n) {
        end = n;
    }
    if (*start < 0) {
        *start += n;
    }
    // Below -length before the adjustment: begin at the buffer's start.
    if (*start < 0) {
        *start = 0;
    }
    if (end < *start) {
        *length = 0;
    } else {
        *length = (size_t)(end - *start);
    }
}
