// Views and fault hooks of the flash block device (supervisor/flash.h,
// supervisor/shared/internal_flash.cpp) for its tests.
#pragma once

#include <cstdint>

// Makes the nth next allocation of the RAM cache (its table or one of its
// buffers) fail (n = 1: the very next one); with `persistent`, that one and
// every later one fail until internal_flash_clear_faults.
void internal_flash_fail_alloc_after(uint32_t n, bool persistent);
void internal_flash_clear_faults(void);

// True while the RAM page cache is allocated.
bool internal_flash_has_cache(void);
// Partition offset of the page being modified, -1 when none.
int32_t internal_flash_current_page(void);
// Partition offset of the scratch page (the partition's last erase page).
int32_t internal_flash_scratch_page(void);
// Partition offset of the record page (the erase page before the scratch page).
int32_t internal_flash_record_page(void);
// Slot of the record page the next commit uses (slots of 16 bytes).
uint32_t internal_flash_next_slot(void);
// Partition offset of the page whose commit is recorded but not finished,
// -1 when none.
int32_t internal_flash_pending_page(void);
// True when the drive was written since its last successful flush.
bool internal_flash_dirty(void);

// Forgets everything held in RAM (cache, current page, journal position) as
// a reset would, without touching the flash: the next supervisor_flash_init
// starts over from what the flash holds, recovery included.
void internal_flash_forget(void);
