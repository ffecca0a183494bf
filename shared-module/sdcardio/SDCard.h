// An SD card on an SPI bus: initialisation in SPI mode and block access.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "shared-bindings/busio/SPI.h"

struct sdcardio_sdcard_obj_t {
    om_obj_base_t base;
    busio_spi_obj_t *bus;   // null once deinitialised
    om_obj_t cs;            // a DigitalInOut
    bool own_cs;            // the chip-select line was made here
    bool cs_on_port_heap;
    int cdv;   // 512: byte-addressed card, 1: block-addressed
    uint32_t baudrate;
    uint32_t sectors;      // 512-byte blocks
    uint32_t next_block;   // the block an open multi-block write expects next
    bool in_cmd25;
    bool persistent_mount;
};

extern const om_obj_type_t sdcardio_sdcard_type;

// Initialises the card; raises OSError naming the step that failed.
void common_hal_sdcardio_sdcard_construct(sdcardio_sdcard_obj_t *self, busio_spi_obj_t *bus, om_obj_t cs_pin,
                                          uint32_t baudrate);
bool common_hal_sdcardio_sdcard_deinited(sdcardio_sdcard_obj_t *self);
void common_hal_sdcardio_sdcard_deinit(sdcardio_sdcard_obj_t *self);
uint32_t common_hal_sdcardio_sdcard_get_blockcount(sdcardio_sdcard_obj_t *self);
// Each 0 or a negative errno (-116 bus or card not ready in time, -5 a
// transfer that failed).
int common_hal_sdcardio_sdcard_readblocks(sdcardio_sdcard_obj_t *self, uint32_t start_block, uint8_t *buf,
                                          uint32_t nblocks);
int common_hal_sdcardio_sdcard_writeblocks(sdcardio_sdcard_obj_t *self, uint32_t start_block, const uint8_t *buf,
                                           uint32_t nblocks);
int common_hal_sdcardio_sdcard_sync(sdcardio_sdcard_obj_t *self);
