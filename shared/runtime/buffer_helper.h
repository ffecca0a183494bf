// Start/end arguments of the functions that take a buffer.
#pragma once

#include <cstddef>
#include <cstdint>

// Turns Python-style start and end (in elements; end may be past the buffer,
// either may be negative and count from the end) into an in-range start and
// a count of elements. A start at or past the end selects nothing; a start
// still negative after adding length counts from 0, so the range never
// reaches outside the buffer.
void normalize_buffer_bounds(int32_t *start, int32_t end, size_t *length);
