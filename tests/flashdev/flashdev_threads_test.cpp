// The flash block device used by two host threads at once, as the main
// thread (Python file I/O, flushes) and the USB mass-storage thread use it on
// the board. Each thread owns half of every block of a run of pages that
// hold data, so both keep moving the one-page cache between pages and each
// one's writes make the other's page current: every write-back, page switch
// and flush meets the other thread's traffic. Each thread checks that its
// blocks always read back as it last wrote them; at the end every block, seen
// through the device and in the raw flash, holds the last data written to it.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include <zephyr/storage/flash_map.h>

#include "ports/zephyr-ks/sim/flash_sim.h"
#include "supervisor/shared/internal_flash.h"
#include "supervisor/flash.h"

namespace {

constexpr uint32_t BLOCK = 512;
constexpr uint32_t PART_SIZE = 0x27F000;
constexpr uint32_t ROWS = 8;          // blocks per erase page
constexpr uint32_t FIRST_PAGE = 40;   // flash blocks 320.. (well inside the drive)
constexpr uint32_t PAGES = 6;
constexpr uint32_t HALF = ROWS / 2;   // thread t owns rows [t * HALF, (t + 1) * HALF) of each page
constexpr uint32_t OWNED = PAGES * HALF;

typedef std::array<uint8_t, BLOCK> block_t;

// Data that names its writer, its block and the write's number, so a block
// that shows another block's data, another thread's data or stale data is
// told apart from the right one. Never all 0xFF (erased).
block_t stamp(uint32_t thread, uint32_t flash_block, uint32_t version) {
    block_t b;
    for (uint32_t i = 0; i < BLOCK; i++) {
        b[i] = (uint8_t)(version * 131 + flash_block * 7 + i * 3 + thread * 89);
    }
    std::memcpy(b.data(), &flash_block, 4);
    std::memcpy(b.data() + 4, &version, 4);
    b[8] = (uint8_t)thread;
    return b;
}

// The i-th block owned by `thread`, as a flash block number.
uint32_t owned_block(uint32_t thread, uint32_t i) {
    return (FIRST_PAGE + i / HALF) * ROWS + thread * HALF + i % HALF;
}

// xorshift32: a fixed sequence per thread, so a failure repeats.
uint32_t next_random(uint32_t *state) {
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return *state = x;
}

enum flush_kind { FLUSH_KEEP, FLUSH_RELEASE };

struct threads_case {
    const char *name;
    bool scratch;        // no memory for the cache: the scratch page stands in for it
    flush_kind flush;    // how a thread flushes every so often
    uint32_t ops;        // operations per thread
};

const threads_case CASES[] = {
    {"cache_flush", false, FLUSH_KEEP, 3000},
    {"cache_release", false, FLUSH_RELEASE, 3000},
    {"scratch_flush", true, FLUSH_KEEP, 1500},
};

void PrintTo(const threads_case &c, std::ostream *os) { *os << c.name; }

// What one thread did and found.
struct worker {
    uint32_t id;
    const threads_case *c;
    std::atomic<bool> *go;
    uint32_t version[OWNED] = {};   // last version written to each owned block, 0 = prefill
    uint32_t failed_calls = 0;      // device calls that reported failure
    uint32_t bad_reads = 0;         // read-backs that did not show the last write
    uint32_t writes = 0, reads = 0, flushes = 0;

    void write_run(uint32_t first, uint32_t count) {
        uint8_t buf[HALF * BLOCK];
        for (uint32_t k = 0; k < count; k++) {
            version[first + k]++;
            block_t b = stamp(id, owned_block(id, first + k), version[first + k]);
            std::memcpy(buf + k * BLOCK, b.data(), BLOCK);
        }
        // Device block = flash block + 1 (block 0 is the partition table).
        if (flash_write_blocks(OM_OBJ_NULL, buf, owned_block(id, first) + 1, count) != 0) {
            failed_calls++;
        }
        writes++;
    }

    void check_run(uint32_t first, uint32_t count) {
        uint8_t buf[HALF * BLOCK];
        if (flash_read_blocks(OM_OBJ_NULL, buf, owned_block(id, first) + 1, count) != 0) {
            failed_calls++;
            return;
        }
        for (uint32_t k = 0; k < count; k++) {
            block_t want = stamp(id, owned_block(id, first + k), version[first + k]);
            if (std::memcmp(buf + k * BLOCK, want.data(), BLOCK) != 0) {
                bad_reads++;
            }
        }
        reads++;
    }

    void run() {
        uint32_t rng = 0x9E3779B9u ^ (id * 0x85EBCA6Bu + 1);
        while (!go->load()) {
            std::this_thread::yield();
        }
        for (uint32_t op = 0; op < c->ops; op++) {
            uint32_t r = next_random(&rng);
            // A run of 1 to HALF consecutive owned blocks inside one page.
            uint32_t first = (r >> 8) % OWNED;
            uint32_t room = HALF - first % HALF;
            uint32_t count = 1 + (r >> 20) % room;
            switch (r % 16) {
                case 0:
                    if (c->flush == FLUSH_KEEP ? supervisor_flash_flush() != 0
                                               : supervisor_flash_release_cache() != 0) {
                        failed_calls++;
                    }
                    flushes++;
                    break;
                case 1: case 2: case 3: case 4:
                    check_run(first, count);
                    break;
                default:
                    write_run(first, count);
                    check_run(first, count);   // the write is visible at once
                    break;
            }
        }
    }
};

block_t raw_block(uint32_t flash_block) {
    const struct flash_area *fa = nullptr;
    block_t b;
    b.fill(0);
    EXPECT_EQ(flash_area_open(FIXED_PARTITION_ID_KESTRUN, &fa), 0);
    EXPECT_EQ(flash_area_read(fa, (off_t)(flash_block * BLOCK), b.data(), BLOCK), 0);
    return b;
}

class FlashThreads : public ::testing::TestWithParam<threads_case> {
protected:
    void SetUp() override {
        flash_sim_clear_faults();
        internal_flash_clear_faults();
        ASSERT_EQ(supervisor_flash_release_cache(), 0);
        ASSERT_EQ(supervisor_flash_flush(), 0);
        const struct flash_area *fa = nullptr;
        ASSERT_EQ(flash_area_open(FIXED_PARTITION_ID_KESTRUN, &fa), 0);
        ASSERT_EQ(flash_area_erase(fa, 0, PART_SIZE), 0);
        // Every block starts with data (version 0), so rewrites go through
        // the cache and page write-backs rather than into erased flash.
        for (uint32_t t = 0; t < 2; t++) {
            for (uint32_t i = 0; i < OWNED; i++) {
                block_t b = stamp(t, owned_block(t, i), 0);
                ASSERT_EQ(flash_area_write(fa, (off_t)(owned_block(t, i) * BLOCK), b.data(), BLOCK), 0);
            }
        }
        flash_sim_reset_counters();
    }
    void TearDown() override {
        internal_flash_clear_faults();
        (void)supervisor_flash_release_cache();
    }
};

TEST_P(FlashThreads, EveryBlockKeepsItsLastWrite) {
    const threads_case &c = GetParam();
    if (c.scratch) {
        internal_flash_fail_alloc_after(1, true);
    }
    std::atomic<bool> go{false};
    worker w[2];
    for (uint32_t t = 0; t < 2; t++) {
        w[t].id = t;
        w[t].c = &c;
        w[t].go = &go;
    }
    std::thread a([&] { w[0].run(); });
    std::thread b([&] { w[1].run(); });
    go.store(true);
    a.join();
    b.join();

    if (c.scratch) {
        ASSERT_FALSE(internal_flash_has_cache()) << "the cache was never allocated";
    }
    uint32_t erases = 0;
    for (uint32_t p = 0; p < PAGES; p++) {
        erases += flash_sim_erase_count((0x181000 + (FIRST_PAGE + p) * ROWS * BLOCK) / FLASH_SIM_PAGE_SIZE);
    }
    EXPECT_GT(erases, 0u) << "the writes went through page write-backs";
    ASSERT_EQ(supervisor_flash_release_cache(), 0);
    EXPECT_FALSE(internal_flash_has_cache());
    for (uint32_t t = 0; t < 2; t++) {
        SCOPED_TRACE("thread " + std::to_string(t));
        EXPECT_EQ(w[t].failed_calls, 0u);
        EXPECT_EQ(w[t].bad_reads, 0u) << "of " << w[t].reads << " read-backs";
        EXPECT_GT(w[t].writes, c.ops / 2);
        EXPECT_GT(w[t].flushes, 0u);
        for (uint32_t i = 0; i < OWNED; i++) {
            uint32_t fb = owned_block(t, i);
            block_t want = stamp(t, fb, w[t].version[i]);
            block_t dev;
            ASSERT_EQ(flash_read_blocks(OM_OBJ_NULL, dev.data(), fb + 1, 1), 0);
            EXPECT_EQ(dev, want) << "device view of flash block " << fb;
            EXPECT_EQ(raw_block(fb), want) << "raw flash at block " << fb;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FlashThreads, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<threads_case> &info) { return std::string(info.param.name); });

}  // namespace
