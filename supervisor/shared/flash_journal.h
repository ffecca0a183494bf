// The commit journal of the flash block device (supervisor/shared/
// internal_flash.cpp, which states the whole protocol): the record page of
// 16-byte commit records, the CRC of the scratch page, and recovery at
// start-up; with the flash-to-flash helpers the journal and the cache share.
//
// Offsets count from the partition's first byte. Functions returning int
// give 0, or 1 after a flash failure (the port has logged it). Callers hold
// the block device's lock (port_flash_lock).
#pragma once

#include <cstdint>

#define FLASH_BLOCK_SIZE (512u)

// ---- Shared helpers -------------------------------------------------------------------------

// True when the len bytes are all `erase_value`.
bool flash_all_erased(const uint8_t *bytes, uint32_t len, uint8_t erase_value);
// Copies one block from flash to flash; the target must be erased. Chunks
// that are all erase value are not programmed.
int flash_copy_block(uint32_t from, uint32_t to, uint8_t erase_value);

// ---- The journal ------------------------------------------------------------------------------

// Places the journal: the record page, the scratch page after it, their
// page size and the erase value. Forgets any pending commit and the slot
// position (flash_journal_recover finds them).
void flash_journal_setup(uint32_t record_page, uint32_t scratch_page, uint32_t page_size, uint8_t erase_value);
// *crc := CRC-32 of the scratch page as it is in flash.
int flash_journal_scratch_crc(uint32_t *crc);
// Step 2: programs the record of a commit of `page`, whose complete new
// content is in the scratch page with CRC `crc`. On success the commit is
// pending.
int flash_journal_begin(uint32_t page, uint32_t crc);
// Step 4: the pending commit's page holds its new content; the record is
// marked done.
int flash_journal_end(void);
// Steps 3 and 4 from the scratch page: erases the pending page, copies the
// scratch page into it and ends the commit. On failure it stays pending.
int flash_journal_complete(void);
// Start-up: completes the commit of the last record when it is pending,
// sound and the scratch page matches its CRC; zeroes every other pending
// record. Logs one line when anything was found.
void flash_journal_recover(void);
// The page of the pending commit, -1 when none. While a commit is pending the
// scratch page holds its page's complete new content and must not change.
int32_t flash_journal_pending_page(void);
// The slot the next commit uses.
uint32_t flash_journal_next_slot(void);
