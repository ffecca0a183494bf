// The typed-buffer family: array (module array), bytearray and memoryview.
// One layout and one set of slot functions serve all three: a flat block of
// fixed-size items described by a one-character typecode (py/binary.h).
//
// Invariants:
// - array and bytearray own `items` (room for len + free items) unless the
//   borrowed bit is set; borrowed items (om_obj_new_bytearray_by_ref) are
//   never resized or freed: the first growth copies them into an own block.
// - Storage is never shrunk or freed while the object lives, and growth that
//   has to move copies into a new block without freeing the old one. When a
//   memoryview has been made of the array, the views over the old block are
//   pointed at the new one: a view always reads and writes the array's
//   current items.
// - A memoryview's `free` is its start offset in items from `items`, which
//   is the viewed object's memory; its typecode's bit 7 marks it writable.
#pragma once

#include "py/binary.h"
#include "py/obj.h"

struct om_obj_array_t {
    om_obj_base_t base;
    size_t typecode : 8;
    size_t free : 24;
    size_t len;
    void *items;
};
static_assert(sizeof(om_obj_array_t) == 16);

// Bit 7 of the typecode field: a writable memoryview, or an array/bytearray
// over borrowed items.
#define OM_OBJ_ARRAY_TYPECODE_FLAG_RW (0x80)
#define OM_OBJ_ARRAY_TYPECODE_FLAG_BORROWED (0x80)
#define OM_OBJ_ARRAY_TYPECODE_MASK (0x7f)
// The largest memoryview offset (the free field's width).
#define OM_OBJ_ARRAY_FREE_MAX (0xffffff)
// For an array or bytearray, the free field's top bit marks that a
// memoryview has been made of it (its items may be viewed); the spare count
// is the rest of the field.
#define OM_OBJ_ARRAY_FREE_EXPORTED (0x800000)
#define OM_OBJ_ARRAY_SPARE_MAX (0x7fffff)

extern const om_obj_type_t om_type_array;
extern const om_obj_type_t om_type_bytearray;
extern const om_obj_type_t om_type_memoryview;
extern const om_obj_module_t om_module_array;

// A bytearray holding a copy of n bytes at items.
om_obj_t om_obj_new_bytearray(size_t n, const void *items);
om_obj_t om_obj_new_bytearray_of_zeros(size_t n);
// A bytearray over the caller's n bytes at items (not copied, never resized
// or freed by the bytearray; growing it moves it to an own copy). The
// caller keeps the memory valid while the object can reach it, or sets the
// object's len to 0 when the memory goes away.
om_obj_t om_obj_new_bytearray_by_ref(size_t n, void *items);
// A view of nitems items at items; typecode may carry
// OM_OBJ_ARRAY_TYPECODE_FLAG_RW for a writable view.
om_obj_t om_obj_new_memoryview(uint8_t typecode, size_t nitems, void *items);
// A new array of typecode with n zero items (typecode is checked).
om_obj_t om_obj_new_array(char typecode, size_t n);
// Appends one item (converted by the codec); used by the array types' append.
om_obj_t om_obj_array_append(om_obj_t self, om_obj_t arg);
