// The flash partition of the internal drive: what a port supplies to the
// flash block device (supervisor/shared/internal_flash.cpp, supervisor/flash.h).
//
// Offsets count from the partition's first byte. Reads, programs and erases
// return 0, or 1 after writing the driver's error to the kernel log
// ("flash read failed: %d", "flash write failed: %d", "Erase of %d failed:
// %d"); programming follows NOR rules (bits can only be cleared, an erase
// sets a whole page to the erase value).
#pragma once

#include <cstdint>

struct port_flash_geometry_t {
    uint32_t size;              // bytes of the partition
    uint32_t first_page_size;   // size of the erase page holding its first byte
    uint32_t last_page_offset;  // start of the erase page holding its last 512 bytes
    uint8_t erase_value;
};

// Opens the partition (later calls open it again) and fills *geometry. 0,
// or 1 after logging why there is no flash for the drive.
int port_flash_open(port_flash_geometry_t *geometry);
int port_flash_read(uint32_t off, void *dst, uint32_t len);
int port_flash_write(uint32_t off, const void *src, uint32_t len);
// Erases the len bytes (whole erase pages) from off.
int port_flash_erase(uint32_t off, uint32_t len);

// The block device's lock: recursive (a write that flushes the old page
// re-enters it), shared by every thread that reaches the drive.
void port_flash_lock(void);
void port_flash_unlock(void);
