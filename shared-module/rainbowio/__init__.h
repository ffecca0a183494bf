// The colour wheel.
#pragma once

#include <cstdint>

#include "py/obj.h"

// 0xRRGGBB for a position on the wheel.
int32_t colorwheel(om_float_t pos);
