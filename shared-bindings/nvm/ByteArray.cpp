// nvm.ByteArray: indexing and slicing over the non-volatile bytes. No
// constructor: the one instance is microcontroller.nvm.
#include "shared-bindings/nvm/ByteArray.h"

#include "py/binary.h"
#include "py/moderrno.h"
#include "py/objarray.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/sequence.h"

// Makes the non-volatile bytes behave like a fixed-length Python bytearray. Length and truth tests
// go through the unary operator slot; loads and stores, by index or by slice, go through the
// subscript slot. Both ask the common_hal functions for the current length, and the subscript code
// settles the bounds before any bytes move. Failed reads surface as OSError and failed writes as
// RuntimeError.
static const nvm_bytearray_obj_t *self_of(om_obj_t self) { return om_obj_to_ptr<const nvm_bytearray_obj_t>(self); }

static om_obj_t nvm_bytearray_unary_op(om_unary_op_t op, om_obj_t self_in) {
    uint32_t len = common_hal_nvm_bytearray_get_length(self_of(self_in));
    switch (op) {
        case OM_UNARY_OP_BOOL:
            return om_obj_new_bool(len != 0);
        case OM_UNARY_OP_LEN:
            return om_obj_new_small_int(len);
        default:
            // A null object tells the runtime that the operator is not supported.
            return OM_OBJ_NULL;
    }
}

[[noreturn]] static void raise_write_failed(void) {
    om_raise_RuntimeError(OM_ERROR_TEXT("Failed to write to nvm"));
}

// One function serves three operations, told apart by value: null is a deletion, the sentinel is a
// load, and anything else is the object to store.
static om_obj_t nvm_bytearray_subscr(om_obj_t self_in, om_obj_t index_in, om_obj_t value) {
    if (value == OM_OBJ_NULL) {
        return OM_OBJ_NULL;   // no deletion
    }
    const nvm_bytearray_obj_t *self = self_of(self_in);
    uint32_t len = common_hal_nvm_bytearray_get_length(self);
    if (om_obj_is_obj(index_in) && om_obj_get_type(index_in) == &om_type_slice) {
        om_bound_slice_t slice;
        // Resolves the slice against the length, so omitted and negative bounds become plain
        // offsets: with a length of 16, nvm[-4:] gives start 12 and stop 16, a slice_len of 4.
        if (!om_seq_get_fast_slice_indexes(len, index_in, &slice)) {
            om_raise_NotImplementedError(OM_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        uint32_t slice_len = (uint32_t)(slice.stop - slice.start);
        if (value == OM_OBJ_SENTINEL) {
            om_obj_t result = om_obj_new_bytearray_of_zeros(slice_len);
            om_buffer_info_t out;
            om_get_buffer(result, &out, OM_BUFFER_WRITE | OM_BUFFER_RAISE_IF_UNSUPPORTED);
            // An empty slice skips the read and returns an empty bytearray.
            if (slice_len != 0 &&
                !common_hal_nvm_bytearray_get_bytes(self, (uint32_t)slice.start, slice_len, (uint8_t *)out.buf)) {
                om_raise_OSError(OM_EIO);
            }
            return result;
        }
        // Only these four types are accepted, so a str or a list is refused even if its contents
        // would fit.
        const om_obj_type_t *t = om_obj_is_obj(value) ? om_obj_get_type(value) : nullptr;
        if (t != &om_type_bytes && t != &om_type_bytearray && t != &om_type_array && t != &om_type_memoryview) {
            om_raise_NotImplementedError(OM_ERROR_TEXT("array/bytes required on right side"));
        }
        om_buffer_info_t in;
        om_get_buffer(value, &in, OM_BUFFER_READ | OM_BUFFER_RAISE_IF_UNSUPPORTED);
        // The element size comes from the typecode: an array of 16-bit items has size 2 and is
        // refused, which also makes in.len below a count of elements.
        if (om_binary_get_size('@', (char)in.typecode, nullptr) != 1) {
            om_raise_ValueError(OM_ERROR_TEXT("Array values should be single bytes."));
        }
        // The array cannot grow or shrink, so unlike a bytearray a slice store must match exactly:
        // three bytes into nvm[0:4] raises.
        if (in.len != slice_len) {
            om_raise_ValueError(OM_ERROR_TEXT("Slice and value different lengths."));
        }
        if (!common_hal_nvm_bytearray_set_bytes(self, (uint32_t)slice.start, (const uint8_t *)in.buf, slice_len)) {
            raise_write_failed();
        }
        return om_const_none;
    }
    // Tested before the index, so a store to a zero-length array reports a write failure; a load
    // goes on to the index check instead.
    if (value != OM_OBJ_SENTINEL && len == 0) {
        raise_write_failed();   // no partition: nothing can be written
    }
    // Turns a negative index into an offset from the end and raises when it is outside the array;
    // the false argument asks for strict indexing, not slice-style clamping.
    size_t index = om_get_index(&nvm_bytearray_type, len, index_in, false);
    if (value == OM_OBJ_SENTINEL) {
        uint8_t byte;
        if (!common_hal_nvm_bytearray_get_bytes(self, (uint32_t)index, 1, &byte)) {
            om_raise_OSError(OM_EIO);
        }
        return om_obj_new_small_int(byte);
    }
    // The range check comes before the narrowing cast, so 256 raises instead of being stored as 0.
    uint8_t byte = (uint8_t)om_arg_validate_int_range(om_obj_get_int(value), 0, 255, OM_QSTR_bytes);
    if (!common_hal_nvm_bytearray_set_bytes(self, (uint32_t)index, &byte, 1)) {
        raise_write_failed();
    }
    return om_const_none;
}

OM_DEFINE_CONST_OBJ_TYPE(nvm_bytearray_type, OM_QSTR_ByteArray, OM_TYPE_FLAG_NONE,
                         OM_SLOT(unary_op, nvm_bytearray_unary_op), OM_SLOT(subscr, nvm_bytearray_subscr));

static const om_rom_map_elem_t nvm_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_nvm)},
    {OM_ROM_QSTR(OM_QSTR_ByteArray), OM_ROM_PTR(&nvm_bytearray_type)},
};
static OM_DEFINE_CONST_DICT(nvm_module_globals, nvm_module_globals_table);

OM_DEFINE_CONST_MODULE(nvm_module, nvm_module_globals);
