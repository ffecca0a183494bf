// The commit journal of the flash block device. The protocol (the four
// steps of a page rewrite, and why) is told in supervisor/shared/
// internal_flash.cpp; this file keeps the records.
//
// The record page holds 16-byte slots. A slot is free while all its bytes
// are erased; `done` is all ones from step 2 of a commit until step 4
// zeroes it. Programming only clears bits, so the done word (and a torn
// slot) can be zeroed without an erase. Slots are used in order and never
// reused before the page is erased, which happens right after its last slot
// is used (once per 256 commits with 4096-byte pages).
//
// Invariant: while a record is pending (pending_slot != -1) the scratch page
// holds the complete new content of its page and is neither erased nor
// programmed; the pending page is only read through the cache or the
// scratch page, and is not programmed directly, until the commit is
// completed.
#include "supervisor/shared/flash_journal.h"

#include <cstddef>

#include "lib/inflate/inflate.h"
#include "supervisor/flash_partition.h"
#include "supervisor/port.h"

namespace {

// Bytes moved per step when copying flash to flash or reading records.
constexpr uint32_t COPY_CHUNK = 128;

struct commit_record {
    uint32_t magic;
    uint32_t page;  // partition offset of the page being rewritten
    uint32_t crc;   // CRC-32 of the scratch page's page-size bytes
    uint32_t done;
};
static_assert(sizeof(commit_record) == 16, "records are 16-byte slots");
constexpr uint32_t RECORD_MAGIC = 0x4A52534Bu;  // "KSRJ" in flash byte order
constexpr uint32_t DONE_PENDING = 0xFFFFFFFFu;
static_assert(COPY_CHUNK % sizeof(commit_record) == 0, "slots are read a chunk at a time");
static_assert(FLASH_BLOCK_SIZE % COPY_CHUNK == 0, "blocks are copied a chunk at a time");

int32_t _record_page_address;
int32_t _scratch_page_address;
uint32_t _page_size;
uint8_t _erase_value;
// The slot count, the next slot to use (== _record_slots: the record page
// must be erased first), and the commit whose page is not rewritten yet.
uint32_t _record_slots;
uint32_t _next_slot;
int32_t _pending_slot = -1;
int32_t _pending_page = -1;

int flash_read(int32_t off, void *dst, uint32_t len) { return port_flash_read((uint32_t)off, dst, len); }
int flash_write(int32_t off, const void *src, uint32_t len) { return port_flash_write((uint32_t)off, src, len); }
int flash_erase_page(int32_t off) { return port_flash_erase((uint32_t)off, _page_size); }

int32_t slot_offset(uint32_t slot) { return _record_page_address + (int32_t)(slot * sizeof(commit_record)); }

bool slot_is_free(const commit_record &r) { return flash_all_erased((const uint8_t *)&r, sizeof(r), _erase_value); }

// A record names a page of the drive and carries the magic; its CRC is
// checked against the scratch page separately.
bool record_is_sound(const commit_record &r) {
    return r.magic == RECORD_MAGIC && r.page % _page_size == 0 && (int32_t)r.page >= 0 &&
           (int32_t)r.page < _record_page_address;
}

// Zeroes the done word of `slot` (programming only clears bits). 0 or 1.
int mark_done(uint32_t slot) {
    const uint32_t zero = 0;
    return flash_write(slot_offset(slot) + (int32_t)offsetof(commit_record, done), &zero, sizeof(zero));
}

}  // namespace

// ---- Shared helpers -------------------------------------------------------------------------

bool flash_all_erased(const uint8_t *bytes, uint32_t len, uint8_t erase_value) {
    for (uint32_t i = 0; i < len; i++) {
        if (bytes[i] != erase_value) {
            return false;
        }
    }
    return true;
}

int flash_copy_block(uint32_t from, uint32_t to, uint8_t erase_value) {
    uint8_t chunk[COPY_CHUNK];
    for (uint32_t at = 0; at < FLASH_BLOCK_SIZE; at += COPY_CHUNK) {
        if (port_flash_read(from + at, chunk, COPY_CHUNK) != 0) {
            return 1;
        }
        if (!flash_all_erased(chunk, COPY_CHUNK, erase_value) && port_flash_write(to + at, chunk, COPY_CHUNK) != 0) {
            return 1;
        }
    }
    return 0;
}

// ---- The journal ------------------------------------------------------------------------------

void flash_journal_setup(uint32_t record_page, uint32_t scratch_page, uint32_t page_size, uint8_t erase_value) {
    _record_page_address = (int32_t)record_page;
    _scratch_page_address = (int32_t)scratch_page;
    _page_size = page_size;
    _erase_value = erase_value;
    _record_slots = page_size / sizeof(commit_record);
    _next_slot = 0;
    _pending_slot = -1;
    _pending_page = -1;
}

int flash_journal_scratch_crc(uint32_t *crc) {
    uint8_t chunk[COPY_CHUNK];
    uint32_t c = 0;
    for (uint32_t at = 0; at < _page_size; at += COPY_CHUNK) {
        if (flash_read(_scratch_page_address + (int32_t)at, chunk, COPY_CHUNK) != 0) {
            return 1;
        }
        c = inflate_crc32(c, chunk, COPY_CHUNK);
    }
    *crc = c;
    return 0;
}

int flash_journal_begin(uint32_t page, uint32_t crc) {
    commit_record slot_now;
    for (bool erased = false;;) {
        if (_next_slot >= _record_slots) {
            if (erased) {
                port_log("flash journal: record page does not erase\n");
                return 1;
            }
            if (flash_erase_page(_record_page_address) != 0) {
                return 1;
            }
            erased = true;
            _next_slot = 0;
        }
        if (flash_read(slot_offset(_next_slot), &slot_now, sizeof(slot_now)) != 0) {
            return 1;
        }
        if (slot_is_free(slot_now)) {
            break;
        }
        _next_slot++;  // programmed behind the device's back: never reused
    }
    uint32_t slot = _next_slot++;
    const commit_record r = {RECORD_MAGIC, page, crc, DONE_PENDING};
    if (flash_write(slot_offset(slot), &r, sizeof(r)) != 0) {
        (void)mark_done(slot);  // best effort: a half-programmed slot is skipped anyway
        return 1;
    }
    _pending_slot = (int32_t)slot;
    _pending_page = (int32_t)page;
    return 0;
}

// After the last slot the record page is erased at once, while the scratch
// page still matches only the commit just finished (a torn erase that
// revived a record could then only repeat that commit). A failed erase is
// retried by the next commit.
int flash_journal_end(void) {
    if (mark_done((uint32_t)_pending_slot) != 0) {
        return 1;
    }
    _pending_slot = -1;
    _pending_page = -1;
    if (_next_slot >= _record_slots && flash_erase_page(_record_page_address) == 0) {
        _next_slot = 0;
    }
    return 0;
}

int flash_journal_complete(void) {
    int32_t page = _pending_page;
    if (flash_erase_page(page) != 0) {
        return 1;
    }
    for (uint32_t at = 0; at + FLASH_BLOCK_SIZE <= _page_size; at += FLASH_BLOCK_SIZE) {
        if (flash_copy_block((uint32_t)_scratch_page_address + at, (uint32_t)page + at, _erase_value) != 0) {
            return 1;
        }
    }
    return flash_journal_end();
}

// Finds the last slot in use; if its commit is pending, its record sound and
// the scratch page matches its CRC, the commit is completed. Every other
// pending slot (torn, invalid, or older) is zeroed and skipped.
void flash_journal_recover(void) {
    commit_record chunk[COPY_CHUNK / sizeof(commit_record)];
    const uint32_t per_chunk = COPY_CHUNK / sizeof(commit_record);
    int32_t last = -1;
    for (uint32_t slot = 0; slot < _record_slots; slot++) {
        if (slot % per_chunk == 0 && flash_read(slot_offset(slot), chunk, COPY_CHUNK) != 0) {
            port_log("flash journal: record page unreadable\n");
            _next_slot = _record_slots;  // erased before the next commit
            return;
        }
        if (!slot_is_free(chunk[slot % per_chunk])) {
            last = (int32_t)slot;
        }
    }
    _next_slot = (uint32_t)(last + 1);
    uint32_t skipped = 0;
    for (int32_t slot = 0; slot <= last; slot++) {
        commit_record r;
        if (flash_read(slot_offset((uint32_t)slot), &r, sizeof(r)) != 0 || r.done != DONE_PENDING) {
            continue;
        }
        uint32_t crc;
        if (slot == last && record_is_sound(r) && flash_journal_scratch_crc(&crc) == 0 && crc == r.crc) {
            _pending_slot = slot;
            _pending_page = (int32_t)r.page;
            continue;
        }
        (void)mark_done((uint32_t)slot);  // a zeroed done word only hides the slot
        skipped++;
    }
    if (_pending_slot != -1) {
        int32_t page = _pending_page;
        int32_t slot = _pending_slot;
        int rc = flash_journal_complete();
        port_log("flash journal: %s page 0x%x from the scratch page (slot %d), %d torn records skipped\n",
                 rc == 0 ? "rewrote" : "could not rewrite", (unsigned)page, (int)slot, (int)skipped);
    } else if (skipped != 0) {
        port_log("flash journal: %d torn records skipped\n", (int)skipped);
    }
    if (_pending_slot == -1 && _next_slot >= _record_slots && flash_erase_page(_record_page_address) == 0) {
        _next_slot = 0;
    }
}

int32_t flash_journal_pending_page(void) { return _pending_slot == -1 ? -1 : _pending_page; }

uint32_t flash_journal_next_slot(void) { return _next_slot; }
