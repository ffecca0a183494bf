// The struct module: packed binary records described by a format string.
//
// Format: an optional first character for byte order and alignment ("@" or
// none: native, little-endian with each value aligned to its size from the
// start of the record; "<" little-endian; ">" and "!" big-endian, both
// unaligned; "=" accepts no item at all), then items: an optional decimal
// count and one code of x b B h H e i I l L f q Q d s. No white space. A
// count repeats a code ("3h" is three values); for "s" it is the length of
// one bytes value. Bad codes raise ValueError before any byte is touched;
// buffers too small (or sizes that differ in unpack) raise RuntimeError.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

extern const om_obj_module_t struct_module;

// The packed size of the format (text of len bytes).
size_t common_hal_struct_calcsize(const char *fmt, size_t len);
// Packs n_values values into [p, end) by the format. RuntimeError when the
// area is too small (nothing written); ValueError naming `values` when the
// count is wrong, after the values that fit were written.
void common_hal_struct_pack_into(const char *fmt, size_t len, uint8_t *p, const uint8_t *end, size_t n_values,
                                 const om_obj_t *values);
// The tuple of the values packed in [p, end). exact: the area must be the
// format's size (unpack); otherwise at least that size (unpack_from).
om_obj_t common_hal_struct_unpack(const char *fmt, size_t len, uint8_t *p, const uint8_t *end, bool exact);
