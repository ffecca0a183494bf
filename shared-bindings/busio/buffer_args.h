// The buffer arguments of the bus methods: a buffer object with start and
// end in elements of its typecode, turned into a byte range.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

struct busio_byte_range_t {
    uint8_t *data;
    size_t len;
};

// The selected bytes of obj (flags OM_BUFFER_READ or OM_BUFFER_WRITE;
// TypeError when obj has no such buffer).
busio_byte_range_t busio_buffer_range(om_obj_t obj, om_int_t start, om_int_t end, om_uint_t flags);
