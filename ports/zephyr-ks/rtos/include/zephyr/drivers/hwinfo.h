// The processor's unique hardware ID. On the simulated board it is fixed and
// can be set on the command line (--device-id HEX), so output that shows it
// stays stable between runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Copies up to `length` bytes of the ID; returns the count or a negative errno.
ssize_t hwinfo_get_device_id(uint8_t *buffer, size_t length);
