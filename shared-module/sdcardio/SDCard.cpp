// The SD card driver in SPI mode over a busio SPI bus.
//
// Every transaction takes the bus (waiting up to 250 ms for its lock),
// configures it for the card (mode 0, 8 bits, the card's rate) and selects
// the card; it ends with one clock byte sent deselected and the lock given
// back. A sequential write is kept open between calls (CMD25 without its
// stop token), so writing blocks 10 and 11 in two calls is one multi-block
// write; any other command, and sync, closes it first. Results are 0 or a
// negative errno: -116 when the bus or the card is not ready in time, -5
// when a transfer fails.
#include "shared-module/sdcardio/SDCard.h"

#include "main.h"
#include "py/gc.h"
#include "py/runtime.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

namespace {

// Drives an SD card over SPI: starts it up, reads and writes 512-byte blocks and keeps a
// sequential write open across calls. Public operations that talk to the card take the bus with
// lock_and_configure_bus, send commands through cmd and, once they hold the lock, finish with
// extraclock_and_unlock_bus. The constructor runs init_card, which settles cdv and sectors; block
// addresses are later scaled by cdv. in_cmd25 and next_block describe the open write: writeblocks
// sets them, stop_cmd25 clears the flag, and cmd calls stop_cmd25 before sending its frame.
constexpr int kEIO = 5;
constexpr int kETIMEDOUT = 116;

// CRC-7 of a command frame, highest bit first. After the shift, bit 7 holds the bit pushed out of
// the 7-bit remainder, and the final mask drops it. The frame 0x40 0 0 0 0 gives 0x4A, which cmd
// sends as 0x4A << 1 | 1 = 0x95.
uint8_t crc7(const uint8_t *data, size_t len) {
    uint8_t crc = 0;
    for (size_t i = 0; i < len; ++i) {
        uint8_t byte = data[i];
        for (int bit = 7; bit >= 0; --bit) {
            crc <<= 1;
            if (((byte >> bit) & 1) ^ ((crc >> 7) & 1)) {
                crc ^= 0x09;
            }
        }
    }
    return crc & 0x7F;
}

// Chip select is active low: false selects the card.
void set_cs(sdcardio_sdcard_obj_t *self, bool value) { digitalinout_set_value(self->cs, value); }

// On true the caller holds the lock with the card selected and must finish with
// extraclock_and_unlock_bus. On false it holds nothing and must not unlock.
bool lock_and_configure_bus(sdcardio_sdcard_obj_t *self) {
    if (!common_hal_busio_spi_wait_for_lock(self->bus, 250)) {
        return false;
    }
    // With the VM stopped, only a card marked as a persistent mount may be used. The lock was just
    // taken, so it is given back here.
    if (!vm_is_running() && !self->persistent_mount) {
        common_hal_busio_spi_unlock(self->bus);
        return false;
    }
    common_hal_busio_spi_configure(self->bus, self->baudrate, 0, 0, 8);
    set_cs(self, false);
    return true;
}

void extraclock_and_unlock_bus(sdcardio_sdcard_obj_t *self) {
    set_cs(self, true);
    uint8_t ff = 0xFF;
    // The card lets go of its data line only when clocked after being deselected, so this byte
    // must go out before another device can get the bus.
    common_hal_busio_spi_write(self->bus, &ff, 1);
    common_hal_busio_spi_unlock(self->bus);
}

uint8_t read_byte(sdcardio_sdcard_obj_t *self, bool *ok) {
    uint8_t b = 0xFF;
    *ok = common_hal_busio_spi_read(self->bus, &b, 1, 0xFF);
    return b;
}

// Reads bytes until one satisfies done(byte), for up to timeout_ms.
template <typename F>
bool read_until(sdcardio_sdcard_obj_t *self, uint32_t timeout_ms, F done, uint8_t *out = nullptr) {
    // At least one byte is read, whatever the timeout. A failed transfer ends the wait at once,
    // and callers see the same false as for a timeout.
    uint64_t start = supervisor_ticks_ms64();
    do {
        bool ok;
        uint8_t b = read_byte(self, &ok);
        if (!ok) {
            return false;
        }
        if (done(b)) {
            if (out != nullptr) {
                *out = b;
            }
            return true;
        }
    } while (supervisor_ticks_ms64() - start < timeout_ms);
    return false;
}

bool wait_for_ready(sdcardio_sdcard_obj_t *self, uint32_t timeout_ms = 300) {
    // A busy card holds the line low; 0xFF means that it is idle.
    return read_until(self, timeout_ms, [](uint8_t b) { return b == 0xFF; });
}

// Ends an open multi-block write: the stop token, a byte, then busy. 0 or -5.
int stop_cmd25(sdcardio_sdcard_obj_t *self) {
    if (!self->in_cmd25) {
        return 0;
    }
    // Cleared before the token is sent, so that after a failure the next command does not send a
    // second stop token.
    self->in_cmd25 = false;
    uint8_t stop[2] = {0xFD, 0xFF};
    if (!common_hal_busio_spi_write(self->bus, stop, 2) || !wait_for_ready(self, 500)) {
        return -kEIO;
    }
    return 0;
}

// Sends a command; R1 (>= 0), or a negative errno. With a response buffer,
// reads `length` bytes after R1, as a data block (start token, data, CRC)
// when data_block.
int cmd(sdcardio_sdcard_obj_t *self, uint8_t index, uint32_t argument, uint8_t *response, size_t length,
        bool data_block, bool wait) {
    // A command frame must not be sent inside an open write, where the card expects a data or stop
    // token. If closing fails, the command is not sent.
    if (stop_cmd25(self) != 0) {
        return -kEIO;
    }
    // The first byte is 0x40 plus the command number, so CMD17 is 0x51; the argument follows,
    // highest byte first.
    uint8_t frame[6] = {(uint8_t)(0x40 | index),  (uint8_t)(argument >> 24), (uint8_t)(argument >> 16),
                        (uint8_t)(argument >> 8), (uint8_t)argument,         0};
    frame[5] = (uint8_t)(crc7(frame, 5) << 1 | 1);
    // CMD0 and CMD12 are sent with wait false: before the one the card may not be in SPI mode yet,
    // and during the other it may still be sending data.
    if (wait && !wait_for_ready(self)) {
        return -kETIMEDOUT;
    }
    if (!common_hal_busio_spi_write(self->bus, frame, 6)) {
        return -kEIO;
    }
    uint8_t r1 = 0xFF;
    // The card sends 0xFF until its answer is ready; R1 is the first byte with bit 7 clear.
    if (!read_until(
            self, 500, [](uint8_t b) { return (b & 0x80) == 0; }, &r1)) {
        return -kEIO;
    }
    if (response == nullptr) {
        return r1;
    }
    if (data_block && !read_until(self, 500, [](uint8_t b) { return b == 0xFE; })) {
        return -kEIO;
    }
    if (!common_hal_busio_spi_read(self->bus, response, length, 0xFF)) {
        return -kEIO;
    }
    if (data_block) {
        // The two CRC bytes belong to the block and must be clocked out, or they would be left in
        // front of the next reply.
        uint8_t crc[2];
        if (!common_hal_busio_spi_read(self->bus, crc, 2, 0xFF)) {
            return -kEIO;
        }
    }
    return r1;
}

// Waits ms milliseconds, background callbacks running.
void pause_ms(uint32_t ms) { om_hal_delay_ms(ms); }

// The initialisation steps; null on success, else the failure's message.
om_rom_error_text_t init_card(sdcardio_sdcard_obj_t *self) {
    // Clocks with the card deselected put it into SPI mode.
    set_cs(self, true);
    // Ten bytes make 80 clocks, above the 74 that an SD card needs after power-up.
    uint8_t ones[10];
    for (uint8_t &b : ones) {
        b = 0xFF;
    }
    common_hal_busio_spi_write(self->bus, ones, sizeof ones);
    set_cs(self, false);

    bool idle = false;
    for (int i = 0; i < 5 && !idle; ++i) {
        wait_for_ready(self);
        // R1 of exactly 1 means idle with no error bit set. Up to five tries are made.
        idle = cmd(self, 0, 0, nullptr, 0, false, false) == 1;
    }
    if (!idle) {
        return OM_ERROR_TEXT("no SD card");
    }

    uint8_t r7[4];
    // Version 2 cards know CMD8 and answer 1 (idle). Older ones answer 5, idle plus illegal
    // command, and take the other branch.
    int r1 = cmd(self, 8, 0x1AA, r7, 4, false, true);
    if (r1 == 1) {
        bool ready = false;
        uint64_t start = supervisor_ticks_ms64();
        while (!ready && supervisor_ticks_ms64() - start < 500) {
            pause_ms(50);
            uint8_t ocr[4];
            cmd(self, 58, 0, ocr, 4, false, true);
            cmd(self, 55, 0, nullptr, 0, false, true);
            // CMD55 makes the next command an application command, so the two must stay adjacent.
            // Argument bit 30 announces support for high-capacity cards, and R1 turns 0 once
            // start-up is complete.
            ready = cmd(self, 41, 0x40000000, nullptr, 0, false, true) == 0;
        }
        if (!ready) {
            return OM_ERROR_TEXT("timeout waiting for v2 card");
        }
        uint8_t ocr[4];
        // This OCR bit marks a card addressed by block number, so cdv becomes 1; otherwise it
        // stays 512 and addresses are in bytes.
        if (cmd(self, 58, 0, ocr, 4, false, true) == 0 && (ocr[0] & 0x40)) {
            self->cdv = 1;
        }
    } else if (r1 == 5) {
        // ACMD41 with argument 0: a version 1 card answers CMD41 only as an
        // application command.
        bool ready = false;
        uint64_t start = supervisor_ticks_ms64();
        while (!ready && supervisor_ticks_ms64() - start < 500) {
            cmd(self, 55, 0, nullptr, 0, false, true);
            ready = cmd(self, 41, 0, nullptr, 0, false, true) == 0;
        }
        if (!ready) {
            return OM_ERROR_TEXT("timeout waiting for v1 card");
        }
    } else {
        return OM_ERROR_TEXT("couldn't determine SD card version");
    }

    uint8_t csd[16];
    if (cmd(self, 9, 0, csd, 16, true, true) != 0) {
        return OM_ERROR_TEXT("no response from SD card");
    }
    uint8_t version = csd[0] >> 6;
    if (version == 0) {
        uint32_t c_size = (uint32_t)(csd[6] & 3) << 10 | (uint32_t)csd[7] << 2 | csd[8] >> 6;
        uint32_t mult = (uint32_t)((csd[9] & 3) << 1 | csd[10] >> 7) + 2;
        // Block length in sectors, times the multiplier, times c_size + 1. With a length field of
        // 9, a multiplier field of 7 (mult = 9) and c_size = 3751 this is 1 * 512 * 3752 = 1921024
        // sectors.
        self->sectors = ((1u << (csd[5] & 0x0F)) / 512) * (1u << mult) * (c_size + 1);
    } else if (version == 1) {
        self->sectors = ((uint32_t)(csd[8] << 8 | csd[9]) + 1) * 1024;
    } else {
        return OM_ERROR_TEXT("SD card CSD format not supported");
    }

    if (cmd(self, 16, 512, nullptr, 0, false, true) != 0) {
        return OM_ERROR_TEXT("can't set 512 block size");
    }
    return nullptr;
}

void free_cs(sdcardio_sdcard_obj_t *self) {
    // Only a pin object created by the constructor is shut down and freed; one supplied by the
    // caller is just let go. The resets below make a second call harmless.
    if (self->own_cs && self->cs != om_const_none) {
        digitalinout_deinit(self->cs);
        if (self->cs_on_port_heap) {
            port_free(om_obj_to_ptr<void>(self->cs));
        }
    }
    self->cs = om_const_none;
    self->own_cs = false;
}

}   // namespace

void common_hal_sdcardio_sdcard_construct(sdcardio_sdcard_obj_t *self, busio_spi_obj_t *bus, om_obj_t cs_pin,
                                          uint32_t baudrate) {
    self->bus = bus;
    self->in_cmd25 = false;
    self->persistent_mount = false;
    // The pin object must live as long as self, so when self is outside the GC heap the pin is
    // allocated on the port heap, and free_cs returns it there.
    self->cs_on_port_heap = !gc_ptr_on_heap(self);
    self->cs = digitalinout_protocol_from_pin(cs_pin, OM_QSTR_cs, false, self->cs_on_port_heap, &self->own_cs);
    digitalinout_switch_to_output(self->cs, true, DRIVE_MODE_PUSH_PULL);
    self->cdv = 512;
    // Cards must be started at no more than 400 kHz. The requested rate is stored only after
    // init_card succeeds and takes effect at the next lock_and_configure_bus.
    self->baudrate = 250000;
    self->sectors = 0;
    if (!lock_and_configure_bus(self)) {
        free_cs(self);
        self->bus = nullptr;
        om_raise_OSError(11);
    }
    om_rom_error_text_t failure = init_card(self);
    // The bus is released before the failure is examined, because raising does not return here.
    extraclock_and_unlock_bus(self);
    if (failure != nullptr) {
        free_cs(self);
        self->bus = nullptr;
        om_raise_OSError_msg(failure);
    }
    self->baudrate = baudrate;
}

bool common_hal_sdcardio_sdcard_deinited(sdcardio_sdcard_obj_t *self) { return self->bus == nullptr; }

void common_hal_sdcardio_sdcard_deinit(sdcardio_sdcard_obj_t *self) {
    if (self->bus == nullptr) {
        return;
    }
    // Sync comes first: closing an open write still needs both the bus and the select pin. The
    // null bus then marks the object as deinited.
    common_hal_sdcardio_sdcard_sync(self);
    self->bus = nullptr;
    free_cs(self);
}

uint32_t common_hal_sdcardio_sdcard_get_blockcount(sdcardio_sdcard_obj_t *self) { return self->sectors; }

int common_hal_sdcardio_sdcard_readblocks(sdcardio_sdcard_obj_t *self, uint32_t start_block, uint8_t *buf,
                                          uint32_t nblocks) {
    if (!lock_and_configure_bus(self)) {
        return -kETIMEDOUT;
    }
    int result = 0;
    // Block 10 becomes 5120 on a byte-addressed card and stays 10 when cdv is 1.
    uint32_t address = start_block * (uint32_t)self->cdv;
    if (nblocks == 1) {
        int r = cmd(self, 17, address, buf, 512, true, true);
        result = r < 0 ? r : r != 0 ? -kEIO : 0;
    } else {
        // With no response buffer cmd returns right after R1, and the loop below takes each
        // block's start token, data and CRC itself. The card keeps sending blocks until CMD12.
        int r = cmd(self, 18, address, nullptr, 0, true, true);
        result = r < 0 ? r : r != 0 ? -kEIO : 0;
        for (uint32_t i = 0; i < nblocks && result == 0; ++i) {
            uint8_t crc[2];
            if (!read_until(self, 500, [](uint8_t b) { return b == 0xFE; }) ||
                !common_hal_busio_spi_read(self->bus, buf + (size_t)i * 512, 512, 0xFF) ||
                !common_hal_busio_spi_read(self->bus, crc, 2, 0xFF)) {
                result = -kEIO;
            }
        }
        // Sent after a failed block too, so that the card stops sending. An earlier error is kept
        // in preference to one from here.
        int r12 = cmd(self, 12, 0, nullptr, 0, false, false);
        // The card is busy after CMD12 until it sends a byte with bit 7 set.
        if (r12 >= 0 && !read_until(self, 500, [](uint8_t b) { return (b & 0x80) != 0; })) {
            r12 = -kEIO;
        }
        if (result == 0 && r12 < 0) {
            result = r12;
        }
    }
    extraclock_and_unlock_bus(self);
    return result;
}

int common_hal_sdcardio_sdcard_writeblocks(sdcardio_sdcard_obj_t *self, uint32_t start_block, const uint8_t *buf,
                                           uint32_t nblocks) {
    if (!lock_and_configure_bus(self)) {
        return -kETIMEDOUT;
    }
    int result = 0;
    // A call that starts where the last one ended sends its blocks straight into the open write.
    // Otherwise cmd closes what is open and CMD25 starts a new one.
    if (!self->in_cmd25 || start_block != self->next_block) {
        int r = cmd(self, 25, start_block * (uint32_t)self->cdv, nullptr, 0, false, true);
        if (r != 0) {
            extraclock_and_unlock_bus(self);
            return r < 0 ? r : -kEIO;
        }
        self->in_cmd25 = true;
    }
    for (uint32_t i = 0; i < nblocks && result == 0; ++i) {
        if (!wait_for_ready(self)) {
            result = -kETIMEDOUT;
            break;
        }
        // 0xFC opens each block of a multi-block write. The CRC bytes are fillers, as cards in SPI
        // mode ignore data CRCs unless checking is turned on.
        uint8_t token = 0xFC;
        uint8_t crc[2] = {0xFF, 0xFF};
        uint8_t response = 0;
        if (!common_hal_busio_spi_write(self->bus, &token, 1) ||
            !common_hal_busio_spi_write(self->bus, buf + (size_t)i * 512, 512) ||
            !common_hal_busio_spi_write(self->bus, crc, 2) ||
            !read_until(
                self, 500, [](uint8_t b) { return (b & 0x11) == 0x01; }, &response)) {
            result = -kEIO;
            break;
        }
        // The low five bits hold the verdict: 0xE5 & 0x1F = 0x05 means accepted, while 0x0B, a CRC
        // error, gives -5.
        if ((response & 0x1F) != 0x05) {
            result = -kEIO;
            break;
        }
        // The card sends 0x00 while it stores the block.
        if (!read_until(self, 500, [](uint8_t b) { return b != 0x00; })) {
            result = -kEIO;
        }
    }
    if (result == 0) {
        // Three blocks written at 20 leave 23 here, so a call starting at 23 continues the write.
        // After a failure the write is closed instead, and the next call begins with a new CMD25.
        self->next_block = start_block + nblocks;
    } else {
        stop_cmd25(self);
    }
    extraclock_and_unlock_bus(self);
    return result;
}

int common_hal_sdcardio_sdcard_sync(sdcardio_sdcard_obj_t *self) {
    if (!lock_and_configure_bus(self)) {
        return -kETIMEDOUT;
    }
    // Sends the stop token that a successful writeblocks leaves out; with no write open this gives
    // 0.
    int result = stop_cmd25(self);
    extraclock_and_unlock_bus(self);
    return result;
}
