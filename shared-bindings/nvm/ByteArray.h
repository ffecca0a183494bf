// nvm.ByteArray: bytes that survive resets and power loss. The one
// instance is microcontroller.nvm.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common-hal/nvm/ByteArray.h"

extern const om_obj_type_t nvm_bytearray_type;
extern const om_obj_module_t nvm_module;
// microcontroller.nvm
extern const nvm_bytearray_obj_t common_hal_mcu_nvm_obj;

// Bytes of the array; 0 when its partition cannot be opened.
uint32_t common_hal_nvm_bytearray_get_length(const nvm_bytearray_obj_t *self);
// Copies len bytes at index (inside the array) to values; false on a read failure.
bool common_hal_nvm_bytearray_get_bytes(const nvm_bytearray_obj_t *self, uint32_t index, uint32_t len,
                                        uint8_t *values);
// Writes len bytes at index (inside the array); false when a read, erase or
// write failed (pages before the failing one stay written).
bool common_hal_nvm_bytearray_set_bytes(const nvm_bytearray_obj_t *self, uint32_t index, const uint8_t *values,
                                        uint32_t len);
