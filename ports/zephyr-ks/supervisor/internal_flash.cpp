// The flash block device over the "kestrun" partition (supervisor/flash.h).
//
// Flash erases whole pages (4096 bytes) while the drive writes 512-byte
// blocks. A block whose flash is still erased is programmed in place. A
// write into a page that holds data makes that page current: its new blocks
// are kept in a RAM copy of the page (the cache) and the page is rewritten
// when the drive is flushed or the writer moves to another page. Without
// memory for the cache, the scratch page stands in for it.
//
// Partition layout: the drive's blocks, then the record page, then the
// scratch page (the erase page holding the partition's last 512 bytes).
// Neither of the last two is part of the drive.
//
// Power-safe commit. Erasing a page and programming it again leaves a window
// in which every block of the page is gone, including blocks nobody was
// changing (other files, the FAT, the boot sector). So a page P is rewritten
// in four steps:
//   1. the scratch page receives P's complete new content;
//   2. a record {magic, P, CRC-32 of the scratch page, done = all ones} is
//      programmed into the next free 16-byte slot of the record page;
//   3. P is erased and programmed with the new content;
//   4. the record's done word is programmed to zero.
// Power lost before step 2 is complete leaves P as it was (the unflushed
// writes are lost, as with any write-back cache); after it, start-up
// (recover_commit) finds the record still pending, checks the scratch page
// against its CRC and repeats step 3. Either way every block of P is all old
// or all new. Programming only clears bits, so the done word (and a torn
// slot) can be zeroed without an erase.
//
// Wear: the scratch page is erased once per cache write-back (P is erased
// anyway, so a page rewrite costs two erases instead of one); in scratch
// mode it is erased once per page entered, as before. The record page is
// erased once per 256 commits, right after its last slot is used.
//
// Invariant: for every block b of the current page, the drive's content of b
// is in the cache (or, in scratch mode, in the scratch page at b's in-page
// position) when ROW_CACHED is set, and in flash at b otherwise. Every
// failure keeps it: a write-back that fails half-way leaves the page current,
// its rows still ROW_DIRTY, and the cache allocated, so nothing written is
// ever dropped and the next flush starts the write-back again from the top.
// In scratch mode ROW_CACHED also means "this scratch block is programmed";
// such a block is never programmed again before the scratch page is erased.
//
// Journal invariant: while a record is pending (_pending_slot != -1) the
// scratch page holds the complete new content of its page and is neither
// erased nor programmed; the pending page is only read through the cache or
// the scratch page, and is not programmed directly, until the commit is
// completed (settle_pending).
//
// All state is guarded by flash_mutex (recursive: a write that has to flush
// the old page re-enters it).
#include <zephyr/kernel.h>
#include <zephyr/storage/flash_map.h>
#include <zephyr/sys/printk.h>

#include <cstddef>
#include <cstring>

#include "ports/zephyr-ks/supervisor/internal_flash.h"
#include "supervisor/flash.h"
#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

namespace {

constexpr uint32_t FILESYSTEM_BLOCK_SIZE = 512;
// Row flags, per block of the current page.
constexpr uint8_t ROW_CACHED = 1;  // current content in the cache / scratch page
constexpr uint8_t ROW_DIRTY = 2;   // written since the last write-back
constexpr uint8_t ROW_ERASED = 4;  // all erase-value bytes: no programming needed
// Bytes moved per step when copying flash to flash or testing for erased.
constexpr uint32_t COPY_CHUNK = 128;

// One slot of the record page. A slot is free while all its bytes are erased;
// `done` is all ones from step 2 of a commit until step 4 zeroes it.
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

struct k_mutex flash_mutex;
bool flash_mutex_ready;
const struct flash_area *filesystem_area;
uint8_t *_row_flags;
uint8_t **flash_cache_table;
int32_t _current_page_address = -1;
int32_t _scratch_page_address;
uint32_t _page_size;
uint32_t _blocks_per_page;
int32_t _page_mask;
uint8_t _erase_value;
uint32_t block_count;
bool filesystem_dirty;
// The journal: record page, its slot count, the next slot to use
// (== _record_slots: the record page must be erased first), and the
// commit whose page is not rewritten yet.
int32_t _record_page_address;
uint32_t _record_slots;
uint32_t _next_slot;
int32_t _pending_slot = -1;
int32_t _pending_page = -1;

struct alloc_fault {
    uint32_t countdown;  // 0 = none armed
    bool persistent;
    bool tripped;
} alloc_fault_state;

void flash_lock(void) { k_mutex_lock(&flash_mutex, K_FOREVER); }
void flash_unlock(void) { k_mutex_unlock(&flash_mutex); }

// The one allocation hook of the cache, so tests can make it fail.
void *cache_alloc(size_t size) {
    alloc_fault &f = alloc_fault_state;
    if (f.tripped) {
        return nullptr;
    }
    if (f.countdown != 0 && --f.countdown == 0) {
        f.tripped = f.persistent;
        return nullptr;
    }
    return port_malloc(size);
}

// ---- Flash access, logged --------------------------------------------------

// Each returns 0 or 1 and logs the driver's error.
int flash_read(int32_t off, void *dst, uint32_t len) {
    int rc = flash_area_read(filesystem_area, off, dst, len);
    if (rc != 0) {
        printk("flash read failed: %d\n", rc);
        printk("  address %x length %d\n", (unsigned)off, (int)len);
        return 1;
    }
    return 0;
}

int flash_write(int32_t off, const void *src, uint32_t len) {
    int rc = flash_area_write(filesystem_area, off, src, len);
    if (rc != 0) {
        printk("flash write failed: %d\n", rc);
        printk("  address %x length %d\n", (unsigned)off, (int)len);
        return 1;
    }
    return 0;
}

int flash_erase_page(int32_t off) {
    int rc = flash_area_erase(filesystem_area, off, _page_size);
    if (rc != 0) {
        printk("Erase of %d failed: %d\n", (int)off, rc);
        return 1;
    }
    return 0;
}

bool all_erased(const uint8_t *bytes, uint32_t len) {
    for (uint32_t i = 0; i < len; i++) {
        if (bytes[i] != _erase_value) {
            return false;
        }
    }
    return true;
}

// *erased := whether the block at `off` is all erase-value bytes. The first
// word is tested alone, since a block in use rarely starts erased. 0 or 1.
int block_is_erased(int32_t off, bool *erased) {
    uint8_t chunk[COPY_CHUNK];
    *erased = false;
    if (flash_read(off, chunk, 4) != 0) {
        return 1;
    }
    if (!all_erased(chunk, 4)) {
        return 0;
    }
    for (uint32_t at = 0; at < FILESYSTEM_BLOCK_SIZE; at += COPY_CHUNK) {
        if (flash_read(off + (int32_t)at, chunk, COPY_CHUNK) != 0) {
            return 1;
        }
        if (!all_erased(chunk, COPY_CHUNK)) {
            return 0;
        }
    }
    *erased = true;
    return 0;
}

// Copies one block from flash to flash; the target must be erased. Chunks
// that are all erase value are not programmed. 0 or 1.
int copy_block(int32_t from, int32_t to) {
    uint8_t chunk[COPY_CHUNK];
    for (uint32_t at = 0; at < FILESYSTEM_BLOCK_SIZE; at += COPY_CHUNK) {
        if (flash_read(from + (int32_t)at, chunk, COPY_CHUNK) != 0) {
            return 1;
        }
        if (!all_erased(chunk, COPY_CHUNK) && flash_write(to + (int32_t)at, chunk, COPY_CHUNK) != 0) {
            return 1;
        }
    }
    return 0;
}

int32_t block_offset(uint32_t block) { return (int32_t)(block * FILESYSTEM_BLOCK_SIZE); }
int32_t page_of(int32_t off) { return off & _page_mask; }
uint32_t row_of(int32_t off) { return (uint32_t)(off - page_of(off)) / FILESYSTEM_BLOCK_SIZE; }

// ---- The cache -------------------------------------------------------------

void clear_rows(void) { memset(_row_flags, 0, _blocks_per_page); }

// Frees the buffers up to the first missing one, then the table.
void free_cache(void) {
    if (flash_cache_table == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < _blocks_per_page && flash_cache_table[i] != nullptr; i++) {
        port_free(flash_cache_table[i]);
    }
    port_free(flash_cache_table);
    flash_cache_table = nullptr;
}

// Allocates the table and one buffer per block; on failure nothing stays
// allocated and the scratch page is erased for scratch mode. 0, or 1 when
// neither a cache nor an erased scratch page is available.
int allocate_cache(void) {
    flash_cache_table = (uint8_t **)cache_alloc(_blocks_per_page * sizeof(uint8_t *));
    if (flash_cache_table == nullptr) {
        printk("Unable to allocate ram cache table\n");
        return flash_erase_page(_scratch_page_address);
    }
    memset(flash_cache_table, 0, _blocks_per_page * sizeof(uint8_t *));
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        flash_cache_table[i] = (uint8_t *)cache_alloc(FILESYSTEM_BLOCK_SIZE);
        if (flash_cache_table[i] == nullptr) {
            printk("Unable to allocate ram cache pages\n");
            free_cache();
            return flash_erase_page(_scratch_page_address);
        }
    }
    return 0;
}

// ---- The journal -------------------------------------------------------------

// CRC-32 (reflected, polynomial 0xEDB88320, as zlib's), four bits per step.
uint32_t crc32_update(uint32_t crc, const uint8_t *bytes, uint32_t len) {
    static constexpr uint32_t table[16] = {
        0x00000000u, 0x1DB71064u, 0x3B6E20C8u, 0x26D930ACu, 0x76DC4190u, 0x6B6B51F4u, 0x4DB26158u, 0x5005713Cu,
        0xEDB88320u, 0xF00F9344u, 0xD6D6A3E8u, 0xCB61B38Cu, 0x9B64C2B0u, 0x86D3D2D4u, 0xA00AE278u, 0xBDBDF21Cu,
    };
    crc = ~crc;
    for (uint32_t i = 0; i < len; i++) {
        crc = (crc >> 4) ^ table[(crc ^ bytes[i]) & 0x0F];
        crc = (crc >> 4) ^ table[(crc ^ (bytes[i] >> 4)) & 0x0F];
    }
    return ~crc;
}

// *crc := CRC-32 of the scratch page as it is in flash. 0 or 1.
int scratch_crc(uint32_t *crc) {
    uint8_t chunk[COPY_CHUNK];
    uint32_t c = 0;
    for (uint32_t at = 0; at < _page_size; at += COPY_CHUNK) {
        if (flash_read(_scratch_page_address + (int32_t)at, chunk, COPY_CHUNK) != 0) {
            return 1;
        }
        c = crc32_update(c, chunk, COPY_CHUNK);
    }
    *crc = c;
    return 0;
}

int32_t slot_offset(uint32_t slot) { return _record_page_address + (int32_t)(slot * sizeof(commit_record)); }

bool slot_is_free(const commit_record &r) { return all_erased((const uint8_t *)&r, sizeof(r)); }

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

// Step 2: programs the record of a commit of `page` whose new content is
// in the scratch page with CRC `crc`. On success the commit is pending. 0 or 1.
int begin_commit(int32_t page, uint32_t crc) {
    commit_record slot_now;
    for (bool erased = false;;) {
        if (_next_slot >= _record_slots) {
            if (erased) {
                printk("flash journal: record page does not erase\n");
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
    const commit_record r = {RECORD_MAGIC, (uint32_t)page, crc, DONE_PENDING};
    if (flash_write(slot_offset(slot), &r, sizeof(r)) != 0) {
        (void)mark_done(slot);  // best effort: a half-programmed slot is skipped anyway
        return 1;
    }
    _pending_slot = (int32_t)slot;
    _pending_page = page;
    return 0;
}

// Step 4: the pending commit is finished. After the last slot the record
// page is erased at once, while the scratch page still matches only the
// commit just finished (a torn erase that revived a record could then only
// repeat that commit). A failed erase is retried by the next commit. 0 or 1.
int end_commit(void) {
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

// Steps 3 and 4 from the scratch page: erases the pending page, copies the
// scratch page into it and ends the commit. In scratch mode with the
// pending page current, the page is then complete in flash and is let go
// (the scratch page must be erased before it is written again). 0 or 1; on
// failure the commit stays pending.
int complete_pending(void) {
    int32_t page = _pending_page;
    if (flash_erase_page(page) != 0) {
        return 1;
    }
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (copy_block(_scratch_page_address + block_offset(i), page + block_offset(i)) != 0) {
            return 1;
        }
    }
    if (end_commit() != 0) {
        return 1;
    }
    if (flash_cache_table == nullptr && _current_page_address == page) {
        _current_page_address = -1;
        clear_rows();
    }
    return 0;
}

// Completes a commit left pending by a failed step 3 or 4 (or a failed
// recovery) before anything may touch its page or the scratch page. 0 or 1.
int settle_pending(void) { return _pending_slot == -1 ? 0 : complete_pending(); }

// Start-up recovery: finds the last slot in use; if its commit is pending,
// its record sound and the scratch page matches its CRC, the commit is
// completed. Every other pending slot (torn, invalid, or older) is zeroed
// and skipped. Logs one line when anything was found. Caller holds the mutex.
void recover_commit(void) {
    commit_record chunk[COPY_CHUNK / sizeof(commit_record)];
    const uint32_t per_chunk = COPY_CHUNK / sizeof(commit_record);
    int32_t last = -1;
    for (uint32_t slot = 0; slot < _record_slots; slot++) {
        if (slot % per_chunk == 0 && flash_read(slot_offset(slot), chunk, COPY_CHUNK) != 0) {
            printk("flash journal: record page unreadable\n");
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
        if (slot == last && record_is_sound(r) && scratch_crc(&crc) == 0 && crc == r.crc) {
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
        int rc = complete_pending();
        printk("flash journal: %s page 0x%x from the scratch page (slot %d), %d torn records skipped\n",
               rc == 0 ? "rewrote" : "could not rewrite", (unsigned)page, (int)slot, (int)skipped);
    } else if (skipped != 0) {
        printk("flash journal: %d torn records skipped\n", (int)skipped);
    }
    if (_pending_slot == -1 && _next_slot >= _record_slots && flash_erase_page(_record_page_address) == 0) {
        _next_slot = 0;
    }
}

bool page_is_dirty(void) {
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (_row_flags[i] & ROW_DIRTY) {
            return true;
        }
    }
    return false;
}

// Programs every row of the cache that is not erased into the page at
// `page` (erased before). 0 or 1.
int program_cache_into(int32_t page) {
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (!(_row_flags[i] & ROW_ERASED) &&
            flash_write(page + block_offset(i), flash_cache_table[i], FILESYSTEM_BLOCK_SIZE) != 0) {
            return 1;
        }
    }
    return 0;
}

// CRC-32 of the page the cache holds (all rows ROW_CACHED).
uint32_t cache_crc(void) {
    uint32_t crc = 0;
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        crc = crc32_update(crc, flash_cache_table[i], FILESYSTEM_BLOCK_SIZE);
    }
    return crc;
}

// Cache mode write-back: fill the rows not yet cached from flash, then
// commit: the scratch page gets the new content (read back and checked),
// the record is programmed, the page is erased and programmed from the
// cache, the record is done. Any failure returns 1 with ROW_DIRTY kept, so
// the cache still holds the page and a retry commits it again (completing
// first a commit this one left pending). 0 when the page in flash matches
// the cache.
int write_back_cache(void) {
    if (!page_is_dirty()) {
        return 0;
    }
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (_row_flags[i] & ROW_CACHED) {
            continue;
        }
        uint8_t *buf = flash_cache_table[i];
        if (flash_read(_current_page_address + block_offset(i), buf, FILESYSTEM_BLOCK_SIZE) != 0) {
            return 1;
        }
        _row_flags[i] |= ROW_CACHED;
        if (all_erased(buf, FILESYSTEM_BLOCK_SIZE)) {
            _row_flags[i] |= ROW_ERASED;
        }
    }
    uint32_t want = cache_crc(), got;
    if (flash_erase_page(_scratch_page_address) != 0 || program_cache_into(_scratch_page_address) != 0 ||
        scratch_crc(&got) != 0) {
        return 1;
    }
    if (got != want) {
        printk("flash journal: scratch page does not verify\n");
        return 1;
    }
    if (begin_commit(_current_page_address, want) != 0) {
        return 1;
    }
    if (flash_erase_page(_current_page_address) != 0 || program_cache_into(_current_page_address) != 0 ||
        end_commit() != 0) {
        return 1;
    }
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        _row_flags[i] &= (uint8_t)~ROW_DIRTY;
    }
    return 0;
}

// Scratch mode write-back: complete the scratch page with the rows not in it
// yet, then commit it (record, erase the page, copy the scratch page back,
// record done). Only when all of that succeeds is the page dropped (current
// page := none): the scratch page then holds a copy that must be erased
// before it is written again, which the next entry into scratch mode does.
// On failure the page stays current and the rows already in the scratch
// page stay ROW_CACHED, so a retry goes on where this one stopped; a commit
// left pending is completed by the retry. 0 or 1.
int write_back_scratch(void) {
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (_row_flags[i] & ROW_CACHED) {
            continue;
        }
        if (copy_block(_current_page_address + block_offset(i), _scratch_page_address + block_offset(i)) != 0) {
            return 1;
        }
        _row_flags[i] |= ROW_CACHED;
    }
    uint32_t crc;
    if (scratch_crc(&crc) != 0 || begin_commit(_current_page_address, crc) != 0) {
        return 1;
    }
    return complete_pending();
}

// Writes the current page back; without `keep` also frees the cache, but
// only after a successful write-back. Caller holds the mutex. 0 or 1.
int _flush_keep_cache(bool keep) {
    if (settle_pending() != 0) {
        return 1;
    }
    if (_current_page_address == -1) {
        return 0;
    }
    if (flash_cache_table == nullptr) {
        return write_back_scratch();
    }
    if (write_back_cache() != 0) {
        return 1;
    }
    if (!keep) {
        free_cache();
        _current_page_address = -1;
        clear_rows();
    }
    return 0;
}

// Makes the page of `off` current, writing back the old one first. 0 or 1;
// on failure the old page (if any) stays current.
int enter_page(int32_t off) {
    if (_flush_keep_cache(true) != 0) {  // also settles a pending commit before the scratch page is reused
        return 1;
    }
    _current_page_address = -1;
    if (flash_cache_table == nullptr && allocate_cache() != 0) {
        return 1;
    }
    _current_page_address = page_of(off);
    clear_rows();
    return 0;
}

// Writes one 512-byte block. Caller holds the mutex. 0 or 1.
int write_block(const uint8_t *src, uint64_t block) {
    if (block >= block_count) {
        printk("error writing block %04d\n", (int)block);  // block < 2^32 here
        return 1;
    }
    int32_t off = block_offset((uint32_t)block);
    uint32_t row = row_of(off);
    bool scratch_mode = flash_cache_table == nullptr;
    // A scratch block is programmed once per erase: a second write to it
    // first writes the page back, which lets the page go.
    if (scratch_mode && page_of(off) == _current_page_address && (_row_flags[row] & ROW_CACHED) &&
        _flush_keep_cache(true) != 0) {
        return 1;
    }
    // A page whose commit is pending outside the current page (a recovery
    // that failed) is not programmed behind that commit's back.
    if (_pending_slot != -1 && page_of(off) == _pending_page && _pending_page != _current_page_address &&
        settle_pending() != 0) {
        return 1;
    }
    if (page_of(off) != _current_page_address) {
        bool erased;
        if (block_is_erased(off, &erased) != 0) {
            return 1;
        }
        if (erased) {
            return flash_write(off, src, FILESYSTEM_BLOCK_SIZE);
        }
        if (enter_page(off) != 0) {
            return 1;
        }
    }
    if (flash_cache_table != nullptr) {
        memcpy(flash_cache_table[row], src, FILESYSTEM_BLOCK_SIZE);
    } else if (flash_write(_scratch_page_address + block_offset(row), src, FILESYSTEM_BLOCK_SIZE) != 0) {
        return 1;
    }
    _row_flags[row] = ROW_CACHED | ROW_DIRTY;
    return 0;
}

// Reads one 512-byte block. Caller holds the mutex. 0 or 1.
int read_block(uint8_t *dest, uint64_t block) {
    if (block >= block_count) {
        return 1;
    }
    int32_t off = block_offset((uint32_t)block);
    uint32_t row = row_of(off);
    if (page_of(off) == _current_page_address && (_row_flags[row] & ROW_CACHED)) {
        if (flash_cache_table != nullptr) {
            memcpy(dest, flash_cache_table[row], FILESYSTEM_BLOCK_SIZE);
            return 0;
        }
        return flash_read(_scratch_page_address + block_offset(row), dest, FILESYSTEM_BLOCK_SIZE);
    }
    if (_pending_slot != -1 && page_of(off) == _pending_page) {
        // The page may be half rewritten; its new content is in the scratch page.
        return flash_read(_scratch_page_address + block_offset(row), dest, FILESYSTEM_BLOCK_SIZE);
    }
    return flash_read(off, dest, FILESYSTEM_BLOCK_SIZE);
}

// Looks up the erase page of a partition offset. 0 or the driver's error.
int page_info(int32_t off, struct flash_pages_info *info) {
    return flash_get_page_info_by_offs(flash_area_get_device(filesystem_area), filesystem_area->fa_off + off, info);
}

void put_le32(uint8_t *at, uint32_t value) {
    for (int i = 0; i < 4; i++) {
        at[i] = (uint8_t)(value >> (8 * i));
    }
}

// The partition table of device block 0: one FAT16 partition from block 1.
void build_partition_table(uint8_t *dest) {
    memset(dest, 0, FILESYSTEM_BLOCK_SIZE);
    uint8_t chs = block_count == 0 ? 0x00 : 0xFF;
    uint8_t *entry = dest + 446;
    entry[0] = 0x00;
    memset(entry + 1, chs, 3);
    entry[4] = 0x06;
    memset(entry + 5, chs, 3);
    put_le32(entry + 8, 1);
    put_le32(entry + 12, block_count);
    dest[510] = 0x55;
    dest[511] = 0xAA;
}

}  // namespace

// ---- Flash level -----------------------------------------------------------

void supervisor_flash_init(void) {
    if (filesystem_area != nullptr) {
        return;
    }
    if (!flash_mutex_ready) {
        k_mutex_init(&flash_mutex);
        flash_mutex_ready = true;
    }
    const struct flash_area *fa = nullptr;
    int rc = flash_area_open(FIXED_PARTITION_ID_KESTRUN, &fa);
    if (rc != 0) {
        printk("Unable to open KESTRUN flash area: %d\n", rc);
        return;
    }
    if (fa == nullptr) {
        printk("no flash found for filesystem\n");
        return;
    }
    flash_lock();
    filesystem_area = fa;
    struct flash_pages_info first, last;
    if (page_info(0, &first) != 0 || page_info((int32_t)(fa->fa_size - FILESYSTEM_BLOCK_SIZE), &last) != 0) {
        printk("no flash found for filesystem\n");
        filesystem_area = nullptr;
        flash_unlock();
        return;
    }
    _erase_value = flash_get_parameters(flash_area_get_device(fa))->erase_value;
    _page_size = first.size < FILESYSTEM_BLOCK_SIZE ? FILESYSTEM_BLOCK_SIZE : (uint32_t)first.size;
    _blocks_per_page = _page_size / FILESYSTEM_BLOCK_SIZE;
    _page_mask = -(int32_t)_page_size;
    _scratch_page_address = (int32_t)(last.start_offset - fa->fa_off);
    if (_scratch_page_address < 2 * (int32_t)_page_size) {
        printk("no flash found for filesystem\n");  // no room for a record page and a drive
        filesystem_area = nullptr;
        flash_unlock();
        return;
    }
    printk("  erase page size %d\n", (int)_page_size);
    printk("  blocks per page %d\n", (int)_blocks_per_page);
    _row_flags = (uint8_t *)port_malloc(_blocks_per_page);
    if (_row_flags == nullptr) {
        printk("Unable to allocate row flags (%d bytes)\n", (int)_blocks_per_page);
        filesystem_area = nullptr;
        flash_unlock();
        return;
    }
    clear_rows();
    _current_page_address = -1;
    _record_page_address = _scratch_page_address - (int32_t)_page_size;
    _record_slots = _page_size / sizeof(commit_record);
    _pending_slot = -1;
    _pending_page = -1;
    block_count = (uint32_t)_record_page_address / FILESYSTEM_BLOCK_SIZE;
    recover_commit();
    flash_unlock();
}

uint32_t supervisor_flash_get_block_size(void) { return FILESYSTEM_BLOCK_SIZE; }

uint32_t supervisor_flash_get_block_count(void) { return filesystem_area != nullptr ? block_count : 0; }

int supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t count) {
    if (filesystem_area == nullptr) {
        return count == 0 ? 0 : 1;
    }
    flash_lock();
    for (uint32_t i = 0; i < count; i++) {
        if (read_block(dest + i * FILESYSTEM_BLOCK_SIZE, (uint64_t)block + i) != 0) {
            printk("error reading block %04d\n", (int)(block + i));
            flash_unlock();
            return 1;
        }
    }
    flash_unlock();
    return 0;
}

int supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t count) {
    if (filesystem_area == nullptr) {
        return count == 0 ? 0 : 1;
    }
    flash_lock();
    for (uint32_t i = 0; i < count; i++) {
        if (write_block(src + i * FILESYSTEM_BLOCK_SIZE, (uint64_t)block + i) != 0) {
            flash_unlock();
            return 1;
        }
    }
    flash_unlock();
    return 0;
}

int port_internal_flash_flush(void) {
    if (filesystem_area == nullptr) {
        return 0;
    }
    flash_lock();
    int rc = _flush_keep_cache(true);
    flash_unlock();
    return rc;
}

int supervisor_flash_release_cache(void) {
    if (filesystem_area == nullptr) {
        return 0;
    }
    flash_lock();
    int rc = _flush_keep_cache(false);
    flash_unlock();
    return rc;
}

// ---- Device level ----------------------------------------------------------

int flash_read_blocks(om_obj_t self, uint8_t *dest, uint32_t block, uint32_t count) {
    (void)self;
    if (count == 0) {
        return 0;
    }
    if (block == 0) {
        build_partition_table(dest);
        return count > 1 ? supervisor_flash_read_blocks(dest + FILESYSTEM_BLOCK_SIZE, 0, count - 1) : 0;
    }
    return supervisor_flash_read_blocks(dest, block - 1, count);
}

int flash_write_blocks(om_obj_t self, const uint8_t *src, uint32_t block, uint32_t count) {
    (void)self;
    if (block == 0) {
        return count > 1 ? 1 : 0;
    }
    if (filesystem_area == nullptr) {
        return count == 0 ? 0 : 1;
    }
    flash_lock();
    if (!filesystem_dirty) {
        supervisor_enable_tick();
        filesystem_dirty = true;
    }
    int rc = supervisor_flash_write_blocks(src, block - 1, count);
    flash_unlock();
    return rc;
}

int supervisor_flash_flush(void) {
    if (filesystem_area == nullptr) {
        return 0;
    }
    flash_lock();
    int rc = port_internal_flash_flush();
    if (rc == 0) {
        if (filesystem_dirty) {
            supervisor_disable_tick();
        }
        filesystem_dirty = false;
    }
    flash_unlock();
    return rc;
}

bool flash_ioctl(om_obj_t self, uint32_t cmd, uint32_t arg, uint32_t *out) {
    (void)self;
    (void)arg;
    if (out != nullptr) {
        *out = 0;
    }
    switch (cmd) {
        case 1:
            supervisor_flash_init();
            return true;
        case 2:
        case 3:
            (void)supervisor_flash_flush();  // the protocol has no way to report it
            return true;
        case 4:
            if (out != nullptr) {
                *out = 1 + supervisor_flash_get_block_count();
            }
            return true;
        case 5:
            if (out != nullptr) {
                *out = supervisor_flash_get_block_size();
            }
            return true;
        default:
            return false;
    }
}

// ---- Views and fault hooks for tests ---------------------------------------

void internal_flash_fail_alloc_after(uint32_t n, bool persistent) { alloc_fault_state = {n, persistent, false}; }

void internal_flash_clear_faults(void) { alloc_fault_state = {0, false, false}; }

bool internal_flash_has_cache(void) { return flash_cache_table != nullptr; }

int32_t internal_flash_current_page(void) { return _current_page_address; }

int32_t internal_flash_scratch_page(void) { return _scratch_page_address; }

bool internal_flash_dirty(void) { return filesystem_dirty; }

int32_t internal_flash_record_page(void) { return _record_page_address; }

uint32_t internal_flash_next_slot(void) { return _next_slot; }

int32_t internal_flash_pending_page(void) { return _pending_slot == -1 ? -1 : _pending_page; }

void internal_flash_forget(void) {
    if (filesystem_area == nullptr) {
        return;
    }
    flash_lock();
    free_cache();
    port_free(_row_flags);
    _row_flags = nullptr;
    _current_page_address = -1;
    _pending_slot = -1;
    _pending_page = -1;
    _next_slot = 0;
    if (filesystem_dirty) {
        supervisor_disable_tick();
    }
    filesystem_dirty = false;
    filesystem_area = nullptr;
    flash_unlock();
}
