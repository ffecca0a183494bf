// The I2C device models through the simulated controller: each case drives
// the wire as a host driver would and checks what the datasheet says.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <zephyr/drivers/i2c.h>

#include "sim/bus_devices.h"
#include "sim/bus_sim.h"

namespace {

// Every model and case in this file shares this clock, in microseconds. Nothing resets it between
// cases, so a case must move it by adding to it and never assume a starting value.
int64_t fake_now = 0;
int64_t fake_clock(void) { return fake_now; }

// A fresh address on i2c1 for every model a test attaches (attachments last
// for the process).
uint8_t next_address(void) {
    // Starts at 0x10 and rises by one per call. The cases that pick 0x7D and 0x7E themselves rely
    // on this counter staying well below those addresses.
    static uint8_t address = 0x10;
    return address++;
}

std::string temp_path(void) {
    // mkstemp replaces the X's in place, so this has to be a writable array. Closing and unlinking
    // the file leaves just its unique name, which the return copies into a string.
    char tmpl[] = "/tmp/ks-eeprom-test-XXXXXX";
    int fd = mkstemp(tmpl);
    close(fd);
    unlink(tmpl);   // the model creates it
    return tmpl;
}

const struct device *bus = &ks_device_i2c1;

// With no bytes this becomes a bare address probe: 0 means the device acknowledged, -EIO that it
// did not.
int write(uint8_t addr, std::vector<uint8_t> bytes) {
    return i2c_write(bus, bytes.data(), (uint32_t)bytes.size(), addr);
}

// Returns n bytes even when the transfer fails, so a caller that expects a refusal must pass
// result and look there, not at the data.
std::vector<uint8_t> read(uint8_t addr, size_t n, int *result = nullptr) {
    std::vector<uint8_t> out(n);
    int r = i2c_read(bus, out.data(), (uint32_t)n, addr);
    if (result != nullptr) {
        *result = r;
    }
    return out;
}

// Both halves travel in one transfer with a repeated start between them, so the register or cell
// address in out is still current when the read begins.
std::vector<uint8_t> write_read(uint8_t addr, std::vector<uint8_t> out, size_t n, int *result = nullptr) {
    std::vector<uint8_t> in(n);
    int r = i2c_write_read(bus, addr, out.data(), (uint32_t)out.size(), in.data(), (uint32_t)n);
    if (result != nullptr) {
        *result = r;
    }
    return in;
}

TEST(I2cController, NothingAtAnAddressIsNoAcknowledge) {
    EXPECT_EQ(write(0x7E, {}), -EIO);
    EXPECT_EQ(write(0x7E, {1, 2}), -EIO);
    int r = 0;
    read(0x7E, 2, &r);
    EXPECT_EQ(r, -EIO);
    EXPECT_EQ(i2c_transfer(bus, nullptr, 0, 0x10), -EINVAL);
    // Static, because an attachment keeps pointing at the target after the case has returned. The
    // second attach at 0x7D is refused and the first device goes on answering there.
    static ks_regmap a, b;
    ks_regmap_init(&a, 0x7D, 16);
    ks_regmap_init(&b, 0x7D, 16);
    EXPECT_EQ(ks_i2c_sim_attach(bus, &a.target), 0);
    EXPECT_EQ(ks_i2c_sim_attach(bus, &b.target), -EADDRINUSE);
    EXPECT_EQ(write(0x7D, {}), 0);
}

class Eeprom : public ::testing::Test {
  protected:
    // Each case gets its own file and bus address. The fake clock is installed before the model is
    // attached, so the transfers a case makes are timed by fake_now.
    void make(uint32_t size, uint16_t page) {
        path_ = temp_path();
        addr_ = next_address();
        ASSERT_EQ(ks_eeprom24_init(&e_, addr_, path_.c_str(), size, page), 0);
        e_.now_us = fake_clock;
        ASSERT_EQ(ks_i2c_sim_attach(bus, &e_.target), 0);
    }
    // Setting busy_until to the largest time keeps the model inside a write cycle that the fake
    // clock will not reach the end of.
    void TearDown() override {
        // The model stays attached for the process; a dead address is fine.
        e_.busy_until = INT64_MAX;
        unlink(path_.c_str());
    }
    // Waits out the write cycle.
    void settle() { fake_now += 5000; }
    // Attached models live for the process.
    ks_eeprom24 &e_ = *new ks_eeprom24{};
    std::string path_;
    uint8_t addr_ = 0;
};

TEST_F(Eeprom, PageWriteWrapsWithinThePage) {
    make(256, 8);
    // The first byte is the cell address. From cell 6 of an 8-byte page, 1 and 2 go to cells 6 and
    // 7, 3 to 8 wrap to cells 0 to 5, and 9 and 10 overwrite cells 6 and 7. Cells 8 and 9 belong
    // to the next page and stay erased at 0xFF.
    EXPECT_EQ(write(addr_, {6, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 0);
    settle();
    EXPECT_EQ(write_read(addr_, {0}, 10), (std::vector<uint8_t>{3, 4, 5, 6, 7, 8, 9, 10, 0xFF, 0xFF}));
}

TEST_F(Eeprom, BusyDuringTheWriteCycle) {
    make(256, 8);
    EXPECT_EQ(write(addr_, {0x10, 0xAB}), 0);
    EXPECT_EQ(write(addr_, {}), -EIO);   // acknowledge polling: busy
    // The cycle lasts 5000 microseconds from the write: at 4999 the device still refuses, one more
    // microsecond frees it. The refused probes in between do not prolong it.
    fake_now += 4999;
    EXPECT_EQ(write(addr_, {}), -EIO);
    fake_now += 1;
    EXPECT_EQ(write(addr_, {}), 0);
    EXPECT_EQ(write_read(addr_, {0x10}, 1), std::vector<uint8_t>{0xAB});
    // A write of the address alone starts no write cycle.
    EXPECT_EQ(write(addr_, {0x10}), 0);
    EXPECT_EQ(write(addr_, {}), 0);
}

TEST_F(Eeprom, SequentialReadWrapsAtTheEndOfTheArray) {
    make(256, 8);
    EXPECT_EQ(write(addr_, {0xFE, 0x11, 0x22}), 0);
    settle();
    // Cell 0 needs a write of its own: a third byte in the write at 0xFE would have wrapped within
    // its page to 0xF8. The sequential read does cross from 0xFF to 0x00, which leaves the pointer
    // at the still erased cell 1.
    EXPECT_EQ(write(addr_, {0x00, 0x33}), 0);
    settle();
    EXPECT_EQ(write_read(addr_, {0xFE}, 3), (std::vector<uint8_t>{0x11, 0x22, 0x33}));
    // The pointer stays where the read left it.
    EXPECT_EQ(read(addr_, 1), std::vector<uint8_t>{0xFF});
}

TEST_F(Eeprom, TwoAddressBytesAbove256Bytes) {
    make(32768, 64);
    // The address goes high byte first. The array has 32768 cells, so 15 address bits count and
    // 0x9234 & 0x7FFF gives 0x1234 again.
    EXPECT_EQ(write(addr_, {0x12, 0x34, 'h', 'i'}), 0);
    settle();
    EXPECT_EQ(write_read(addr_, {0x12, 0x34}, 2), (std::vector<uint8_t>{'h', 'i'}));
    // 0x9234 is the same cell: the top address bit is beyond the array.
    EXPECT_EQ(write_read(addr_, {0x92, 0x34}, 2), (std::vector<uint8_t>{'h', 'i'}));
}

TEST_F(Eeprom, RepeatedStartAbandonsLatchedData) {
    make(256, 8);
    uint8_t out[] = {0x20, 0x55};
    uint8_t in[1] = {0};
    // The first message has no stop, and the next opens with a repeated start. Programming begins
    // at a stop that directly follows the data, so the latched 0x55 is dropped: the device answers
    // at once and cell 0x20 still reads 0xFF.
    struct i2c_msg msgs[] = {{out, 2, I2C_MSG_WRITE}, {in, 1, I2C_MSG_READ | I2C_MSG_RESTART | I2C_MSG_STOP}};
    EXPECT_EQ(i2c_transfer(bus, msgs, 2, addr_), 0);
    EXPECT_EQ(write(addr_, {}), 0);   // no write cycle
    EXPECT_EQ(write_read(addr_, {0x20}, 1), std::vector<uint8_t>{0xFF});
}

TEST_F(Eeprom, ContentsLiveInTheFile) {
    make(256, 8);
    EXPECT_EQ(write(addr_, {0x40, 'k', 's'}), 0);
    ks_eeprom24_close(&e_);
    FILE *f = fopen(path_.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Larger than the 256-byte array on purpose, so that a file that is too long shows up in the
    // count fread returns.
    std::vector<uint8_t> data(300);
    size_t n = fread(data.data(), 1, data.size(), f);
    fclose(f);
    EXPECT_EQ(n, 256u);
    EXPECT_EQ(data[0x40], 'k');
    EXPECT_EQ(data[0x41], 's');
    EXPECT_EQ(data[0x42], 0xFF);
    // This second model is never attached; it only has to load the bytes the first one left in the
    // file, so its address plays no part.
    ks_eeprom24 again{};
    ASSERT_EQ(ks_eeprom24_init(&again, 0x50, path_.c_str(), 256, 8), 0);
    EXPECT_EQ(again.mem[0x40], 'k');
    ks_eeprom24_close(&again);
    ASSERT_EQ(ks_eeprom24_init(&e_, addr_, path_.c_str(), 256, 8), 0);   // for TearDown
}

TEST(EepromGeometry, OnlyTheSeriesSizes) {
    ks_eeprom24 e{};
    std::string path = temp_path();
    // Each call spoils one argument. Neither a size of 300 nor a page of 12 is a power of two, and
    // 131072 cells would need 17 address bits where two address bytes carry 16.
    EXPECT_EQ(ks_eeprom24_init(&e, 0x50, path.c_str(), 300, 8), -EINVAL);
    EXPECT_EQ(ks_eeprom24_init(&e, 0x50, path.c_str(), 256, 12), -EINVAL);
    EXPECT_EQ(ks_eeprom24_init(&e, 0x50, path.c_str(), 131072, 128), -EINVAL);
    EXPECT_EQ(ks_eeprom24_init(&e, 0x50, "/nonexistent-dir/x.bin", 256, 8), -ENOENT);
}

// ---- The sensor ---------------------------------------------------------

TEST(Crc8, DatasheetExample) {
    const uint8_t beef[] = {0xBE, 0xEF};
    EXPECT_EQ(ks_crc8_31(beef, 2), 0x92);
}

class Sensor : public ::testing::Test {
  protected:
    void SetUp() override {
        addr_ = next_address();
        ks_sht3x_init(&s_, addr_);
        s_.now_us = fake_clock;
        ASSERT_EQ(ks_i2c_sim_attach(bus, &s_.target), 0);
    }
    // A reading is six bytes: temperature high, low and CRC, then humidity high, low and CRC. Raw
    // 0 to 65535 spans -45 to 130 degrees here and 0 to 100 percent below.
    static float temperature(const std::vector<uint8_t> &r) { return -45.0f + 175.0f * (r[0] << 8 | r[1]) / 65535.0f; }
    static float humidity(const std::vector<uint8_t> &r) { return 100.0f * (r[3] << 8 | r[4]) / 65535.0f; }
    // Each CRC covers just the two bytes before it, so one value can be damaged while the other
    // still checks. The reading must hold all six bytes.
    static bool crcs_ok(const std::vector<uint8_t> &r) {
        return ks_crc8_31(&r[0], 2) == r[2] && ks_crc8_31(&r[3], 2) == r[5];
    }
    ks_sht3x &s_ = *new ks_sht3x{};
    uint8_t addr_ = 0;
};

TEST_F(Sensor, SingleShotTakesItsMeasurementTime) {
    ks_sht3x_set(&s_, 23.5f, 61.25f);
    // The low command byte picks the measurement, and with it the time in microseconds before a
    // result can be read.
    struct {
        uint8_t lo;
        int64_t duration;
    } cases[] = {{0x00, 15000}, {0x0B, 6000}, {0x16, 4000}};
    for (auto &c : cases) {
        EXPECT_EQ(write(addr_, {0x24, c.lo}), 0);
        // Stops one microsecond short. The refused read must not cancel the measurement, since the
        // same read has to succeed a microsecond later.
        fake_now += c.duration - 1;
        int r = 0;
        read(addr_, 6, &r);
        EXPECT_EQ(r, -EIO) << "still measuring";
        fake_now += 1;
        std::vector<uint8_t> m = read(addr_, 6, &r);
        ASSERT_EQ(r, 0);
        EXPECT_TRUE(crcs_ok(m));
        // One raw step is 175 / 65535, about 0.003 degrees, or about 0.0015 percent humidity, so a
        // tolerance of 0.01 absorbs the rounding to 16 bits.
        EXPECT_NEAR(temperature(m), 23.5f, 0.01f);
        EXPECT_NEAR(humidity(m), 61.25f, 0.01f);
        read(addr_, 6, &r);
        EXPECT_EQ(r, -EIO) << "the result is read once";
    }
}

TEST_F(Sensor, ClockStretchingReadsAtOnceAndValuesClamp) {
    ks_sht3x_set(&s_, 200.0f, -5.0f);
    EXPECT_EQ(write(addr_, {0x2C, 0x06}), 0);
    int r = 0;
    // The clock has not moved since the command, yet this read succeeds. 200 degrees lies above
    // the 130 that raw 0xFFFF stands for and -5 percent below raw 0, so both values stop at the
    // ends of the range.
    std::vector<uint8_t> m = read(addr_, 6, &r);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(m[0] << 8 | m[1], 0xFFFF);
    EXPECT_EQ(m[3] << 8 | m[4], 0);
}

TEST_F(Sensor, CorruptedReadingsHaveABadCrcThenGoodOnesFollow) {
    // Counts readings still to be damaged: the first measurement uses it up and the second comes
    // back intact.
    s_.corrupt = 1;
    EXPECT_EQ(write(addr_, {0x2C, 0x06}), 0);
    std::vector<uint8_t> bad = read(addr_, 6);
    EXPECT_FALSE(crcs_ok(bad));
    EXPECT_EQ(write(addr_, {0x2C, 0x06}), 0);
    EXPECT_TRUE(crcs_ok(read(addr_, 6)));
}

TEST_F(Sensor, StatusHeaterResetAndUnknownCommands) {
    // Uses EXPECT rather than ASSERT because the lambda returns a value, which gtest's fatal
    // assertions do not allow.
    auto status = [&]() {
        EXPECT_EQ(write(addr_, {0xF3, 0x2D}), 0);
        std::vector<uint8_t> st = read(addr_, 3);
        EXPECT_EQ(ks_crc8_31(st.data(), 2), st[2]);
        return st[0] << 8 | st[1];
    };
    EXPECT_EQ(status(), 0x0010);   // reset detected at power-up
    EXPECT_EQ(write(addr_, {0x30, 0x41}), 0);
    EXPECT_EQ(status(), 0x0000);
    EXPECT_EQ(write(addr_, {0x30, 0x6D}), 0);
    EXPECT_EQ(status(), 0x2000);
    // The unknown command adds bit 1 to the status and leaves the heater bit 0x2000 alone, giving
    // 0x2002. The reset after it clears both and raises the reset flag 0x0010 again.
    EXPECT_EQ(write(addr_, {0x12, 0x34}), -EIO);   // second byte not acknowledged
    EXPECT_EQ(status(), 0x2002);
    EXPECT_EQ(write(addr_, {0x30, 0xA2}), 0);
    EXPECT_EQ(status(), 0x0010);
}

TEST_F(Sensor, PeriodicModeFetchesOneResultPerPeriod) {
    EXPECT_EQ(write(addr_, {0x21, 0x30}), 0);   // 1 measurement per second
    int r = 0;
    // The fetch command is acknowledged even when there is nothing to fetch; it is the read after
    // it that fails.
    EXPECT_EQ(write(addr_, {0xE0, 0x00}), 0);
    read(addr_, 6, &r);
    EXPECT_EQ(r, -EIO) << "no result before the first period";
    fake_now += 1000000;
    EXPECT_EQ(write(addr_, {0xE0, 0x00}), 0);
    std::vector<uint8_t> m = read(addr_, 6, &r);
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(crcs_ok(m));
    EXPECT_EQ(write(addr_, {0xE0, 0x00}), 0);
    read(addr_, 6, &r);
    EXPECT_EQ(r, -EIO) << "the next result comes a period later";
    EXPECT_EQ(write(addr_, {0x30, 0x93}), 0);   // break
    // Two full periods pass, so a sensor still measuring would have a result ready by now.
    fake_now += 2000000;
    EXPECT_EQ(write(addr_, {0xE0, 0x00}), 0);
    read(addr_, 6, &r);
    EXPECT_EQ(r, -EIO);
}

// ---- The register map ---------------------------------------------------

TEST(RegisterMap, PointerAutoIncrementWrapAndReadOnly) {
    static ks_regmap m;
    uint8_t addr = next_address();
    ks_regmap_init(&m, addr, 8);
    m.reg[0] = 0x33;   // an identity register
    // The bit marks register 0 as a whole: the later write of 0xA0 leaves all of 0x33 standing.
    m.read_only[0] = 0x01;
    ASSERT_EQ(ks_i2c_sim_attach(bus, &m.target), 0);
    // The first byte sets the pointer to 6. The data then goes to registers 6 and 7, wraps to 0,
    // where it is ignored, and ends in 1. A protected register still advances the pointer, or 0xA1
    // would be lost as well.
    EXPECT_EQ(write(addr, {0x06, 0xA6, 0xA7, 0xA0, 0xA1}), 0);
    EXPECT_EQ(write_read(addr, {0x00}, 3), (std::vector<uint8_t>{0x33, 0xA1, 0x00}));
    EXPECT_EQ(write_read(addr, {0x06}, 3), (std::vector<uint8_t>{0xA6, 0xA7, 0x33}));
    // Without a pointer write a read continues where the last left off.
    EXPECT_EQ(read(addr, 1), std::vector<uint8_t>{0xA1});
}

}   // namespace
