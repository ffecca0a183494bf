// The flash block device over the drive's flash partition (supervisor/flash.h),
// portable: the port supplies the partition, its geometry and the lock
// (supervisor/flash_partition.h); the commit records are kept by the journal
// (supervisor/shared/flash_journal.cpp).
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
//      programmed into the next free 16-byte slot of the record page (the
//      journal);
//   3. P is erased and programmed with the new content;
//   4. the record's done word is programmed to zero.
// Power lost before step 2 is complete leaves P as it was (the unflushed
// writes are lost, as with any write-back cache); after it, start-up
// (flash_journal_recover) finds the record still pending, checks the
// scratch page against its CRC and repeats step 3. Either way every block of
// P is all old or all new. Programming only clears bits, so the done word
// (and a torn slot) can be zeroed without an erase.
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
// Journal invariant: while a record is pending (flash_journal_pending_page()
// != -1) the scratch page holds the complete new content of its page and is
// neither erased nor programmed; the pending page is only read through the
// cache or the scratch page, and is not programmed directly, until the
// commit is completed (settle_pending).
//
// All state is guarded by the port's flash lock (recursive: a write that has
// to flush the old page re-enters it).
#include "supervisor/shared/internal_flash.h"

#include <cstddef>
#include <cstring>

#include "lib/inflate/inflate.h"
#include "supervisor/flash.h"
#include "supervisor/flash_partition.h"
#include "supervisor/port.h"
#include "supervisor/shared/flash_journal.h"
#include "supervisor/shared/tick.h"

namespace {

constexpr uint32_t FILESYSTEM_BLOCK_SIZE = FLASH_BLOCK_SIZE;
// Row flags, per block of the current page.
constexpr uint8_t ROW_CACHED = 1;  // current content in the cache / scratch page
constexpr uint8_t ROW_DIRTY = 2;   // written since the last write-back
constexpr uint8_t ROW_ERASED = 4;  // all erase-value bytes: no programming needed
// Bytes read per step when testing a block for erased.
constexpr uint32_t COPY_CHUNK = 128;

bool filesystem_ready;  // supervisor_flash_init succeeded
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
int32_t _record_page_address;  // the journal's record page, before the scratch page

struct alloc_fault {
    uint32_t countdown;  // 0 = none armed
    bool persistent;
    bool tripped;
} alloc_fault_state;

void flash_lock(void) { port_flash_lock(); }
void flash_unlock(void) { port_flash_unlock(); }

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

// ---- Flash access ----------------------------------------------------------

// Each returns 0 or 1; the port logs the driver's error.
int flash_read(int32_t off, void *dst, uint32_t len) { return port_flash_read((uint32_t)off, dst, len); }
int flash_write(int32_t off, const void *src, uint32_t len) { return port_flash_write((uint32_t)off, src, len); }
int flash_erase_page(int32_t off) { return port_flash_erase((uint32_t)off, _page_size); }

bool all_erased(const uint8_t *bytes, uint32_t len) { return flash_all_erased(bytes, len, _erase_value); }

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

int copy_block(int32_t from, int32_t to) { return flash_copy_block((uint32_t)from, (uint32_t)to, _erase_value); }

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
        port_log("Unable to allocate ram cache table\n");
        return flash_erase_page(_scratch_page_address);
    }
    memset(flash_cache_table, 0, _blocks_per_page * sizeof(uint8_t *));
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        flash_cache_table[i] = (uint8_t *)cache_alloc(FILESYSTEM_BLOCK_SIZE);
        if (flash_cache_table[i] == nullptr) {
            port_log("Unable to allocate ram cache pages\n");
            free_cache();
            return flash_erase_page(_scratch_page_address);
        }
    }
    return 0;
}

// ---- Commits ------------------------------------------------------------------

// Completes the pending commit (steps 3 and 4 from the scratch page). In
// scratch mode with the pending page current, the page is then complete in
// flash and is let go (the scratch page must be erased before it is written
// again). 0 or 1; on failure the commit stays pending.
int complete_pending(void) {
    int32_t page = flash_journal_pending_page();
    if (flash_journal_complete() != 0) {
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
int settle_pending(void) { return flash_journal_pending_page() == -1 ? 0 : complete_pending(); }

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

// CRC-32 (zlib's, from the DEFLATE kit) of the page the cache holds (all
// rows ROW_CACHED).
uint32_t cache_crc(void) {
    uint32_t crc = 0;
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        crc = inflate_crc32(crc, flash_cache_table[i], FILESYSTEM_BLOCK_SIZE);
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
        flash_journal_scratch_crc(&got) != 0) {
        return 1;
    }
    if (got != want) {
        port_log("flash journal: scratch page does not verify\n");
        return 1;
    }
    if (flash_journal_begin((uint32_t)_current_page_address, want) != 0) {
        return 1;
    }
    if (flash_erase_page(_current_page_address) != 0 || program_cache_into(_current_page_address) != 0 ||
        flash_journal_end() != 0) {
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
    if (flash_journal_scratch_crc(&crc) != 0 || flash_journal_begin((uint32_t)_current_page_address, crc) != 0) {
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
        port_log("error writing block %04d\n", (int)block);  // block < 2^32 here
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
    int32_t pending_page = flash_journal_pending_page();
    if (pending_page != -1 && page_of(off) == pending_page && pending_page != _current_page_address &&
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
    if (flash_journal_pending_page() != -1 && page_of(off) == flash_journal_pending_page()) {
        // The page may be half rewritten; its new content is in the scratch page.
        return flash_read(_scratch_page_address + block_offset(row), dest, FILESYSTEM_BLOCK_SIZE);
    }
    return flash_read(off, dest, FILESYSTEM_BLOCK_SIZE);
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
    if (filesystem_ready) {
        return;
    }
    flash_lock();
    port_flash_geometry_t g;
    if (port_flash_open(&g) != 0) {
        flash_unlock();
        return;
    }
    _erase_value = g.erase_value;
    _page_size = g.first_page_size < FILESYSTEM_BLOCK_SIZE ? FILESYSTEM_BLOCK_SIZE : g.first_page_size;
    _blocks_per_page = _page_size / FILESYSTEM_BLOCK_SIZE;
    _page_mask = -(int32_t)_page_size;
    _scratch_page_address = (int32_t)g.last_page_offset;
    if (_scratch_page_address < 2 * (int32_t)_page_size) {
        port_log("no flash found for filesystem\n");  // no room for a record page and a drive
        flash_unlock();
        return;
    }
    port_log("  erase page size %d\n", (int)_page_size);
    port_log("  blocks per page %d\n", (int)_blocks_per_page);
    _row_flags = (uint8_t *)port_malloc(_blocks_per_page);
    if (_row_flags == nullptr) {
        port_log("Unable to allocate row flags (%d bytes)\n", (int)_blocks_per_page);
        flash_unlock();
        return;
    }
    clear_rows();
    _current_page_address = -1;
    _record_page_address = _scratch_page_address - (int32_t)_page_size;
    block_count = (uint32_t)_record_page_address / FILESYSTEM_BLOCK_SIZE;
    flash_journal_setup((uint32_t)_record_page_address, (uint32_t)_scratch_page_address, _page_size, _erase_value);
    filesystem_ready = true;
    flash_journal_recover();
    flash_unlock();
}

uint32_t supervisor_flash_get_block_size(void) { return FILESYSTEM_BLOCK_SIZE; }

uint32_t supervisor_flash_get_block_count(void) { return filesystem_ready ? block_count : 0; }

int supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t count) {
    if (!filesystem_ready) {
        return count == 0 ? 0 : 1;
    }
    flash_lock();
    for (uint32_t i = 0; i < count; i++) {
        if (read_block(dest + i * FILESYSTEM_BLOCK_SIZE, (uint64_t)block + i) != 0) {
            port_log("error reading block %04d\n", (int)(block + i));
            flash_unlock();
            return 1;
        }
    }
    flash_unlock();
    return 0;
}

int supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t count) {
    if (!filesystem_ready) {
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
    if (!filesystem_ready) {
        return 0;
    }
    flash_lock();
    int rc = _flush_keep_cache(true);
    flash_unlock();
    return rc;
}

int supervisor_flash_release_cache(void) {
    if (!filesystem_ready) {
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
    if (!filesystem_ready) {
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
    if (!filesystem_ready) {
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

uint32_t internal_flash_next_slot(void) { return flash_journal_next_slot(); }

int32_t internal_flash_pending_page(void) { return flash_journal_pending_page(); }

void internal_flash_forget(void) {
    if (!filesystem_ready) {
        return;
    }
    flash_lock();
    free_cache();
    port_free(_row_flags);
    _row_flags = nullptr;
    _current_page_address = -1;
    flash_journal_setup((uint32_t)_record_page_address, (uint32_t)_scratch_page_address, _page_size, _erase_value);
    if (filesystem_dirty) {
        supervisor_disable_tick();
    }
    filesystem_dirty = false;
    filesystem_ready = false;
    flash_unlock();
}
