// The flash block device over the simulated board's flash: geometry, the
// partition table in device block 0, direct writes into erased blocks, the
// RAM page cache and the scratch-page fallback, and every flash fault path.
//
// Each test starts from an erased partition, no cache, no faults and zeroed
// wear counters. Expected contents are kept in a model of the partition
// (block -> pattern seed) and compared with the raw flash after write-back,
// so a test sees what a power cut after the flush would leave.
#include <gtest/gtest.h>

#include "tests/support/flash_file_environment.h"

#include <unistd.h>

#include <array>
#include <cstring>
#include <map>
#include <string>

#include <zephyr/storage/flash_map.h>

#include "ports/zephyr-ks/sim/flash_sim.h"
#include "supervisor/shared/internal_flash.h"
#include "supervisor/flash.h"
#include "supervisor/port.h"

namespace {

constexpr uint32_t BLOCK = 512;
constexpr uint32_t PART_OFFSET = 0x181000;
constexpr uint32_t PART_SIZE = 0x27F000;
constexpr uint32_t BLOCKS_PER_PAGE = 8;
constexpr uint32_t BLOCK_COUNT = 5096;  // the drive ends at the record page
constexpr uint32_t RECORD_BLOCK = BLOCK_COUNT;                     // first flash block of the record page
constexpr uint32_t SCRATCH_BLOCK = BLOCK_COUNT + BLOCKS_PER_PAGE;  // and of the scratch page

typedef std::array<uint8_t, BLOCK> block_t;

// A block of data that differs for every seed and is never all 0xFF. Seed 0
// is all zeros: it can be programmed over any old content without an erase,
// so only an explicit check can tell that an erase came first.
block_t pattern(uint32_t seed) {
    block_t b;
    if (seed == 0) {
        b.fill(0);
        return b;
    }
    for (uint32_t i = 0; i < BLOCK; i++) {
        b[i] = (uint8_t)(seed * 31 + i * 7 + (i >> 8));
    }
    b[0] = (uint8_t)(seed & 0x7F);
    return b;
}

const block_t ERASED = [] {
    block_t b;
    b.fill(0xFF);
    return b;
}();

const struct flash_area *area(void) {
    const struct flash_area *fa = nullptr;
    EXPECT_EQ(flash_area_open(FIXED_PARTITION_ID_KESTRUN, &fa), 0);
    return fa;
}

block_t raw_block(uint32_t block) {
    block_t b;
    EXPECT_EQ(flash_area_read(area(), (off_t)(block * BLOCK), b.data(), BLOCK), 0);
    return b;
}

void raw_program(uint32_t block, const block_t &b) {
    ASSERT_EQ(flash_area_write(area(), (off_t)(block * BLOCK), b.data(), BLOCK), 0);
}

// Erase-counter index of the device page that holds flash block `block`.
uint32_t page_index(uint32_t block) { return (PART_OFFSET + block * BLOCK) / FLASH_SIM_PAGE_SIZE; }
uint32_t erases_of(uint32_t block) { return flash_sim_erase_count(page_index(block)); }

int write_flash(uint32_t block, uint32_t seed) { return supervisor_flash_write_blocks(pattern(seed).data(), block, 1); }

block_t read_flash(uint32_t block) {
    block_t b;
    b.fill(0);
    EXPECT_EQ(supervisor_flash_read_blocks(b.data(), block, 1), 0) << "block " << block;
    return b;
}

// Expected drive contents: flash block -> pattern seed; blocks not listed are erased.
struct model {
    std::map<uint32_t, uint32_t> seeds;
    block_t expected(uint32_t block) const {
        auto it = seeds.find(block);
        return it == seeds.end() ? ERASED : pattern(it->second);
    }
    // Programs `block` in flash behind the device's back: a page "with data".
    void prefill(uint32_t block, uint32_t seed) {
        raw_program(block, pattern(seed));
        seeds[block] = seed;
    }
};

// Blocks of the pages a test uses: first page P (flash blocks 16..23), its
// neighbour Q (24..31) and a far page R.
constexpr uint32_t P = 16, Q = 24, R = 800;

// Faults a test left set are cleared before the device's cache goes.
class FlashEnvironment : public FlashFileEnvironment {
public:
    FlashEnvironment() : FlashFileEnvironment("flashdev") {}

protected:
    void before_tear_down() override {
        flash_sim_clear_faults();
        internal_flash_clear_faults();
    }
};

[[maybe_unused]] ::testing::Environment *const flash_environment =
    ::testing::AddGlobalTestEnvironment(new FlashEnvironment);

class FlashDev : public ::testing::Test {
protected:
    void SetUp() override {
        flash_sim_clear_faults();
        internal_flash_clear_faults();
        ASSERT_EQ(supervisor_flash_release_cache(), 0);
        ASSERT_EQ(supervisor_flash_flush(), 0);
        ASSERT_EQ(flash_area_erase(area(), 0, PART_SIZE), 0);
        flash_sim_reset_counters();
    }
    void TearDown() override {
        flash_sim_clear_faults();
        internal_flash_clear_faults();
    }
    // Every block of the pages in `blocks` reads back as the model says,
    // through the device and, after a release, from the raw flash.
    void expect_contents(const model &m, std::initializer_list<uint32_t> pages) {
        for (uint32_t first : pages) {
            for (uint32_t b = first; b < first + BLOCKS_PER_PAGE; b++) {
                EXPECT_EQ(read_flash(b), m.expected(b)) << "device view of block " << b;
            }
        }
        ASSERT_EQ(supervisor_flash_release_cache(), 0);
        for (uint32_t first : pages) {
            for (uint32_t b = first; b < first + BLOCKS_PER_PAGE; b++) {
                EXPECT_EQ(raw_block(b), m.expected(b)) << "flash content of block " << b;
            }
        }
    }
};

// ---- Geometry and the partition table ----------------------------------------

TEST_F(FlashDev, GeometryAndIoctl) {
    EXPECT_EQ(supervisor_flash_get_block_size(), 512u);
    EXPECT_EQ(supervisor_flash_get_block_count(), BLOCK_COUNT);
    EXPECT_EQ(internal_flash_scratch_page(), 0x27E000);
    EXPECT_EQ(internal_flash_record_page(), 0x27D000);
    EXPECT_EQ(internal_flash_record_page(), (int32_t)(RECORD_BLOCK * BLOCK));
    struct {
        uint32_t cmd;
        bool known;
        uint32_t out;
    } const cases[] = {{1, true, 0}, {2, true, 0}, {3, true, 0}, {4, true, BLOCK_COUNT + 1}, {5, true, 512}, {6, false, 0}, {0, false, 0}};
    for (const auto &c : cases) {
        uint32_t out = 0xDEADBEEF;
        EXPECT_EQ(flash_ioctl(OM_OBJ_NULL, c.cmd, 0, &out), c.known) << "cmd " << c.cmd;
        EXPECT_EQ(out, c.out) << "cmd " << c.cmd;
    }
    EXPECT_TRUE(flash_ioctl(OM_OBJ_NULL, 4, 0, nullptr));
    supervisor_flash_init();  // a second init changes nothing
    EXPECT_EQ(supervisor_flash_get_block_count(), BLOCK_COUNT);
}

TEST_F(FlashDev, PartitionTableInBlockZeroAndOffsetByOne) {
    model m;
    m.prefill(0, 1);
    m.prefill(1, 2);
    uint8_t buf[3 * BLOCK];
    memset(buf, 0xA5, sizeof(buf));
    ASSERT_EQ(flash_read_blocks(OM_OBJ_NULL, buf, 0, 3), 0);
    uint8_t table[BLOCK] = {};
    const uint8_t entry[16] = {0x00, 0xFF, 0xFF, 0xFF, 0x06, 0xFF, 0xFF, 0xFF,
                               1, 0, 0, 0, BLOCK_COUNT & 0xFF, BLOCK_COUNT >> 8, 0, 0};
    memcpy(table + 446, entry, sizeof(entry));
    table[510] = 0x55;
    table[511] = 0xAA;
    EXPECT_EQ(memcmp(buf, table, BLOCK), 0);
    EXPECT_EQ(memcmp(buf + BLOCK, pattern(1).data(), BLOCK), 0) << "device block 1 is flash block 0";
    EXPECT_EQ(memcmp(buf + 2 * BLOCK, pattern(2).data(), BLOCK), 0);

    block_t one;
    ASSERT_EQ(flash_read_blocks(OM_OBJ_NULL, one.data(), 2, 1), 0);
    EXPECT_EQ(one, pattern(2));
}

TEST_F(FlashDev, BlockZeroWritesAndRangeLimits) {
    block_t two[2] = {pattern(7), pattern(8)};
    EXPECT_EQ(flash_write_blocks(OM_OBJ_NULL, two[0].data(), 0, 1), 0) << "block 0 alone is ignored";
    EXPECT_EQ(flash_write_blocks(OM_OBJ_NULL, two[0].data(), 0, 2), 1) << "block 0 and more fails";
    EXPECT_EQ(flash_sim_program_count(), 0u) << "neither wrote anything";
    EXPECT_EQ(raw_block(0), ERASED);

    // Device block 5097 is flash block 5096, the record page's first block.
    EXPECT_EQ(flash_write_blocks(OM_OBJ_NULL, two[0].data(), BLOCK_COUNT + 1, 1), 1);
    EXPECT_EQ(flash_write_blocks(OM_OBJ_NULL, two[0].data(), BLOCK_COUNT, 1), 0);
    EXPECT_EQ(raw_block(BLOCK_COUNT - 1), pattern(7));
    EXPECT_EQ(raw_block(BLOCK_COUNT), ERASED) << "the record page is not part of the drive";
    block_t b;
    EXPECT_EQ(flash_read_blocks(OM_OBJ_NULL, b.data(), BLOCK_COUNT + 1, 1), 1);
    EXPECT_EQ(supervisor_flash_read_blocks(b.data(), 0xFFFFFFFFu, 2), 1) << "a range that wraps fails";
    EXPECT_EQ(supervisor_flash_write_blocks(two[0].data(), 0xFFFFFFFFu, 2), 1);
    EXPECT_EQ(raw_block(0), ERASED);
    // A multi-block write stops at the first bad block, the ones before it stay written.
    EXPECT_EQ(supervisor_flash_write_blocks(two[0].data(), BLOCK_COUNT - 1, 2), 1);
}

// ---- Direct writes, the cache, moving between pages ------------------------------

TEST_F(FlashDev, ErasedBlocksAreProgrammedInPlace) {
    model m;
    for (uint32_t b : {P, P + 3, Q + 7, R}) {
        ASSERT_EQ(write_flash(b, b), 0);
        m.seeds[b] = b;
    }
    EXPECT_FALSE(internal_flash_has_cache());
    EXPECT_EQ(internal_flash_current_page(), -1);
    for (uint32_t b : {P, Q, R}) {
        EXPECT_EQ(erases_of(b), 0u);
    }
    for (uint32_t b : {P, P + 3, Q + 7, R}) {
        EXPECT_EQ(raw_block(b), m.expected(b)) << "programmed before any flush";
    }
    expect_contents(m, {P, Q});
}

// Writes into pages with data, for both the cache and the scratch page.
// Each case is a sequence of writes into page P (already holding data in
// rows 0, 2 and 5) followed by one flush.
struct page_case {
    const char *name;
    bool scratch;
    std::vector<std::pair<uint32_t, uint32_t>> writes;  // (row, seed)
    uint32_t page_erases;                                // of P, after the flush
};

class FlashDevPages : public FlashDev, public ::testing::WithParamInterface<page_case> {};

TEST_P(FlashDevPages, WritesCollectAndFlushOnce) {
    const page_case &c = GetParam();
    if (c.scratch) {
        internal_flash_fail_alloc_after(1, true);
    }
    model m;
    m.prefill(P + 0, 100);
    m.prefill(P + 2, 102);
    m.prefill(P + 5, 105);
    for (const auto &[row, seed] : c.writes) {
        ASSERT_EQ(write_flash(P + row, seed), 0);
        m.seeds[P + row] = seed;
        EXPECT_EQ(read_flash(P + row), pattern(seed)) << "a read between writes sees the new data";
        EXPECT_EQ(internal_flash_has_cache(), !c.scratch);
    }
    for (uint32_t b = P; b < P + BLOCKS_PER_PAGE; b++) {
        EXPECT_EQ(read_flash(b), m.expected(b)) << "before the flush, block " << b;
    }
    ASSERT_EQ(port_internal_flash_flush(), 0);
    EXPECT_EQ(erases_of(P), c.page_erases);
    EXPECT_EQ(internal_flash_has_cache(), !c.scratch) << "a flush keeps the cache";
    ASSERT_EQ(port_internal_flash_flush(), 0);
    EXPECT_EQ(erases_of(P), c.page_erases) << "a clean page is not written again";
    expect_contents(m, {P, Q});
    EXPECT_FALSE(internal_flash_has_cache());
    EXPECT_EQ(internal_flash_current_page(), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FlashDevPages,
    ::testing::Values(page_case{"cache_two_rows", false, {{0, 1}, {5, 2}}, 1},
                      page_case{"cache_same_row_twice", false, {{2, 1}, {2, 2}}, 1},
                      page_case{"cache_erased_row_of_current_page", false, {{2, 1}, {7, 2}}, 1},
                      page_case{"scratch_two_rows", true, {{0, 1}, {5, 2}}, 1},
                      // The second write to a scratch block writes the page back first.
                      page_case{"scratch_same_row_twice", true, {{2, 1}, {2, 2}}, 2},
                      page_case{"scratch_same_row_three_times", true, {{2, 1}, {2, 2}, {2, 3}}, 3},
                      page_case{"scratch_erased_row_of_current_page", true, {{0, 1}, {7, 2}}, 1}),
    [](const ::testing::TestParamInfo<page_case> &info) { return std::string(info.param.name); });

TEST_F(FlashDev, ErasedBlockOfAnotherPageLeavesCurrentPageAlone) {
    model m;
    m.prefill(P + 1, 50);
    ASSERT_EQ(write_flash(P + 1, 1), 0);
    m.seeds[P + 1] = 1;
    ASSERT_EQ(internal_flash_current_page(), (int32_t)(P * BLOCK));
    ASSERT_EQ(write_flash(Q + 3, 2), 0);
    m.seeds[Q + 3] = 2;
    EXPECT_EQ(erases_of(P), 0u) << "the current page was not flushed";
    EXPECT_EQ(internal_flash_current_page(), (int32_t)(P * BLOCK));
    EXPECT_EQ(raw_block(Q + 3), pattern(2));
    EXPECT_EQ(raw_block(P + 1), pattern(50)) << "the new data is still only in the cache";
    EXPECT_EQ(read_flash(P + 1), pattern(1));
    ASSERT_EQ(port_internal_flash_flush(), 0);
    EXPECT_EQ(erases_of(P), 1u);
    EXPECT_EQ(erases_of(Q), 0u);
    expect_contents(m, {P, Q});
}

TEST_F(FlashDev, WriteIntoAnotherPageWithDataFlushesTheOld) {
    for (bool scratch : {false, true}) {
        SCOPED_TRACE(scratch ? "scratch" : "cache");
        SetUp();
        if (scratch) {
            internal_flash_fail_alloc_after(1, true);
        }
        model m;
        m.prefill(P + 6, 60);
        m.prefill(R + 4, 61);
        ASSERT_EQ(write_flash(P + 6, 1), 0);
        m.seeds[P + 6] = 1;
        ASSERT_EQ(write_flash(R + 4, 2), 0);
        m.seeds[R + 4] = 2;
        EXPECT_EQ(erases_of(P), 1u);
        EXPECT_EQ(raw_block(P + 6), pattern(1)) << "the old page is written back on the move";
        EXPECT_EQ(internal_flash_current_page(), (int32_t)(R * BLOCK));
        EXPECT_EQ(erases_of(R), 0u);
        expect_contents(m, {P, R});
        EXPECT_EQ(erases_of(R), 1u);
        internal_flash_clear_faults();
    }
}

TEST_F(FlashDev, ReleasedCacheReadsComeFromFlash) {
    model m;
    m.prefill(P + 4, 70);
    ASSERT_EQ(write_flash(P + 4, 3), 0);
    ASSERT_EQ(supervisor_flash_release_cache(), 0);
    EXPECT_FALSE(internal_flash_has_cache());
    EXPECT_EQ(raw_block(P + 4), pattern(3));
    raw_program(P + 6, pattern(4));  // changed behind the device: reads must see flash
    EXPECT_EQ(read_flash(P + 6), pattern(4));
    EXPECT_EQ(read_flash(P + 4), pattern(3));
}

TEST_F(FlashDev, DeviceWritesMarkTheDriveDirtyUntilAFlush) {
    model m;
    m.prefill(P, 80);
    EXPECT_FALSE(internal_flash_dirty());
    ASSERT_EQ(flash_write_blocks(OM_OBJ_NULL, pattern(1).data(), P + 1, 1), 0);
    EXPECT_TRUE(internal_flash_dirty());
    flash_sim_fail_after(FLASH_SIM_OP_ERASE, 1, false);
    EXPECT_EQ(supervisor_flash_flush(), 1);
    EXPECT_TRUE(internal_flash_dirty()) << "a failed flush leaves the drive dirty";
    uint32_t out;
    EXPECT_TRUE(flash_ioctl(OM_OBJ_NULL, 3, 0, &out));  // sync: retries, this time it works
    EXPECT_FALSE(internal_flash_dirty());
    EXPECT_EQ(raw_block(P), pattern(1));
}

// ---- Faults -----------------------------------------------------------------------

TEST_F(FlashDev, FailedEraseKeepsThePageAndProgramsNothing) {
    for (bool scratch : {false, true}) {
        SCOPED_TRACE(scratch ? "scratch" : "cache");
        SetUp();
        if (scratch) {
            internal_flash_fail_alloc_after(1, true);
        }
        model m;
        m.prefill(P + 1, 90);
        m.prefill(P + 3, 91);
        ASSERT_EQ(write_flash(P + 1, 0), 0);
        m.seeds[P + 1] = 0;
        raw_program(Q, pattern(92));
        m.seeds[Q] = 92;
        flash_sim_fail_after(FLASH_SIM_OP_ERASE, 1, true);
        uint32_t programs = flash_sim_program_count();
        EXPECT_EQ(port_internal_flash_flush(), 1);
        if (!scratch) {
            EXPECT_EQ(flash_sim_program_count(), programs) << "nothing is programmed after the failed erase";
        }
        EXPECT_EQ(raw_block(P + 1), pattern(90)) << "the page in flash is untouched";
        EXPECT_EQ(raw_block(P + 3), pattern(91));
        programs = flash_sim_program_count();
        EXPECT_EQ(supervisor_flash_release_cache(), 1);
        EXPECT_EQ(write_flash(R, 5), 0) << "erased blocks elsewhere are still written";
        m.seeds[R] = 5;
        EXPECT_EQ(write_flash(R + 2 * BLOCKS_PER_PAGE, 6), 0);
        m.seeds[R + 2 * BLOCKS_PER_PAGE] = 6;
        EXPECT_EQ(write_flash(Q, 7), 1) << "moving to another page with data needs the failed flush";
        EXPECT_EQ(flash_sim_program_count(), programs + 2) << "only the two direct writes programmed";
        EXPECT_EQ(internal_flash_current_page(), (int32_t)(P * BLOCK));
        EXPECT_EQ(internal_flash_has_cache(), !scratch) << "the cache holding unwritten data stays";
        for (uint32_t b = P; b < P + BLOCKS_PER_PAGE; b++) {
            EXPECT_EQ(read_flash(b), m.expected(b)) << "block " << b << " while the page is unwritten";
        }
        flash_sim_clear_faults();
        expect_contents(m, {P, Q, R, R + 2 * BLOCKS_PER_PAGE});
        internal_flash_clear_faults();
    }
}

// Fault sweep: the nth read, write or erase of a scenario fails, for every n
// until the scenario runs through untouched. A failing call must report it and
// leave the block as it was; after the faults are cleared one flush must make
// the flash hold exactly what the successful writes wrote.
struct sweep_case {
    const char *name;
    bool scratch;
    flash_sim_op_t op;
    bool persistent;
};

class FlashDevSweep : public FlashDev, public ::testing::WithParamInterface<sweep_case> {};

TEST_P(FlashDevSweep, EveryFaultLeavesDataSafe) {
    const sweep_case &c = GetParam();
    const std::pair<uint32_t, uint32_t> steps[] = {
        {P + 1, 1}, {P + 3, 2}, {P + 1, 3}, {P + 7, 4}, {Q + 2, 5}, {R + 5, 6}, {Q + 2, 7}};
    uint32_t n = 1;
    for (bool fired = true; fired; n++) {
        ASSERT_LT(n, 500u) << "faults keep firing: a failure that never ends";
        SCOPED_TRACE("fault at operation " + std::to_string(n));
        SetUp();
        if (c.scratch) {
            internal_flash_fail_alloc_after(1, true);
        }
        model m;
        m.prefill(P + 1, 200);
        m.prefill(P + 4, 201);
        m.prefill(Q + 2, 202);
        m.prefill(R + 5, 203);
        flash_sim_fail_after(c.op, n, c.persistent);
        fired = false;
        for (const auto &[block, seed] : steps) {
            if (write_flash(block, seed) == 0) {
                m.seeds[block] = seed;
            } else {
                fired = true;
            }
        }
        if (port_internal_flash_flush() != 0) {
            fired = true;
        }
        flash_sim_clear_faults();
        expect_contents(m, {P, Q, R});
        internal_flash_clear_faults();
        if (HasFailure()) {
            break;
        }
    }
    EXPECT_GT(n, 3u) << "the scenario should reach several operations of this kind";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FlashDevSweep,
    ::testing::Values(sweep_case{"cache_read", false, FLASH_SIM_OP_READ, false},
                      sweep_case{"cache_write", false, FLASH_SIM_OP_WRITE, false},
                      sweep_case{"cache_erase", false, FLASH_SIM_OP_ERASE, false},
                      sweep_case{"cache_erase_persistent", false, FLASH_SIM_OP_ERASE, true},
                      sweep_case{"cache_write_persistent", false, FLASH_SIM_OP_WRITE, true},
                      sweep_case{"scratch_read", true, FLASH_SIM_OP_READ, false},
                      sweep_case{"scratch_write", true, FLASH_SIM_OP_WRITE, false},
                      sweep_case{"scratch_erase", true, FLASH_SIM_OP_ERASE, false},
                      sweep_case{"scratch_erase_persistent", true, FLASH_SIM_OP_ERASE, true},
                      sweep_case{"scratch_write_persistent", true, FLASH_SIM_OP_WRITE, true}),
    [](const ::testing::TestParamInfo<sweep_case> &info) { return std::string(info.param.name); });

// Allocation failures at each step of building the cache fall back to the
// scratch page, free what was taken, and keep the data right.
TEST_F(FlashDev, CacheAllocationFailuresFallBackToScratch) {
    for (uint32_t n = 1; n <= 1 + BLOCKS_PER_PAGE; n++) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        SetUp();
        model m;
        m.prefill(P + 2, 300);
        internal_flash_fail_alloc_after(n, false);
        ASSERT_EQ(write_flash(P + 2, 1), 0);
        m.seeds[P + 2] = 1;
        EXPECT_FALSE(internal_flash_has_cache());
        EXPECT_EQ(flash_sim_erase_count(page_index(SCRATCH_BLOCK)), 1u) << "the scratch page was erased";
        EXPECT_EQ(read_flash(P + 2), pattern(1));
        expect_contents(m, {P});
    }
}

TEST_F(FlashDev, ReadFaultsAreReported) {
    model m;
    m.prefill(P + 1, 400);
    flash_sim_fail_after(FLASH_SIM_OP_READ, 1, false);
    block_t b;
    EXPECT_EQ(supervisor_flash_read_blocks(b.data(), P + 1, 1), 1);
    EXPECT_EQ(read_flash(P + 1), pattern(400));
    flash_sim_fail_after(FLASH_SIM_OP_READ, 1, false);
    uint8_t two[2 * BLOCK];
    EXPECT_NE(flash_read_blocks(OM_OBJ_NULL, two, 0, 2), 0) << "the table comes through, flash block 0 fails";
}

}  // namespace
