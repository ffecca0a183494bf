// The non-volatile byte array on flash partition 1 ("nvm"). Writes go page
// by page: read the erase page, change it in scratch memory, erase it,
// write it back, as NOR flash requires.
#include "shared-bindings/nvm/ByteArray.h"

#include <cstring>

#include <zephyr/storage/flash_map.h>

#include "py/gc.h"
#include "py/misc.h"

// Carries nothing but its type. The open partition and its page size are file-level state, which
// is why the functions below ignore self.
const nvm_bytearray_obj_t common_hal_mcu_nvm_obj = {{&nvm_bytearray_type}};

// Opened on first use; a failed open leaves the area null for good.
static const struct flash_area *nvm_area = nullptr;
static bool nvm_tried = false;
// Size of the erase page at the start of the partition, used for the whole of it. It is nonzero
// whenever nvm_area is set, so the modulo in set_bytes cannot divide by zero.
static size_t erase_size = 0;

static const struct flash_area *nvm_open(void) {
    if (!nvm_tried) {
        nvm_tried = true;
        const struct flash_area *fa = nullptr;
        if (flash_area_open(FIXED_PARTITION_ID_NVM, &fa) == 0) {
            struct flash_pages_info info;
            // The page lookup takes an offset within the whole flash device, hence fa_off; the
            // flash_area calls below take offsets within the partition.
            if (flash_get_page_info_by_offs(flash_area_get_device(fa), fa->fa_off, &info) == 0 && info.size != 0) {
                erase_size = info.size;
                nvm_area = fa;
            } else {
                flash_area_close(fa);
            }
        }
    }
    return nvm_area;
}

uint32_t common_hal_nvm_bytearray_get_length(const nvm_bytearray_obj_t *self) {
    (void)self;
    const struct flash_area *fa = nvm_open();
    return fa == nullptr ? 0 : (uint32_t)fa->fa_size;
}

bool common_hal_nvm_bytearray_get_bytes(const nvm_bytearray_obj_t *self, uint32_t index, uint32_t len,
                                        uint8_t *values) {
    (void)self;
    const struct flash_area *fa = nvm_open();
    return fa != nullptr && flash_area_read(fa, (off_t)index, values, len) == 0;
}

// Pages finished before a failure stay written, so false does not mean that nothing changed.
bool common_hal_nvm_bytearray_set_bytes(const nvm_bytearray_obj_t *self, uint32_t index, const uint8_t *values,
                                        uint32_t len) {
    (void)self;
    const struct flash_area *fa = nvm_open();
    if (fa == nullptr) {
        return false;
    }
    if (len == 0) {
        return true;
    }
    uint8_t *page = static_cast<uint8_t *>(m_malloc(erase_size));
    bool ok = true;
    while (len > 0 && ok) {
        // With 4096-byte pages, index 4090 and len 10, the first round has in_page 4090,
        // page_start 0 and n 6; the second starts at index 4096 with in_page 0 and writes the
        // other 4 bytes.
        size_t in_page = index % erase_size;
        off_t page_start = (off_t)(index - in_page);
        size_t n = erase_size - in_page < len ? erase_size - in_page : len;
        // The whole page is read first because the erase also wipes the neighbouring bytes, which
        // must be written back unchanged.
        ok = flash_area_read(fa, page_start, page, erase_size) == 0;
        if (ok) {
            memcpy(page + in_page, values, n);
            ok = flash_area_erase(fa, page_start, erase_size) == 0 &&
                 flash_area_write(fa, page_start, page, erase_size) == 0;
        }
        index += n;
        values += n;
        len -= n;
    }
    m_free(page);
    return ok;
}
