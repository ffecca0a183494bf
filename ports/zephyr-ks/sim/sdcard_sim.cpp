// An SD card in SPI mode, its blocks kept in a host image file.
//
// Physical-layer behaviour in SPI mode: the card listens while its chip
// select is low. A command is six bytes (0x40 | index, a 32-bit argument
// big-endian, CRC7 << 1 | 1); the response starts one byte after the frame.
// CRCs are off until CMD59 turns them on, but CMD0 and CMD8 always carry a
// valid one (a bad CRC answers R1 with the CRC error bit, 0x08). After
// CMD0 the card is idle (R1 bit 0) and takes only CMD0, CMD8, CMD58, CMD59,
// CMD55 and ACMD41 (others: illegal command, 0x04); a version 2 card
// answers CMD8 with R7 (echoing the voltage and check pattern), a version 1
// card calls it illegal. ACMD41 (after CMD55) starts initialisation and
// answers idle until it is done; a high-capacity card stays idle unless
// the host sets HCS (bit 30). CMD58 returns the OCR (bit 31 power-up done,
// bit 30 CCS: block addressing). Once ready: CMD9/CMD10 send the CSD/CID
// as a 16-byte data block; CMD16 sets the block length (512 only here;
// high-capacity cards ignore it); CMD17 reads one block and CMD18 streams
// blocks until CMD12 (an R1b answer: stuff byte, R1, busy); data go as a
// start token 0xFE, 512 bytes and a CRC16. CMD24 writes one block (token
// 0xFE), CMD25 several (token 0xFC each, 0xFD to stop); each block is
// answered with a data-response token (0x05 accepted, 0x0B CRC error, 0x0D
// write error) and then busy (MISO held low) while it is programmed.
// Standard-capacity cards take byte addresses (a multiple of 512), high-
// capacity ones block numbers; an address outside the card answers a
// parameter error (0x40) or the out-of-range data error token (0x08).
// The CSD describes the image's size: version 1 (C_SIZE, C_SIZE_MULT,
// READ_BL_LEN) for standard capacity, version 2 (C_SIZE in 512 KiB units)
// for high capacity; an image whose size the CSD cannot express exactly
// shows as the largest card that fits in it.
//
// Faults (ks_sdcard_fault) make the card misbehave in the ways that
// exercise a host's error paths.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/bus_devices.h"

namespace {

enum : uint8_t { PH_CMD, PH_WRITE_TOKEN, PH_WRITE_DATA };

constexpr uint8_t R1_IDLE = 0x01;
constexpr uint8_t R1_ILLEGAL = 0x04;
constexpr uint8_t R1_CRC = 0x08;
constexpr uint8_t R1_ADDRESS = 0x20;
constexpr uint8_t R1_PARAMETER = 0x40;
constexpr unsigned WRITE_BUSY_BYTES = 8;

ks_sdcard *of(ks_spi_target *t) { return reinterpret_cast<ks_sdcard *>(t); }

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

uint16_t crc16(const uint8_t *data, size_t len) {
    uint16_t crc = 0;
    for (size_t i = 0; i < len; ++i) {
        crc ^= (uint16_t)(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? (uint16_t)((crc << 1) ^ 0x1021) : (uint16_t)(crc << 1);
        }
    }
    return crc;
}

// Sets bits hi..lo (127 = first bit of byte 0) of a 16-byte register.
void set_bits(uint8_t *reg, unsigned hi, unsigned lo, uint32_t value) {
    for (unsigned bit = lo; bit <= hi; ++bit) {
        unsigned byte = (127 - bit) / 8;
        uint8_t mask = (uint8_t)(1u << (bit % 8));
        if ((value >> (bit - lo)) & 1) {
            reg[byte] |= mask;
        } else {
            reg[byte] &= (uint8_t)~mask;
        }
    }
}

void build_csd(ks_sdcard *c) {
    uint8_t *csd = c->csd;
    memset(csd, 0, 16);
    uint64_t image_blocks = c->image_bytes / 512;
    set_bits(csd, 119, 112, 0x0E);   // TAAC: 1.0 ms
    set_bits(csd, 103, 96, 0x32);    // TRAN_SPEED: 25 MHz
    set_bits(csd, 95, 84, 0x5B5);    // CCC: the basic, block read and write, erase, app classes
    set_bits(csd, 83, 80, 9);        // READ_BL_LEN (version 2: fixed)
    set_bits(csd, 46, 46, 1);        // ERASE_BLK_EN
    set_bits(csd, 45, 39, 0x7F);     // SECTOR_SIZE
    set_bits(csd, 28, 26, 2);        // R2W_FACTOR
    set_bits(csd, 25, 22, 9);        // WRITE_BL_LEN
    if (c->high_capacity) {
        set_bits(csd, 127, 126, 1);
        uint64_t units = image_blocks / 1024;   // 512 KiB each
        if (units > (1u << 22)) {
            units = 1u << 22;
        }
        if (units == 0) {
            units = 1;   // the smallest card the register can describe
        }
        set_bits(csd, 69, 48, (uint32_t)(units - 1));
        c->blocks = (uint32_t)(units * 1024);
    } else {
        // The largest (C_SIZE + 1) * 2^(C_SIZE_MULT + 2) * 2^READ_BL_LEN
        // that fits in the image.
        uint64_t best = 0;
        unsigned best_bl = 9, best_mult = 0;
        uint32_t best_csize = 0;
        for (unsigned bl = 9; bl <= 11; ++bl) {
            for (unsigned mult = 0; mult <= 7; ++mult) {
                uint64_t unit = 1ull << (mult + 2 + bl - 9);   // in 512-byte blocks
                uint64_t n = image_blocks / unit;
                if (n > 4096) {
                    n = 4096;
                }
                if (n * unit > best) {
                    best = n * unit;
                    best_bl = bl;
                    best_mult = mult;
                    best_csize = (uint32_t)n;
                }
            }
        }
        if (best == 0) {
            best = 4;
            best_csize = 1;
        }
        set_bits(csd, 83, 80, best_bl);
        set_bits(csd, 79, 79, 1);   // READ_BL_PARTIAL
        set_bits(csd, 73, 62, best_csize - 1);
        set_bits(csd, 61, 50, 0xFFF);   // the current limits, all at their maximum
        set_bits(csd, 49, 47, best_mult);
        c->blocks = (uint32_t)best;
    }
    csd[15] = (uint8_t)(crc7(csd, 15) << 1 | 1);
}

void queue(ks_sdcard *c, uint8_t byte) {
    if (c->out_head + c->out_len < sizeof(c->out)) {
        c->out[c->out_head + c->out_len++] = byte;
    }
}

void queue_block(ks_sdcard *c, const uint8_t *data, size_t len) {
    queue(c, 0xFF);   // access time
    queue(c, 0xFE);
    for (size_t i = 0; i < len; ++i) {
        queue(c, data[i]);
    }
    uint16_t crc = crc16(data, len);
    queue(c, (uint8_t)(crc >> 8));
    queue(c, (uint8_t)crc);
}

void queue_read_block(ks_sdcard *c, uint32_t block) {
    uint8_t data[512];
    ssize_t n = pread(c->fd, data, 512, (off_t)block * 512);
    if (n != 512) {
        queue(c, 0xFF);
        queue(c, 0x01);   // data error token: error
        return;
    }
    queue_block(c, data, 512);
}

void reset(ks_sdcard *c) {
    c->idle = true;
    c->app_cmd = false;
    c->crc_on = false;
    c->polls = 0;
    c->multi_read = false;
    c->multi_write = false;
    c->phase = PH_CMD;
    c->busy = 0;
}

// The block a data command's argument names; false (and an R1 error queued)
// when it is not a block of this card.
bool block_of(ks_sdcard *c, uint32_t arg, uint32_t *block) {
    if (!c->high_capacity && arg % 512 != 0) {
        queue(c, R1_ADDRESS);
        return false;
    }
    uint32_t b = c->high_capacity ? arg : arg / 512;
    if (b >= c->blocks) {
        queue(c, R1_PARAMETER);
        return false;
    }
    *block = b;
    return true;
}

void command(ks_sdcard *c) {
    uint8_t index = c->frame[0] & 0x3F;
    uint32_t arg = (uint32_t)c->frame[1] << 24 | (uint32_t)c->frame[2] << 16 | (uint32_t)c->frame[3] << 8 | c->frame[4];
    bool app = c->app_cmd;
    c->app_cmd = false;
    uint8_t idle = c->idle ? R1_IDLE : 0;
    if ((c->crc_on || index == 0 || index == 8) && (c->frame[5] >> 1) != crc7(c->frame, 5)) {
        queue(c, idle | R1_CRC);
        return;
    }
    if (app && index == 41) {
        if (c->fault == KS_SD_FAULT_INIT_TIMEOUT || (!c->version1 && c->high_capacity && !(arg & 0x40000000))) {
            queue(c, idle);
            return;
        }
        if (++c->polls > c->init_polls) {
            c->idle = false;
        }
        queue(c, c->idle ? R1_IDLE : 0);
        return;
    }
    switch (index) {
        case 0:
            reset(c);
            queue(c, R1_IDLE);
            return;
        case 8:
            if (c->fault == KS_SD_FAULT_VERSION) {
                queue(c, idle | R1_PARAMETER);
            } else if (c->version1) {
                queue(c, idle | R1_ILLEGAL);
            } else {
                queue(c, idle);
                queue(c, 0x00);
                queue(c, 0x00);
                queue(c, (uint8_t)((arg >> 8) & 0x0F) == 1 ? 0x01 : 0x00);
                queue(c, (uint8_t)arg);
            }
            return;
        case 58: {
            uint32_t ocr = 0x00FF8000;
            if (!c->idle) {
                ocr |= 0x80000000u;
                if (c->high_capacity) {
                    ocr |= 0x40000000u;
                }
            }
            queue(c, idle);
            for (int shift = 24; shift >= 0; shift -= 8) {
                queue(c, (uint8_t)(ocr >> shift));
            }
            return;
        }
        case 55:
            c->app_cmd = true;
            queue(c, idle);
            return;
        case 59:
            c->crc_on = (arg & 1) != 0;
            queue(c, idle);
            return;
        default:
            break;
    }
    if (c->idle) {
        queue(c, R1_IDLE | R1_ILLEGAL);
        return;
    }
    uint32_t block = 0;
    switch (index) {
        case 9:
            queue(c, 0);
            queue_block(c, c->csd, 16);
            return;
        case 10: {
            static const uint8_t cid[16] = {0x4B, 'K', 'S', 'S', 'I', 'M',  'S',  'D',
                                            0x10, 0,   0,   0,   1,   0x01, 0x1A, 0x01};
            queue(c, 0);
            queue_block(c, cid, 16);
            return;
        }
        case 12:
            c->multi_read = false;
            c->out_head = c->out_len = 0;
            queue(c, 0xFF);   // stuff byte
            queue(c, 0);
            c->busy = 2;
            return;
        case 13:
            queue(c, 0);
            queue(c, 0);
            return;
        case 16:
            queue(c, c->high_capacity || arg == 512 ? 0 : R1_PARAMETER);
            return;
        case 17:
        case 18:
            if (!block_of(c, arg, &block)) {
                return;
            }
            queue(c, 0);
            if (c->fault == KS_SD_FAULT_READ_TIMEOUT) {
                return;
            }
            queue_read_block(c, block);
            c->multi_read = index == 18;
            c->next_read = block + 1;
            return;
        case 24:
        case 25:
            if (!block_of(c, arg, &block)) {
                return;
            }
            queue(c, 0);
            c->phase = PH_WRITE_TOKEN;
            c->multi_write = index == 25;
            c->write_block = block;
            return;
        default:
            queue(c, R1_ILLEGAL);
            return;
    }
}

void write_data(ks_sdcard *c) {
    uint16_t crc = (uint16_t)(c->data[512] << 8 | c->data[513]);
    uint8_t token = 0x05;
    if (c->fault == KS_SD_FAULT_CRC) {
        c->fault = KS_SD_FAULT_NONE;   // one corrupted transfer
        token = 0x0B;
    } else if (c->crc_on && crc != crc16(c->data, 512)) {
        token = 0x0B;
    } else if (c->write_block >= c->blocks || pwrite(c->fd, c->data, 512, (off_t)c->write_block * 512) != 512) {
        token = 0x0D;
    }
    queue(c, token);
    c->busy = c->fault == KS_SD_FAULT_BUSY ? ~0u : WRITE_BUSY_BYTES;
    if (token != 0x05 || !c->multi_write) {
        c->multi_write = false;
        c->phase = PH_CMD;
    } else {
        ++c->write_block;
        c->phase = PH_WRITE_TOKEN;
    }
}

uint8_t exchange(ks_spi_target *t, uint8_t mosi) {
    ks_sdcard *c = of(t);
    if (c->fault == KS_SD_FAULT_ABSENT) {
        return 0xFF;
    }
    uint8_t miso = 0xFF;
    if (c->out_len > 0) {
        miso = c->out[c->out_head++];
        if (--c->out_len == 0) {
            c->out_head = 0;
        }
    } else if (c->busy > 0) {
        --c->busy;
        miso = 0x00;
    } else if (c->multi_read) {
        if (c->next_read >= c->blocks) {
            queue(c, 0x08);   // data error token: out of range
            c->multi_read = false;
        } else {
            queue_read_block(c, c->next_read++);
        }
    }
    switch (c->phase) {
        case PH_CMD:
            if (c->frame_len == 0) {
                if ((mosi & 0xC0) == 0x40) {
                    c->frame[c->frame_len++] = mosi;
                }
            } else {
                c->frame[c->frame_len++] = mosi;
                if (c->frame_len == 6) {
                    c->frame_len = 0;
                    command(c);
                }
            }
            break;
        case PH_WRITE_TOKEN:
            if (c->busy > 0) {
                break;
            }
            if (mosi == (c->multi_write ? 0xFC : 0xFE)) {
                c->phase = PH_WRITE_DATA;
                c->data_len = 0;
            } else if (c->multi_write && mosi == 0xFD) {
                c->multi_write = false;
                c->phase = PH_CMD;
                queue(c, 0xFF);
                c->busy = c->fault == KS_SD_FAULT_BUSY ? ~0u : WRITE_BUSY_BYTES;
            } else if ((mosi & 0xC0) == 0x40) {
                // A command instead of data ends the write.
                c->multi_write = false;
                c->phase = PH_CMD;
                c->frame[0] = mosi;
                c->frame_len = 1;
            }
            break;
        case PH_WRITE_DATA:
            c->data[c->data_len++] = mosi;
            if (c->data_len == sizeof(c->data)) {
                write_data(c);
            }
            break;
        default:
            break;
    }
    return miso;
}

void on_select(ks_spi_target *t, bool selected) {
    ks_sdcard *c = of(t);
    if (!selected) {
        // The card lets go of MISO: an unfinished frame and unsent answer
        // bytes are lost. Busy and an open multi-block write stay.
        c->frame_len = 0;
        c->out_head = c->out_len = 0;
    }
}

const ks_spi_target_ops sdcard_ops = {exchange, on_select};

}   // namespace

int ks_sdcard_init(ks_sdcard *c, const struct device *cs_port, gpio_pin_t cs_pin, const char *path, int high_capacity,
                   bool version1) {
    memset(c, 0, sizeof(*c));
    c->target.ops = &sdcard_ops;
    c->target.cs_port = cs_port;
    c->target.cs_pin = cs_pin;
    c->fd = open(path, O_RDWR | O_CLOEXEC);
    if (c->fd < 0) {
        return -errno;
    }
    struct stat st;
    if (fstat(c->fd, &st) != 0 || st.st_size < 512 * 8) {
        close(c->fd);
        c->fd = -1;
        return -EINVAL;
    }
    c->image_bytes = (uint64_t)st.st_size;
    c->version1 = version1;
    c->high_capacity = !version1 && (high_capacity < 0 ? c->image_bytes > (2ull << 30) : high_capacity != 0);
    c->init_polls = 2;
    build_csd(c);
    reset(c);
    return 0;
}

void ks_sdcard_close(ks_sdcard *c) {
    if (c->fd >= 0) {
        close(c->fd);
    }
    c->fd = -1;
}
