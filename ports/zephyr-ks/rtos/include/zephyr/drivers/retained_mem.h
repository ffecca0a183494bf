// Retained memory: a few bytes that keep their value across a warm reset
// (on the RP2350 the watchdog's scratch registers; on the simulated board
// they are carried over the re-executed process). A power-on clears them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

struct device;

// Size in bytes (32 on this board).
ssize_t retained_mem_size(const struct device *dev);
// 0, or -EINVAL when the range does not fit.
int retained_mem_read(const struct device *dev, off_t offset, uint8_t *buffer, size_t size);
int retained_mem_write(const struct device *dev, off_t offset, const uint8_t *buffer, size_t size);
// Sets every byte to 0.
int retained_mem_clear(const struct device *dev);
