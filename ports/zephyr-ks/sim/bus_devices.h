// Device models for the simulated board's buses (bus_sim.h). One file per
// model; each file's opening comment tells the datasheet behaviour it
// follows. A model is set up with its *_init function, then attached with
// ks_i2c_sim_attach / ks_spi_sim_attach on its header.
//
// Models that keep time (write cycles, conversions) read it through their
// `now_us` hook, the host's monotonic clock unless a test sets its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/bus_sim.h"

typedef int64_t (*ks_model_clock_t)(void);
// Microseconds of the host's monotonic clock.
int64_t ks_model_clock_us(void);

// CRC-8 of the sensor kind: polynomial 0x31, initial value 0xFF, no
// reflection, no final XOR.
uint8_t ks_crc8_31(const uint8_t *data, size_t len);

// ---- 24-series serial EEPROM (eeprom24_sim.cpp) ----------------------------

struct ks_eeprom24 {
    ks_i2c_target target;
    uint32_t size;        // bytes (a power of two, 128 to 65536)
    uint16_t page_size;   // bytes written in one cycle (8 to 256)
    uint8_t addr_bytes;   // 1 (up to 256 bytes) or 2
    int64_t write_cycle_us;
    ks_model_clock_t now_us;
    int fd;   // the backing file
    uint8_t *mem;
    // Transaction state.
    uint32_t pointer;
    uint8_t addr_seen;   // address bytes received in this write
    bool writing;
    uint16_t latched;   // data bytes latched in this write
    uint32_t page_base;
    uint8_t *page;   // the page being written
    uint8_t *page_dirty;
    int64_t busy_until;
};

// Opens (or creates, filled with 0xFF) the backing file, sized to `size`.
// 0 or a negative errno (-EINVAL for a geometry the series does not have).
int ks_eeprom24_init(ks_eeprom24 *e, uint8_t address, const char *path, uint32_t size, uint16_t page_size);
void ks_eeprom24_close(ks_eeprom24 *e);

// ---- Temperature and humidity sensor of the SHT3x kind (sht3x_sim.cpp) -----

struct ks_sht3x {
    ks_i2c_target target;
    ks_model_clock_t now_us;
    float temperature;   // degrees Celsius, what the next measurement reads
    float humidity;      // percent relative humidity
    unsigned corrupt;    // measurements still to be sent with a bad CRC
    // Command and state.
    uint8_t cmd[2];
    uint8_t cmd_len;
    bool heater;
    uint16_t status;
    int64_t ready_at;   // when the measurement in progress is done
    bool have_data;     // a measurement waits to be read
    bool periodic;      // periodic mode: a new measurement every period
    int64_t period_us;
    int64_t next_at;   // periodic mode: when the next result is done
    uint8_t out[6];    // what a read sends
    uint8_t out_len;
    uint8_t out_pos;
};

void ks_sht3x_init(ks_sht3x *s, uint8_t address);
// Sets what the following measurements read.
void ks_sht3x_set(ks_sht3x *s, float temperature, float humidity);

// ---- Generic register-map device (regmap_sim.cpp) --------------------------

struct ks_regmap {
    ks_i2c_target target;
    uint8_t reg[256];
    uint8_t read_only[32];   // bit per register
    uint16_t count;          // registers 0 .. count - 1 exist
    uint8_t pointer;
    bool have_pointer;
};

// count registers (1 to 256), all 0.
void ks_regmap_init(ks_regmap *r, uint8_t address, uint16_t count);

// ---- SD card in SPI mode (sdcard_sim.cpp) ----------------------------------

enum ks_sdcard_fault : uint8_t {
    KS_SD_FAULT_NONE,
    KS_SD_FAULT_ABSENT,         // no card in the slot: nothing answers
    KS_SD_FAULT_VERSION,        // CMD8 answered with a response neither card version gives
    KS_SD_FAULT_INIT_TIMEOUT,   // the card never leaves the idle state
    KS_SD_FAULT_CRC,            // the next written block arrives with a bad CRC
    KS_SD_FAULT_READ_TIMEOUT,   // reads are accepted but no data token follows
    KS_SD_FAULT_BUSY,           // after a written block the card stays busy
};

struct ks_sdcard {
    ks_spi_target target;
    int fd;   // the image file
    uint64_t image_bytes;
    uint32_t blocks;      // 512-byte blocks the CSD reports
    bool version1;        // a version 1.x card (no CMD8)
    bool high_capacity;   // block addressed (CSD version 2)
    uint8_t fault;        // ks_sdcard_fault
    uint8_t init_polls;   // ACMD41 answers "idle" this many times first
    uint8_t csd[16];
    // Protocol state.
    bool idle;
    bool app_cmd;
    bool crc_on;
    uint8_t polls;
    uint8_t frame[6];
    uint8_t frame_len;
    uint8_t out[600];   // bytes queued for MISO
    uint16_t out_head;
    uint16_t out_len;
    uint8_t phase;   // what the bytes from the host are (command, write data)
    bool multi_read;
    uint32_t next_read;   // next block of a multi-block read
    bool multi_write;
    uint32_t write_block;
    uint8_t data[514];
    uint16_t data_len;
    unsigned busy;   // exchanges left with MISO held low
    uint8_t blocklen_ok;
};

// Opens the image (read and write). high_capacity -1 chooses by size (block
// addressed above 2 GiB), 0 or 1 forces it. 0 or a negative errno.
int ks_sdcard_init(ks_sdcard *c, const struct device *cs_port, gpio_pin_t cs_pin, const char *path, int high_capacity,
                   bool version1);
void ks_sdcard_close(ks_sdcard *c);
