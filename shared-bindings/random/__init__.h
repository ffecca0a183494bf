// The random module: a small pseudo-random generator (not for cryptography)
// with one state shared by every caller. The same seed gives the same
// sequence on every build of the firmware, simulated or on the board.
#pragma once

#include <cstdint>

#include "py/obj.h"

extern const om_obj_module_t random_module;

// Restarts the generator from seed (the same seed, the same sequence).
void common_hal_random_seed(uint32_t seed);
// One step of the generator. The first step of a generator never seeded
// fills its state from the hardware random source (or the clock).
uint32_t common_hal_random_next(void);
// start + step * r for a random r in 0 .. count - 1 (count >= 1).
int32_t common_hal_random_range(int32_t start, int32_t step, uint32_t count);
// A float in [0.0, 1.0): 23 random mantissa bits below 1.0.
float common_hal_random_float(void);
