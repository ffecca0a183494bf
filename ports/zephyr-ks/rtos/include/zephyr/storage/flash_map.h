// The flash map: partitions of the board's flash and the driver calls on
// them. Offsets are relative to the partition. The simulated board's flash is
// a 4 MiB NOR device backed by a file: erase sets whole 4096-byte pages to
// 0xFF and programming can only clear bits.
//
// Partitions: 0 "code-partition" (1.5 MiB at 0), 1 "nvm" (4096 bytes at
// 0x180000), 2 "kestrun" (0x27F000 bytes at 0x181000).
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include <zephyr/device.h>

struct flash_area {
    uint8_t fa_id;
    uint8_t fa_device_id;
    off_t fa_off;
    size_t fa_size;
    const struct device *fa_dev;
};

struct flash_pages_info {
    off_t start_offset;   // from the start of the device
    size_t size;
    uint32_t index;
};

struct flash_parameters {
    size_t write_block_size;
    uint8_t erase_value;
};

#define FIXED_PARTITION_ID_CODE 0
#define FIXED_PARTITION_ID_NVM 1
#define FIXED_PARTITION_ID_KESTRUN 2

// 0 on success, -ENOENT for an unknown ID.
int flash_area_open(uint8_t id, const struct flash_area **fa);
void flash_area_close(const struct flash_area *fa);
// Each returns 0 on success or a negative errno: -EINVAL outside the
// partition, -EIO for a driver failure (including programming a 1 over a 0).
int flash_area_read(const struct flash_area *fa, off_t off, void *dst, size_t len);
int flash_area_write(const struct flash_area *fa, off_t off, const void *src, size_t len);
// off and len must be multiples of the erase-page size.
int flash_area_erase(const struct flash_area *fa, off_t off, size_t len);
const struct device *flash_area_get_device(const struct flash_area *fa);
uint8_t flash_area_erased_val(const struct flash_area *fa);

// Page containing a device offset; 0 or -EINVAL.
int flash_get_page_info_by_offs(const struct device *dev, off_t offset, struct flash_pages_info *info);
size_t flash_get_page_count(const struct device *dev);
const struct flash_parameters *flash_get_parameters(const struct device *dev);
