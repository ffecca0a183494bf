// The internal drive's block device: the flash partition seen as 512-byte
// blocks, with a one-page RAM cache for rewrites and a synthetic partition
// table in front of it.
//
// Two levels. The flash level counts blocks from the partition's first byte
// and is what the cache works on. The device level is what the FAT module
// and the USB host see: block 0 is a partition table naming one FAT
// partition that starts at device block 1, and device block n >= 1 is flash
// block n - 1.
//
// Every function may be called from the main thread and from the USB
// mass-storage thread; one recursive mutex serialises them. Results: 0 on
// success, 1 on failure, unless a line says otherwise. Failures are logged
// to the kernel log, never to the Python console.
#pragma once

#include <cstdint>

#include "py/obj.h"

struct fs_user_mount_t;

// ---- Flash level -------------------------------------------------------------

// Opens the partition and works out the geometry; later calls do nothing.
// On failure the device stays uninitialised: no blocks, every access fails.
void supervisor_flash_init(void);
// 512.
uint32_t supervisor_flash_get_block_size(void);
// Blocks of the drive (the journal record page and the scratch page at the
// end of the partition excluded); 0 when uninitialised.
uint32_t supervisor_flash_get_block_count(void);
int supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t count);
int supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t count);
// Writes the modified page back and keeps the RAM cache. On failure the
// page stays current and modified, so nothing written is lost and a later
// flush tries again.
int port_internal_flash_flush(void);
// Writes the modified page back, then frees the RAM cache. When the write-
// back fails the cache is kept (it holds the only copy of the new data).
int supervisor_flash_release_cache(void);

// ---- Device level (block 0 = partition table) --------------------------------

// `self` is the device's context word; it is not used.
int flash_read_blocks(om_obj_t self, uint8_t *dest, uint32_t block, uint32_t count);
// Block 0 alone is accepted and ignored; a write that covers block 0 and
// more fails and writes nothing. The first write after a flush marks the
// drive dirty and enables the 1 ms tick until the next successful flush.
int flash_write_blocks(om_obj_t self, const uint8_t *src, uint32_t block, uint32_t count);
// Block-device ioctl: 1 init, 2 deinit, 3 sync, 4 block count (device
// blocks, partition table included), 5 block size. *out (when not null) is
// cleared first and receives the answer. True when the command is known.
bool flash_ioctl(om_obj_t self, uint32_t cmd, uint32_t arg, uint32_t *out);
// Writes the cache back (keeping it); a successful flush of a dirty drive
// disables the tick again.
int supervisor_flash_flush(void);

// Makes vfs the internal drive's VfsFat object over this device: native
// block functions (the device level above), partition 1, no other flags.
// The rest of the record is left as it was.
void supervisor_flash_init_vfs(fs_user_mount_t *vfs);
