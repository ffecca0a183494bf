// The non-volatile byte array over the "nvm" flash partition.
#pragma once

#include "py/obj.h"

struct nvm_bytearray_obj_t {
    om_obj_base_t base;
};
