// Cryptographically secure random bytes from the hardware random source
// (the host's random source on the simulated board).
#pragma once

#include <cstddef>

// 0 on success, a negative errno on failure.
int sys_csrand_get(void *dst, size_t len);
