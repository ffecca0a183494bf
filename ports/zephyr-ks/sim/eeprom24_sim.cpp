// A serial EEPROM of the common 24 series (24C02 ... 24C512 geometry) on
// I2C, its contents kept in a host file.
//
// Datasheet behaviour: a write transaction starts with the word address
// (one byte for parts up to 256 bytes, two bytes, high first, above); data
// bytes that follow are latched into the page buffer at the address
// pointer, which then advances within the page only: past the page's last
// byte it wraps to the page's first, so more than a page of data overwrites
// the bytes latched first. The stop condition starts the internal write
// cycle (5 ms) if data bytes were latched; during it the device does not
// acknowledge its address (acknowledge polling). A write of the address
// alone (the "dummy write" of a random read) only sets the pointer. A read
// sends the byte at the pointer and advances it through the whole array,
// wrapping from the last byte to the first. A start before the stop
// abandons the latched data.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "sim/bus_devices.h"

namespace {

ks_eeprom24 *of(ks_i2c_target *t) { return reinterpret_cast<ks_eeprom24 *>(t); }

bool busy(ks_eeprom24 *e) { return e->now_us() < e->busy_until; }

bool on_start(ks_i2c_target *t, bool read) {
    ks_eeprom24 *e = of(t);
    if (busy(e)) {
        return false;
    }
    e->writing = !read;
    e->addr_seen = 0;
    e->latched = 0;
    memset(e->page_dirty, 0, e->page_size);
    return true;
}

bool on_write(ks_i2c_target *t, uint8_t byte) {
    ks_eeprom24 *e = of(t);
    if (e->addr_seen < e->addr_bytes) {
        if (e->addr_seen == 0) {
            e->pointer = e->addr_bytes == 2 ? (uint32_t)byte << 8 : byte;
        } else {
            e->pointer |= byte;
        }
        e->pointer &= e->size - 1;
        ++e->addr_seen;
        if (e->addr_seen == e->addr_bytes) {
            e->page_base = e->pointer & ~(uint32_t)(e->page_size - 1);
            memcpy(e->page, e->mem + e->page_base, e->page_size);
        }
        return true;
    }
    uint32_t offset = e->pointer - e->page_base;
    e->page[offset] = byte;
    e->page_dirty[offset] = 1;
    ++e->latched;
    e->pointer = e->page_base + ((offset + 1) % e->page_size);
    return true;
}

uint8_t on_read(ks_i2c_target *t) {
    ks_eeprom24 *e = of(t);
    uint8_t byte = e->mem[e->pointer];
    e->pointer = (e->pointer + 1) & (e->size - 1);
    return byte;
}

void on_stop(ks_i2c_target *t) {
    ks_eeprom24 *e = of(t);
    if (e->writing && e->latched > 0) {
        for (uint32_t i = 0; i < e->page_size; ++i) {
            if (e->page_dirty[i]) {
                e->mem[e->page_base + i] = e->page[i];
            }
        }
        // The host file gets the page at once: a crash of the simulator
        // during the write cycle keeps it, which is the part's behaviour
        // for a cycle that completes.
        ssize_t n = pwrite(e->fd, e->mem + e->page_base, e->page_size, e->page_base);
        (void)n;
        e->busy_until = e->now_us() + e->write_cycle_us;
    }
    e->writing = false;
    e->latched = 0;
}

const ks_i2c_target_ops eeprom_ops = {on_start, on_write, on_read, on_stop};

}   // namespace

int ks_eeprom24_init(ks_eeprom24 *e, uint8_t address, const char *path, uint32_t size, uint16_t page_size) {
    memset(e, 0, sizeof(*e));
    e->fd = -1;
    if (size < 128 || size > 65536 || (size & (size - 1)) != 0 || page_size < 8 || page_size > 256 ||
        (page_size & (page_size - 1)) != 0 || page_size > size) {
        return -EINVAL;
    }
    e->target.ops = &eeprom_ops;
    e->target.address = address;
    e->size = size;
    e->page_size = page_size;
    e->addr_bytes = size > 256 ? 2 : 1;
    e->write_cycle_us = 5000;
    e->now_us = ks_model_clock_us;
    e->mem = static_cast<uint8_t *>(malloc(size));
    e->page = static_cast<uint8_t *>(malloc(page_size));
    e->page_dirty = static_cast<uint8_t *>(calloc(page_size, 1));
    if (e->mem == nullptr || e->page == nullptr || e->page_dirty == nullptr) {
        ks_eeprom24_close(e);
        return -ENOMEM;
    }
    e->fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (e->fd < 0) {
        int err = -errno;
        ks_eeprom24_close(e);
        return err;
    }
    memset(e->mem, 0xFF, size);
    ssize_t n = pread(e->fd, e->mem, size, 0);
    if (n < 0) {
        int err = -errno;
        ks_eeprom24_close(e);
        return err;
    }
    if ((uint32_t)n < size) {
        // A new or short file: the erased state of the missing bytes.
        if (pwrite(e->fd, e->mem + n, size - n, n) != (ssize_t)(size - n)) {
            ks_eeprom24_close(e);
            return -EIO;
        }
    }
    return 0;
}

void ks_eeprom24_close(ks_eeprom24 *e) {
    if (e->fd >= 0) {
        close(e->fd);
    }
    free(e->mem);
    free(e->page);
    free(e->page_dirty);
    e->fd = -1;
    e->mem = e->page = e->page_dirty = nullptr;
}
