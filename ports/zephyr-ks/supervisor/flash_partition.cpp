// The internal drive's flash partition on the RTOS: the fixed partition
// "kestrun" through the flash map, its erase-page geometry from the flash
// driver, driver errors logged, and the recursive mutex around all flash
// access (supervisor/flash_partition.h).
#include "supervisor/flash_partition.h"

#include <zephyr/kernel.h>
#include <zephyr/storage/flash_map.h>
#include <zephyr/logging/log.h>

LOG_MODULE_REGISTER(flash);

namespace {

struct k_mutex flash_mutex;
bool flash_mutex_ready;
const struct flash_area *filesystem_area;

// Looks up the erase page of a partition offset. 0 or the driver's error.
int page_info(uint32_t off, struct flash_pages_info *info) {
    return flash_get_page_info_by_offs(flash_area_get_device(filesystem_area), filesystem_area->fa_off + off, info);
}

}  // namespace

int port_flash_open(port_flash_geometry_t *geometry) {
    const struct flash_area *fa = nullptr;
    int rc = flash_area_open(FIXED_PARTITION_ID_KESTRUN, &fa);
    if (rc != 0) {
        LOG_ERR("Unable to open KESTRUN flash area: %d", rc);
        return 1;
    }
    if (fa == nullptr) {
        LOG_ERR("no flash found for filesystem");
        return 1;
    }
    filesystem_area = fa;
    struct flash_pages_info first, last;
    if (fa->fa_size < 512 || page_info(0, &first) != 0 || page_info((uint32_t)(fa->fa_size - 512), &last) != 0) {
        LOG_ERR("no flash found for filesystem");
        filesystem_area = nullptr;
        return 1;
    }
    geometry->size = (uint32_t)fa->fa_size;
    geometry->first_page_size = (uint32_t)first.size;
    geometry->last_page_offset = (uint32_t)(last.start_offset - fa->fa_off);
    geometry->erase_value = flash_get_parameters(flash_area_get_device(fa))->erase_value;
    return 0;
}

int port_flash_read(uint32_t off, void *dst, uint32_t len) {
    int rc = flash_area_read(filesystem_area, off, dst, len);
    if (rc != 0) {
        LOG_ERR("flash read failed: %d (address %x length %d)", rc, (unsigned)off, (int)len);
        return 1;
    }
    return 0;
}

int port_flash_write(uint32_t off, const void *src, uint32_t len) {
    int rc = flash_area_write(filesystem_area, off, src, len);
    if (rc != 0) {
        LOG_ERR("flash write failed: %d (address %x length %d)", rc, (unsigned)off, (int)len);
        return 1;
    }
    return 0;
}

int port_flash_erase(uint32_t off, uint32_t len) {
    int rc = flash_area_erase(filesystem_area, off, len);
    if (rc != 0) {
        LOG_ERR("Erase of %d failed: %d", (int)off, rc);
        return 1;
    }
    return 0;
}

void port_flash_lock(void) {
    // The first lock comes from supervisor_flash_init on the main thread,
    // before the USB thread can reach the drive.
    if (!flash_mutex_ready) {
        k_mutex_init(&flash_mutex);
        flash_mutex_ready = true;
    }
    k_mutex_lock(&flash_mutex, K_FOREVER);
}

void port_flash_unlock(void) { k_mutex_unlock(&flash_mutex); }
