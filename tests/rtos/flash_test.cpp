// The simulated NOR flash and the flash map.
#include <gtest/gtest.h>

#include <ks_rtos/boot.h>
#include <zephyr/storage/flash_map.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sim/flash_sim.h"

namespace {

// Checks the simulated NOR flash through the flash map calls, using the simulator's own functions
// to count operations and arm faults. A test starts on a fresh file in a temporary directory, with
// counters at zero, no fault armed and the kestrun partition open as fa_. Offsets given with fa_
// count from the start of that partition, while erase counts are kept by device page, so the two
// differ by 0x181 pages. The simulator is addressed without a handle, so its open file, counters
// and faults carry over between calls and have to be cleaned up when a test ends.
class Flash : public ::testing::Test {
protected:
    // The simulator is opened at the temporary path before flash_area_open, because the flash map
    // would otherwise open a file by itself at the path in the "flash" option. If an assertion
    // here fails, GoogleTest skips the test body but still runs TearDown.
    void SetUp() override {
        char tmpl[] = "/tmp/ks-flash-test-XXXXXX";
        // mkdtemp writes the final name over the X characters, so the template has to be a
        // writable array.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/flash.bin";
        ASSERT_EQ(flash_sim_open(path_.c_str()), 0);
        flash_sim_reset_counters();
        flash_sim_clear_faults();
        ASSERT_EQ(flash_area_open(FIXED_PARTITION_ID_KESTRUN, &fa_), 0);
    }
    // Faults are cleared and the file closed before its directory is deleted, so the next test's
    // SetUp does not inherit them.
    void TearDown() override {
        flash_sim_clear_faults();
        flash_sim_close();
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // The buffer starts as 0xA5, which is neither erased nor zeroed flash, so a read that reports
    // success without filling it shows up in the comparison. EXPECT is used because ASSERT cannot
    // return from a function that has a result.
    std::vector<uint8_t> read(off_t off, size_t len) {
        std::vector<uint8_t> out(len, 0xA5);
        EXPECT_EQ(flash_area_read(fa_, off, out.data(), len), 0);
        return out;
    }
    std::string dir_, path_;
    const struct flash_area *fa_ = nullptr;
};

}  // namespace

TEST_F(Flash, PartitionTableAndGeometry) {
    struct {
        uint8_t id;
        off_t off;
        size_t size;
    } const cases[] = {
        {FIXED_PARTITION_ID_CODE, 0, 0x180000},
        {FIXED_PARTITION_ID_NVM, 0x180000, 0x1000},
        {FIXED_PARTITION_ID_KESTRUN, 0x181000, 0x27F000},
    };
    const struct device *dev = nullptr;
    for (const auto &c : cases) {
        const struct flash_area *fa = nullptr;
        ASSERT_EQ(flash_area_open(c.id, &fa), 0);
        EXPECT_EQ(fa->fa_id, c.id);
        EXPECT_EQ(fa->fa_off, c.off);
        EXPECT_EQ(fa->fa_size, c.size);
        EXPECT_EQ(flash_area_erased_val(fa), 0xFF);
        // The first partition supplies the device, and the later ones must give the same pointer:
        // all three lie on one flash.
        if (dev == nullptr) {
            dev = flash_area_get_device(fa);
        }
        EXPECT_EQ(flash_area_get_device(fa), dev);
        flash_area_close(fa);
    }
    const struct flash_area *fa = nullptr;
    EXPECT_EQ(flash_area_open(3, &fa), -ENOENT);
    // The partitions tile the whole 4 MiB device.
    EXPECT_EQ(0x181000 + 0x27F000, (int)FLASH_SIM_SIZE);

    struct flash_pages_info info;
    // An offset inside a page reports the whole page: 0x181000 + 5 gives start 0x181000 and index
    // 0x181000 / 4096 = 0x181.
    ASSERT_EQ(flash_get_page_info_by_offs(dev, 0x181000 + 5, &info), 0);
    EXPECT_EQ(info.start_offset, 0x181000);
    EXPECT_EQ(info.size, 4096u);
    EXPECT_EQ(info.index, 0x181u);
    // Valid offsets end at size - 1, so the size itself is already outside the device.
    EXPECT_EQ(flash_get_page_info_by_offs(dev, FLASH_SIM_SIZE, &info), -EINVAL);
    EXPECT_EQ(flash_get_page_info_by_offs(dev, -1, &info), -EINVAL);
    EXPECT_EQ(flash_get_page_count(dev), 1024u);
    EXPECT_EQ(flash_get_parameters(dev)->write_block_size, 1u);
    EXPECT_EQ(flash_get_parameters(dev)->erase_value, 0xFF);
}

TEST_F(Flash, NewFileIsErasedAndProgrammingOnlyClearsBits) {
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, (off_t)FLASH_SIM_SIZE);
    // The partition ends where the device ends, so this is also the last page of the file.
    EXPECT_EQ(read(fa_->fa_size - 4096, 4096), std::vector<uint8_t>(4096, 0xFF));

    const uint8_t first[] = {0x0F, 0xF0, 0x55};
    ASSERT_EQ(flash_area_write(fa_, 100, first, 3), 0);
    // Each byte only turns ones into zeros, as NOR programming allows: 0x0F to 0x05, 0xF0 to 0x00,
    // 0x55 to 0x54.
    const uint8_t clear_more[] = {0x05, 0x00, 0x54};
    ASSERT_EQ(flash_area_write(fa_, 100, clear_more, 3), 0);
    EXPECT_EQ(read(100, 3), std::vector<uint8_t>(clear_more, clear_more + 3));
    EXPECT_EQ(flash_sim_program_count(), 2u);

    // The last byte would set a bit: the whole write fails and changes nothing.
    const uint8_t sets_a_bit[] = {0x00, 0x00, 0x56};
    // 0x56 over 0x54 needs bit 1 to go from 0 to 1. The first byte, 0x00 over 0x05, would be
    // allowed alone, so finding 0x05 afterwards shows that nothing was stored before the refusal.
    EXPECT_EQ(flash_area_write(fa_, 100, sets_a_bit, 3), -EIO);
    EXPECT_EQ(read(100, 3), std::vector<uint8_t>(clear_more, clear_more + 3));
    EXPECT_EQ(flash_sim_program_count(), 2u);

    // Erase brings the page back to 0xFF, after which anything can be written.
    ASSERT_EQ(flash_area_erase(fa_, 0, 4096), 0);
    EXPECT_EQ(read(100, 3), std::vector<uint8_t>(3, 0xFF));
    EXPECT_EQ(flash_area_write(fa_, 100, sets_a_bit, 3), 0);
}

TEST_F(Flash, EraseCountsPagesAndChecksAlignmentAndBounds) {
    // Three pages are zeroed so that erased bytes stand out. The two erases below cover pages 1
    // and 2, then page 2 again, which gives the counts 0, 1, 2, 0.
    std::vector<uint8_t> zeros(3 * 4096, 0);
    ASSERT_EQ(flash_area_write(fa_, 0, zeros.data(), zeros.size()), 0);
    ASSERT_EQ(flash_area_erase(fa_, 4096, 8192), 0);
    ASSERT_EQ(flash_area_erase(fa_, 8192, 4096), 0);
    const uint32_t base = 0x181;   // device page of partition offset 0
    EXPECT_EQ(flash_sim_erase_count(base), 0u);
    EXPECT_EQ(flash_sim_erase_count(base + 1), 1u);
    EXPECT_EQ(flash_sim_erase_count(base + 2), 2u);
    EXPECT_EQ(flash_sim_erase_count(base + 3), 0u);
    // These two bytes straddle a page boundary: 4095 is the last byte of untouched page 0, 4096
    // the first of erased page 1.
    EXPECT_EQ(read(4095, 2), (std::vector<uint8_t>{0x00, 0xFF}));

    const size_t size = fa_->fa_size;
    struct {
        const char *what;
        off_t off;
        // The last two rows are page-aligned, so it is their range that gets them refused. Offset
        // -4096 would fall on device offset 0x180000, the nvm partition's page.
        size_t len;
    } const bad_erase[] = {
        {"unaligned offset", 100, 4096},
        {"unaligned length", 0, 100},
        {"past the end", (off_t)size - 4096, 8192},
        {"negative offset", -4096, 4096},
    };
    for (const auto &c : bad_erase) {
        EXPECT_EQ(flash_area_erase(fa_, c.off, c.len), -EINVAL) << c.what;
    }
    EXPECT_EQ(read(4095, 1), std::vector<uint8_t>{0x00});   // nothing erased by the failures

    uint8_t buf[4] = {};
    struct {
        off_t off;
        size_t len;
        // A zero length exactly at the end is accepted. The largest length must be refused without
        // wrapping: added to the partition's offset 0x181000 it would come out as 0x180FFF, which
        // looks valid.
        int rc;
    } const io[] = {
        {(off_t)size - 2, 2, 0},
        {(off_t)size - 1, 2, -EINVAL},
        {(off_t)size, 0, 0},
        {-1, 1, -EINVAL},
        {0, (size_t)-1, -EINVAL},
    };
    for (const auto &c : io) {
        EXPECT_EQ(flash_area_read(fa_, c.off, buf, c.len), c.rc) << c.off << "+" << c.len;
        // In the accepted rows this writes back what the read just fetched, so it cannot fail for
        // setting a bit.
        EXPECT_EQ(flash_area_write(fa_, c.off, buf, c.len), c.rc) << c.off << "+" << c.len;
    }
    // The nvm partition is only one page: a write running past it is refused
    // even though the flash continues.
    const struct flash_area *nvm = nullptr;
    ASSERT_EQ(flash_area_open(FIXED_PARTITION_ID_NVM, &nvm), 0);
    // The second byte would land on 0x181000, the first byte of the kestrun partition.
    EXPECT_EQ(flash_area_write(nvm, 4095, buf, 2), -EINVAL);

    flash_sim_reset_counters();
    EXPECT_EQ(flash_sim_erase_count(base + 2), 0u);
    EXPECT_EQ(flash_sim_program_count(), 0u);
}

// A fault armed with n hits the nth operation of its kind, counted from the arming. With n = 2 and
// persistent, attempts 1 to 4 give success, failure, failure, failure; with n = 1 and one-shot,
// attempts 1 to 3 give failure, success, success.
TEST_F(Flash, InjectedFaultsFireOnceOrPersistAndChangeNothing) {
    const uint8_t data[] = {1, 2, 3, 4};
    struct {
        flash_sim_op_t op;
        uint32_t n;
        bool persistent;
    } const cases[] = {
        {FLASH_SIM_OP_READ, 1, false}, {FLASH_SIM_OP_READ, 2, true},  {FLASH_SIM_OP_WRITE, 1, false},
        {FLASH_SIM_OP_WRITE, 3, true}, {FLASH_SIM_OP_ERASE, 2, false}, {FLASH_SIM_OP_ERASE, 1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "op " << c.op << " n " << c.n << " persistent " << c.persistent);
        // Erased before the fault is armed, so that this erase is not counted towards it. It gives
        // the read and write cases a page of 0xFF.
        ASSERT_EQ(flash_area_erase(fa_, 0, 4096), 0);
        flash_sim_fail_after(c.op, c.n, c.persistent);
        // Two attempts beyond n tell a one-shot fault, which recovers, from a persistent one,
        // which does not.
        for (uint32_t attempt = 1; attempt <= c.n + 2; attempt++) {
            bool should_fail = attempt == c.n || (c.persistent && attempt > c.n);
            uint8_t got[4] = {9, 9, 9, 9};
            int rc = 0;
            switch (c.op) {
            case FLASH_SIM_OP_READ:
                rc = flash_area_read(fa_, 0, got, 4);
                EXPECT_EQ(got[0], should_fail ? 9 : 0xFF);   // a failed read leaves the buffer
                break;
            case FLASH_SIM_OP_WRITE:
                // Every attempt has four bytes of its own, so what is read back comes from this
                // attempt and not from an earlier success.
                rc = flash_area_write(fa_, attempt * 4, data, 4);
                ASSERT_EQ(flash_area_read(fa_, attempt * 4, got, 4), 0);
                EXPECT_EQ(got[0], should_fail ? 0xFF : 1);
                break;
            case FLASH_SIM_OP_ERASE:
                // The page is programmed before the erase, so a first byte of 1 means the erase
                // changed nothing and 0xFF means it worked.
                ASSERT_EQ(flash_area_write(fa_, 8192, data, 4), 0);   // same bytes again when the last erase failed
                rc = flash_area_erase(fa_, 8192, 4096);
                ASSERT_EQ(flash_area_read(fa_, 8192, got, 4), 0);
                EXPECT_EQ(got[0], should_fail ? 1 : 0xFF);
                break;
            }
            EXPECT_EQ(rc, should_fail ? -EIO : 0) << "attempt " << attempt;
        }
        flash_sim_clear_faults();
        uint8_t got[4];
        EXPECT_EQ(flash_area_read(fa_, 0, got, 4), 0);
    }
    // Rejected arguments do not use up an armed fault.
    flash_sim_fail_after(FLASH_SIM_OP_READ, 1, false);
    uint8_t got[4];
    EXPECT_EQ(flash_area_read(fa_, -1, got, 4), -EINVAL);
    EXPECT_EQ(flash_area_read(fa_, 0, got, 4), -EIO);
}

TEST_F(Flash, DataSurvivesReopenAndAWrongSizedFileIsRefused) {
    const uint8_t data[] = {0xDE, 0xAD, 0xBE, 0xEF};
    ASSERT_EQ(flash_area_write(fa_, 0x1234, data, 4), 0);
    EXPECT_STREQ(flash_sim_path(), path_.c_str());
    flash_sim_close();
    ASSERT_EQ(flash_sim_open(path_.c_str()), 0);
    // fa_ still comes from SetUp: an open flash area stays usable when the simulator is closed and
    // opened again.
    EXPECT_EQ(read(0x1234, 4), std::vector<uint8_t>(data, data + 4));
    flash_sim_close();

    // A file of another size is not a flash image: refused and left as it is.
    ASSERT_EQ(truncate(path_.c_str(), 100), 0);
    EXPECT_EQ(flash_sim_open(path_.c_str()), -EINVAL);
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, (off_t)100);

    // An empty file becomes a fresh, erased flash.
    ASSERT_EQ(truncate(path_.c_str(), 0), 0);
    ASSERT_EQ(flash_sim_open(path_.c_str()), 0);
    EXPECT_EQ(read(0x1234, 4), std::vector<uint8_t>(4, 0xFF));
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, (off_t)FLASH_SIM_SIZE);
}

TEST_F(Flash, APathTooLongIsRefusedNotCutShort) {
    // Cut at its buffer's size, this path would name a file deep inside
    // dir_/d/d/...: refused instead, creating nothing, the open file kept.
    std::string longer = dir_;
    while (longer.size() < 1100) {
        longer += "/d";
    }
    longer += "/flash.bin";
    EXPECT_EQ(flash_sim_open(longer.c_str()), -ENAMETOOLONG);
    struct stat st;
    EXPECT_NE(stat((dir_ + "/d").c_str(), &st), 0);
    EXPECT_STREQ(flash_sim_path(), path_.c_str());
    const uint8_t data[] = {1, 2, 3, 4};
    EXPECT_EQ(flash_area_write(fa_, 0, data, 4), 0);
}

TEST_F(Flash, OpensLazilyAtTheOptionPathButCreatesNoDirectory) {
    flash_sim_close();
    static std::string nested;   // the option table keeps the pointer
    nested = dir_ + "/a/b/flash.bin";
    ks_rtos_set_option("flash", nested.c_str());
    const struct flash_area *fa = nullptr;
    // The failed lazy open is not remembered: the same call succeeds below once the directories
    // exist.
    EXPECT_EQ(flash_area_open(FIXED_PARTITION_ID_NVM, &fa), -EIO);
    struct stat st;
    EXPECT_NE(stat((dir_ + "/a").c_str(), &st), 0);   // nothing made on the way
    ASSERT_EQ(mkdir((dir_ + "/a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ + "/a/b").c_str(), 0755), 0);
    ASSERT_EQ(flash_area_open(FIXED_PARTITION_ID_NVM, &fa), 0);
    EXPECT_STREQ(flash_sim_path(), nested.c_str());
    ASSERT_EQ(stat(nested.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, (off_t)FLASH_SIM_SIZE);
    // The option outlives the test, so the nested path is replaced before TearDown deletes its
    // directory.
    ks_rtos_set_option("flash", "");
}
