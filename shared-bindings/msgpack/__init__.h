// The msgpack module: Python values written to a stream in the MessagePack
// format and read back, one value per call, with no intermediate buffer.
// Application types travel as extension values (ExtType); the `default`
// hook maps an unpackable object to a packable one when writing, and
// `ext_hook` maps an extension value to an object when reading.
#pragma once

#include <cstdint>

#include "py/obj.h"

extern const om_obj_module_t msgpack_module;
extern const om_obj_type_t mod_msgpack_exttype_type;

// An extension value: a signed code and the payload (any object with the
// buffer protocol when it is written).
struct mod_msgpack_extype_obj_t {
    om_obj_base_t base;
    int32_t code;
    om_obj_t data;
};

// A new ExtType, without the constructor's range check (the reader makes
// negative codes too).
om_obj_t common_hal_msgpack_exttype_new(int32_t code, om_obj_t data);
// Writes obj to stream; default_ is None or the hook for unpackable objects.
void common_hal_msgpack_pack(om_obj_t obj, om_obj_t stream, om_obj_t default_);
// Reads one value from stream; ext_hook is None or the hook for extension values.
om_obj_t common_hal_msgpack_unpack(om_obj_t stream, om_obj_t ext_hook, bool use_list);
