// The binary value codec: one value of a one-character typecode read from or
// written to memory, for the buffer types (py/objarray) and the struct module.
//
// Typecodes: b B h H i I l L q Q (integers of 1, 2, 4 and 8 bytes, upper case
// unsigned), f d e (single, double and half precision floats), x (one pad
// byte, struct only) and OM_BYTEARRAY_TYPECODE (unsigned bytes of a
// bytearray). Order ("struct_type"): '@' native (little-endian with natural
// alignment relative to a base), '<' little-endian, '>' big-endian, both
// unaligned.
//
// Integer stores check the range of the code: unsigned codes take
// 0 <= v < 2^(8 size), signed codes -2^(8 size - 1) <= v < 2^(8 size - 1);
// anything else raises OverflowError naming the byte count. A float where an
// integer code is stored raises TypeError. Float reads give the
// interpreter's single-precision float ("d" is rounded to it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// The internal code of bytearray's items (unsigned bytes).
#define OM_BYTEARRAY_TYPECODE (1)

// Bytes of one val_type item under struct_type ('@', '<', '>'; anything else
// raises ValueError); *palign, when not null, receives the alignment (the
// item size under '@', 1 otherwise). 0 for an unknown val_type.
size_t om_binary_get_size(char struct_type, char val_type, size_t *palign);

// Item `index` of an array of typecode items at p, in native order.
om_obj_t om_binary_get_val_array(char typecode, const void *p, size_t index);
// Stores val_in (converted and range-checked) as item `index`.
void om_binary_set_val_array(char typecode, void *p, size_t index, om_obj_t val_in);
// Stores a machine integer, range-checked like om_binary_set_val_array.
void om_binary_set_val_array_from_int(char typecode, void *p, size_t index, om_int_t val);

// Reads one value at *ptr (first aligned relative to p_base under '@') and
// moves *ptr past it.
om_obj_t om_binary_get_val(char struct_type, char val_type, uint8_t *p_base, uint8_t **ptr);
// Writes one value at *ptr (first aligned relative to p_base under '@') and
// moves *ptr past it. Raises before writing anything when the value does not
// convert or fit.
void om_binary_set_val(char struct_type, char val_type, om_obj_t val_in, uint8_t *p_base, uint8_t **ptr);

// size (1..8) bytes at src as an integer, sign-extended when is_signed.
long long om_binary_get_int(size_t size, bool is_signed, bool big_endian, const uint8_t *src);
// The low size (1..8) bytes of val at dest.
void om_binary_set_int(size_t size, bool big_endian, uint8_t *dest, unsigned long long val);

// IEEE 754 half precision from and to single precision (bit patterns).
uint16_t om_binary_float_to_half(om_float_t f);
om_float_t om_binary_half_to_float(uint16_t h);
