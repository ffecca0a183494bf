// The flash block device over the "kestrun" partition (supervisor/flash.h).
//
// Flash erases whole pages (4096 bytes) while the drive writes 512-byte
// blocks. A block whose flash is still erased is programmed in place. A
// write into a page that holds data makes that page current: its new blocks
// are kept in a RAM copy of the page (the cache) and the page is rewritten by
// one erase-and-program when the drive is flushed or the writer moves to
// another page. Without memory for the cache, the partition's last erase page
// (the scratch page, not part of the drive) stands in for it.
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
// All state is guarded by flash_mutex (recursive: a write that has to flush
// the old page re-enters it).
#include <zephyr/kernel.h>
#include <zephyr/storage/flash_map.h>
#include <zephyr/sys/printk.h>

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

bool page_is_dirty(void) {
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (_row_flags[i] & ROW_DIRTY) {
            return true;
        }
    }
    return false;
}

// Cache mode write-back: fill the rows not yet cached from flash, erase the
// page, program every row that is not erased. Any failure returns 1 with
// ROW_DIRTY kept, so the cache still holds the page and a retry erases and
// programs it again. 0 when the page in flash matches the cache.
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
    if (flash_erase_page(_current_page_address) != 0) {
        return 1;
    }
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (!(_row_flags[i] & ROW_ERASED) &&
            flash_write(_current_page_address + block_offset(i), flash_cache_table[i], FILESYSTEM_BLOCK_SIZE) != 0) {
            return 1;
        }
    }
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        _row_flags[i] &= (uint8_t)~ROW_DIRTY;
    }
    return 0;
}

// Scratch mode write-back: complete the scratch page with the rows not in it
// yet, erase the page, copy the scratch page back. Only when all of that
// succeeds is the page dropped (current page := none): the scratch page then
// holds a copy that must be erased before it is written again, which the
// next entry into scratch mode does. On failure the page stays current and
// the rows already in the scratch page stay ROW_CACHED, so a retry goes on
// where this one stopped. 0 or 1.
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
    if (flash_erase_page(_current_page_address) != 0) {
        return 1;
    }
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (copy_block(_scratch_page_address + block_offset(i), _current_page_address + block_offset(i)) != 0) {
            return 1;
        }
    }
    _current_page_address = -1;
    clear_rows();
    return 0;
}

// Writes the current page back; without `keep` also frees the cache, but
// only after a successful write-back. Caller holds the mutex. 0 or 1.
int _flush_keep_cache(bool keep) {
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
    if (_current_page_address != -1 && _flush_keep_cache(true) != 0) {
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
    block_count = (uint32_t)_scratch_page_address / FILESYSTEM_BLOCK_SIZE;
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
