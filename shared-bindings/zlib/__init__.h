// The zlib module: decompression of a whole buffer in memory (zlib, raw
// DEFLATE or gzip data, chosen by wbits as in Python's zlib).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

extern const om_obj_module_t zlib_module;

// The decompressed bytes of data (len bytes) as a bytearray. wbits: 16 or
// more gzip, negative raw DEFLATE, otherwise zlib. Failures raise
// ValueError(-3) for bad or truncated data, ValueError(-4) for a checksum
// mismatch, MemoryError when the output cannot grow.
om_obj_t common_hal_zlib_decompress(const uint8_t *data, size_t len, om_int_t wbits);
