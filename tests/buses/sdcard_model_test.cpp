// The SD card model through the simulated SPI controller, driven byte by
// byte as a host driver would, with its chip select on a GPIO line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <zephyr/drivers/gpio.h>
#include <zephyr/drivers/spi.h>

#include "sim/bus_devices.h"
#include "sim/bus_sim.h"

namespace {

const struct device *bus = &ks_device_pio0_spi0;

// Most significant bit first, starting from 0, with polynomial x^7 + x^3 + 1. After the shift the
// old top bit of the CRC sits in bit 7, where it is compared with the data bit; the final mask
// removes what is left there. For the five bytes 40 00 00 00 00 the result is 0x4A.
uint8_t crc7(const uint8_t *data, size_t len) {
    uint8_t crc = 0;
    for (size_t i = 0; i < len; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            crc <<= 1;
            if (((data[i] >> bit) & 1) ^ ((crc >> 7) & 1)) {
                crc ^= 0x09;
            }
        }
    }
    return crc & 0x7F;
}

// The CRC of the data blocks: polynomial 0x1021, most significant bit first, starting from 0. A
// block of zeros therefore has a CRC of 0.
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

class Card : public ::testing::Test {
  protected:
    // An image of `blocks` 512-byte blocks, block i filled with i & 0xFF.
    void make(uint32_t blocks, int high_capacity = -1, bool version1 = false, size_t extra = 0) {
        // Cards stay attached to the one bus after their case, so each gets a chip select line of
        // its own and a later case cannot wake an earlier card.
        static gpio_pin_t next_pin = 2;
        pin_ = next_pin++;
        char tmpl[] = "/tmp/ks-sd-test-XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        path_ = tmpl;
        std::vector<uint8_t> block(512);
        for (uint32_t i = 0; i < blocks; ++i) {
            std::fill(block.begin(), block.end(), (uint8_t)i);
            ASSERT_EQ(write(fd, block.data(), 512), 512);
        }
        std::vector<uint8_t> tail(extra, 0);
        ASSERT_EQ(write(fd, tail.data(), extra), (ssize_t)extra);
        close(fd);
        // The line is driven high before the card is set up and attached, so the card starts out
        // deselected.
        ASSERT_EQ(gpio_pin_configure(&ks_device_gpio0, pin_, GPIO_OUTPUT), 0);
        deselect();
        ASSERT_EQ(ks_sdcard_init(&card_, &ks_device_gpio0, pin_, path_.c_str(), high_capacity, version1), 0);
        ASSERT_EQ(ks_spi_sim_attach(bus, &card_.target), 0);
    }
    void TearDown() override {
        // The card stays attached; with no card in it nothing answers.
        card_.fault = KS_SD_FAULT_ABSENT;
        deselect();
        unlink(path_.c_str());
    }
    // Active low, and driven by hand because the transfers below name no chip select. That lets a
    // command, its response and its data span several transfers within one selection.
    void select() { gpio_pin_set(&ks_device_gpio0, pin_, 0); }
    void deselect() { gpio_pin_set(&ks_device_gpio0, pin_, 1); }

    // SPI is full duplex: each byte sent brings one back. To receive, the host sends 0xFF as
    // filler; what arrives while it sends something real is usually ignored by the callers.
    std::vector<uint8_t> xfer(std::vector<uint8_t> out) {
        std::vector<uint8_t> in(out.size());
        struct spi_config config = {1000000, SPI_WORD_SET(8), 0, nullptr};
        struct spi_buf tx_buf = {out.data(), out.size()};
        struct spi_buf rx_buf = {in.data(), in.size()};
        struct spi_buf_set tx = {&tx_buf, 1};
        struct spi_buf_set rx = {&rx_buf, 1};
        EXPECT_EQ(spi_transceive(bus, &config, &tx, &rx), 0);
        return in;
    }
    uint8_t byte(uint8_t out = 0xFF) { return xfer({out})[0]; }

    // Sends a command with a good CRC (or a bad one); the R1 response, 0xFF
    // when none comes in 8 bytes.
    uint8_t cmd(uint8_t index, uint32_t arg, bool good_crc = true) {
        // 0x40 sets the transmission bit above the six-bit index, the argument goes high byte
        // first, and the last byte is the CRC-7 followed by an end bit of 1. CMD0 with argument 0
        // comes out as 40 00 00 00 00 95.
        uint8_t frame[6] = {(uint8_t)(0x40 | index), (uint8_t)(arg >> 24), (uint8_t)(arg >> 16),
                            (uint8_t)(arg >> 8),     (uint8_t)arg,         0};
        frame[5] = (uint8_t)(crc7(frame, 5) << 1 | 1);
        if (!good_crc) {
            // Flips one CRC bit and leaves the end bit alone, so the frame is wrong in its CRC
            // only.
            frame[5] ^= 0x10;
        }
        xfer(std::vector<uint8_t>(frame, frame + 6));
        for (int i = 0; i < 8; ++i) {
            // A clear top bit marks the R1 response. Any bytes that belong to a longer response
            // stay unread, and the caller has to clock them out.
            uint8_t r = byte();
            if (!(r & 0x80)) {
                return r;
            }
        }
        return 0xFF;
    }
    // A data block after its start token (-1 when none comes).
    int data_block(std::vector<uint8_t> *data, size_t len) {
        for (int i = 0; i < 64; ++i) {
            uint8_t t = byte();
            if (t == 0xFE) {
                *data = xfer(std::vector<uint8_t>(len, 0xFF));
                // The two CRC bytes are always taken from the card, so that the next call starts
                // cleanly after this block. A mismatch returns -2, while an error token is
                // returned as its own positive value.
                std::vector<uint8_t> crc = xfer({0xFF, 0xFF});
                return (crc[0] << 8 | crc[1]) == crc16(data->data(), len) ? 0 : -2;
            }
            if (t != 0xFF) {
                return t;   // an error token
            }
        }
        return -1;
    }
    void init(uint32_t hcs = 0x40000000) {
        deselect();
        // Ten filler bytes give 80 clocks with the card deselected; a card needs at least 74
        // before its first command.
        xfer(std::vector<uint8_t>(10, 0xFF));
        select();
        ASSERT_EQ(cmd(0, 0), 0x01);
        if (!card_.version1) {
            // The argument asks for the 2.7 to 3.6 V range and carries the check pattern 0xAA. A
            // version 2 card echoes both in the four bytes after R1; a version 1 card does not
            // know the command and skips this step.
            ASSERT_EQ(cmd(8, 0x1AA), 0x01);
            EXPECT_EQ(xfer({0xFF, 0xFF, 0xFF, 0xFF}), (std::vector<uint8_t>{0, 0, 1, 0xAA}));
        }
        int polls = 0;
        uint8_t r;
        do {
            // CMD41 counts as an application command only directly after CMD55, so each poll sends
            // the pair. The model leaves the idle state at the third poll, and attempts made
            // before the CMD0 above do not count towards it.
            cmd(55, 0);
            r = cmd(41, hcs);
            ++polls;
        } while (r == 0x01 && polls < 10);
        ASSERT_EQ(r, 0x00);
        EXPECT_EQ(polls, 3);
    }
    // The capacity in blocks by the CSD, as a host reads it.
    uint32_t csd_blocks() {
        EXPECT_EQ(cmd(9, 0), 0);
        std::vector<uint8_t> csd;
        EXPECT_EQ(data_block(&csd, 16), 0);
        EXPECT_EQ(csd[15], (uint8_t)(crc7(csd.data(), 15) << 1 | 1));
        // Structure version 1 in the top two bits is the high-capacity layout, which counts in
        // units of 1024 blocks: 4096 blocks are stored as 3.
        if ((csd[0] >> 6) == 1) {
            return ((csd[8] << 8 | csd[9]) + 1) * 1024u;
        }
        // The standard layout spreads a 12-bit size over three bytes and multiplies it by a power
        // of two, from 4 up to 512. With 512-byte blocks, a size field of 4095 and a multiplier of
        // 4 describe 4096 * 4 = 16384 blocks.
        uint32_t c_size = (csd[6] & 3) << 10 | csd[7] << 2 | csd[8] >> 6;
        uint32_t mult = ((csd[9] & 3) << 1 | csd[10] >> 7) + 2;
        return ((1u << (csd[5] & 0x0F)) / 512) * (1u << mult) * (c_size + 1);
    }
    // Reads the image through a descriptor of its own, so a check sees what really reached the
    // file and not what the model would answer.
    std::vector<uint8_t> block_on_file(uint32_t block) {
        std::vector<uint8_t> data(512);
        int fd = open(path_.c_str(), O_RDONLY);
        EXPECT_EQ(pread(fd, data.data(), 512, (off_t)block * 512), 512);
        close(fd);
        return data;
    }
    // Waits out busy; the number of busy bytes seen.
    int wait_ready() {
        int n = 0;
        // Any byte other than 0xFF counts as busy. The limit ends the loop for a card that never
        // recovers, which then shows as exactly 10000. The byte that ends the wait is consumed.
        while (byte() != 0xFF && n < 10000) {
            ++n;
        }
        return n;
    }
    ks_sdcard &card_ = *new ks_sdcard{};   // attached: lives for the process
    std::string path_;
    gpio_pin_t pin_ = 0;
};

TEST_F(Card, StandardCapacityInitialisesAndDescribesTheImage) {
    make(16384);   // 8 MiB
    init();
    EXPECT_EQ(cmd(58, 0), 0);
    std::vector<uint8_t> ocr = xfer({0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(ocr[0] & 0xC0, 0x80);   // powered up, byte addressed
    EXPECT_EQ(csd_blocks(), 16384u);
    EXPECT_EQ(cmd(16, 512), 0);
    EXPECT_EQ(cmd(16, 1024), 0x40);
}

TEST_F(Card, CapacitiesTheRegisterCannotExpressRoundDown) {
    // The smallest multiplier is 4, so a capacity with 3 blocks left over cannot be written in the
    // standard layout.
    make(16384 + 3);
    init();
    EXPECT_EQ(csd_blocks(), 16384u);
}

TEST_F(Card, HighCapacityIsBlockAddressedAndNeedsHcs) {
    make(4096, 1);
    deselect();
    select();
    ASSERT_EQ(cmd(0, 0), 0x01);
    ASSERT_EQ(cmd(8, 0x1AA), 0x01);
    xfer({0xFF, 0xFF, 0xFF, 0xFF});
    for (int i = 0; i < 5; ++i) {
        cmd(55, 0);
        // The argument lacks bit 30, by which a host says it can handle high capacity.
        EXPECT_EQ(cmd(41, 0), 0x01) << "without HCS a high-capacity card stays idle";
    }
    init();
    EXPECT_EQ(cmd(58, 0), 0);
    EXPECT_EQ(xfer({0xFF, 0xFF, 0xFF, 0xFF})[0] & 0xC0, 0xC0);
    EXPECT_EQ(csd_blocks(), 4096u);
    // The argument is a block number here. On a byte-addressed card block 7 would be 7 * 512, and
    // a plain 7 would be misaligned.
    EXPECT_EQ(cmd(17, 7), 0);
    std::vector<uint8_t> data;
    EXPECT_EQ(data_block(&data, 512), 0);
    EXPECT_EQ(data, std::vector<uint8_t>(512, 7));
}

TEST_F(Card, VersionOneCardRejectsCmd8) {
    make(2048, -1, true);
    select();
    ASSERT_EQ(cmd(0, 0), 0x01);
    // R1 is a set of flags: 0x01 for idle plus 0x04 for an illegal command.
    EXPECT_EQ(cmd(8, 0x1AA), 0x05);
    EXPECT_EQ(cmd(41, 0), 0x05) << "CMD41 is an application command";
    init();
}

TEST_F(Card, IdleCardTakesOnlyInitialisationCommands) {
    make(2048);
    select();
    ASSERT_EQ(cmd(0, 0), 0x01);
    EXPECT_EQ(cmd(17, 0), 0x05);
    EXPECT_EQ(cmd(9, 0), 0x05);
    // 0x09 is the idle flag plus 0x08 for a CRC error.
    EXPECT_EQ(cmd(0, 0, false), 0x09) << "CMD0 always checks its CRC";
    EXPECT_EQ(cmd(58, 0, false), 0x01) << "others only once CRCs are on";
}

TEST_F(Card, SingleAndMultipleBlockReads) {
    make(2048);
    init();
    std::vector<uint8_t> data;
    EXPECT_EQ(cmd(17, 5 * 512), 0);
    EXPECT_EQ(data_block(&data, 512), 0);
    EXPECT_EQ(data, std::vector<uint8_t>(512, 5));
    EXPECT_EQ(cmd(17, 5 * 512 + 1), 0x20) << "misaligned byte address";
    // The card's last byte is at 2048 * 512 - 1, so this is the first address past the end. It
    // raises the parameter flag 0x40, where a misaligned address raises 0x20.
    EXPECT_EQ(cmd(17, 2048 * 512), 0x40) << "beyond the card";
    EXPECT_EQ(cmd(18, 9 * 512), 0);
    for (uint8_t b = 9; b < 12; ++b) {
        EXPECT_EQ(data_block(&data, 512), 0);
        EXPECT_EQ(data, std::vector<uint8_t>(512, b));
    }
    // The card would go on sending blocks until this stops it. Any busy bytes that follow are
    // drained before CMD13, whose response has a second status byte, read separately.
    EXPECT_EQ(cmd(12, 0), 0);
    wait_ready();
    EXPECT_EQ(cmd(13, 0), 0);
    EXPECT_EQ(byte(), 0);
}

TEST_F(Card, MultipleBlockReadEndsAtTheLastBlock) {
    make(2048);
    init();
    std::vector<uint8_t> data;
    EXPECT_EQ(cmd(18, 2047 * 512), 0);
    EXPECT_EQ(data_block(&data, 512), 0);
    EXPECT_EQ(data_block(&data, 512), 0x08) << "out-of-range error token";
}

TEST_F(Card, BlockWritesAreAcceptedThenBusy) {
    make(2048);
    init();
    std::vector<uint8_t> data(512);
    for (size_t i = 0; i < 512; ++i) {
        // Neighbouring bytes differ, so data that lands shifted by a byte does not compare equal.
        data[i] = (uint8_t)(i * 7);
    }
    EXPECT_EQ(cmd(24, 3 * 512), 0);
    byte();
    xfer({0xFE});
    xfer(data);
    uint16_t crc = crc16(data.data(), 512);
    xfer({(uint8_t)(crc >> 8), (uint8_t)crc});
    // The low five bits are the data response, and 0x05 means accepted; the upper three are
    // undefined and masked off.
    EXPECT_EQ(byte() & 0x1F, 0x05);
    EXPECT_GT(wait_ready(), 0);
    EXPECT_EQ(block_on_file(3), data);

    EXPECT_EQ(cmd(25, 100 * 512), 0);
    for (int b = 0; b < 2; ++b) {
        byte();
        // Blocks of a multiple write start with 0xFC instead of 0xFE, and 0xFD ends the series.
        // One byte passes after that token before the card shows busy.
        xfer({0xFC});
        xfer(std::vector<uint8_t>(512, (uint8_t)(0xA0 + b)));
        xfer({0xFF, 0xFF});   // CRCs are off
        EXPECT_EQ(byte() & 0x1F, 0x05);
        EXPECT_GT(wait_ready(), 0);
    }
    xfer({0xFD});
    byte();
    EXPECT_GT(wait_ready(), 0);
    EXPECT_EQ(block_on_file(100), std::vector<uint8_t>(512, 0xA0));
    EXPECT_EQ(block_on_file(101), std::vector<uint8_t>(512, 0xA1));
    EXPECT_EQ(block_on_file(102), std::vector<uint8_t>(512, 102));
}

TEST_F(Card, CrcsOnceTurnedOn) {
    make(2048);
    init();
    EXPECT_EQ(cmd(59, 1), 0);
    EXPECT_EQ(cmd(13, 0, false), 0x08);
    byte();
    EXPECT_EQ(cmd(24, 0), 0);
    byte();
    xfer({0xFE});
    xfer(std::vector<uint8_t>(512, 1));
    // This is not the CRC of the block, and checking is now on: the response is 0x0B for a CRC
    // error, and block 0 must keep the zeros it was created with.
    xfer({0x12, 0x34});
    EXPECT_EQ(byte() & 0x1F, 0x0B);
    wait_ready();
    EXPECT_EQ(block_on_file(0), std::vector<uint8_t>(512, 0));
}

TEST_F(Card, Faults) {
    make(2048);
    card_.fault = KS_SD_FAULT_ABSENT;
    select();
    EXPECT_EQ(cmd(0, 0), 0xFF);
    card_.fault = KS_SD_FAULT_VERSION;
    EXPECT_EQ(cmd(0, 0), 0x01);
    EXPECT_EQ(cmd(8, 0x1AA), 0x41);
    card_.fault = KS_SD_FAULT_INIT_TIMEOUT;
    for (int i = 0; i < 5; ++i) {
        cmd(55, 0);
        EXPECT_EQ(cmd(41, 0x40000000), 0x01);
    }
    card_.fault = KS_SD_FAULT_NONE;
    // The polls above left the card idle, so it has to be initialised again before it accepts
    // reads and writes.
    init();
    card_.fault = KS_SD_FAULT_READ_TIMEOUT;
    std::vector<uint8_t> data;
    EXPECT_EQ(cmd(17, 0), 0);
    // The command itself succeeds but no start token follows, so data_block gives up after 64
    // bytes.
    EXPECT_EQ(data_block(&data, 512), -1);
    card_.fault = KS_SD_FAULT_CRC;
    EXPECT_EQ(cmd(24, 0), 0);
    byte();
    xfer({0xFE});
    xfer(std::vector<uint8_t>(512, 9));
    // CRC checking is off, so this filler would normally pass; the error response comes from the
    // fault alone, which then clears itself.
    xfer({0xFF, 0xFF});
    EXPECT_EQ(byte() & 0x1F, 0x0B);
    EXPECT_EQ(card_.fault, KS_SD_FAULT_NONE) << "one corrupted transfer";
    wait_ready();
    card_.fault = KS_SD_FAULT_BUSY;
    EXPECT_EQ(cmd(24, 0), 0);
    byte();
    xfer({0xFE});
    xfer(std::vector<uint8_t>(512, 9));
    xfer({0xFF, 0xFF});
    EXPECT_EQ(byte() & 0x1F, 0x05);
    EXPECT_EQ(wait_ready(), 10000) << "stays busy";
}

TEST_F(Card, DeselectedCardDoesNotListen) {
    make(2048);
    init();
    deselect();
    EXPECT_EQ(cmd(13, 0), 0xFF);
    select();
    // The frame sent while deselected left nothing behind, and the card is still initialised: it
    // answers 0, without the idle flag.
    EXPECT_EQ(cmd(13, 0), 0);
}

}   // namespace
