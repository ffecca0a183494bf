// The power-safe page rewrite of the flash block device: a write-back is
// stopped at every one of its flash operations in turn (the simulator's
// fault injection), the device is reset and started again, and the page must
// come back all old or all new with every other block untouched; start-up
// skips torn or foreign records; the record page wraps after 256 commits.
//
// Runs in the flashdev suite, whose environment (flashdev_test.cpp) opens
// the flash file and the port heap.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <zephyr/storage/flash_map.h>

#include "ports/zephyr-ks/sim/flash_sim.h"
#include "supervisor/shared/internal_flash.h"
#include "supervisor/flash.h"

namespace {

constexpr uint32_t BLOCK = 512;
constexpr uint32_t PAGE = 4096;
constexpr uint32_t ROWS = 8;
constexpr uint32_t PART_OFFSET = 0x181000;
constexpr uint32_t PART_SIZE = 0x27F000;
constexpr int32_t RECORD_PAGE = 0x27D000;
constexpr int32_t SCRATCH_PAGE = 0x27E000;
constexpr uint32_t SLOTS = PAGE / 16;
constexpr uint32_t MAGIC = 0x4A52534Bu;

typedef std::array<uint8_t, BLOCK> block_t;
typedef std::array<uint8_t, PAGE> page_t;

// Data for (block, generation); never all 0xFF. Generation 0 is "old".
block_t stamp(uint32_t block, uint32_t gen) {
    block_t b;
    for (uint32_t i = 0; i < BLOCK; i++) {
        b[i] = (uint8_t)(block * 13 + gen * 101 + i * 5 + (i >> 7));
    }
    b[0] = (uint8_t)(gen & 0x7F);
    b[1] = (uint8_t)block;
    return b;
}

const struct flash_area *area(void) {
    const struct flash_area *fa = nullptr;
    EXPECT_EQ(flash_area_open(FIXED_PARTITION_ID_KESTRUN, &fa), 0);
    return fa;
}

void raw_read(int32_t off, void *dst, uint32_t len) { ASSERT_EQ(flash_area_read(area(), off, dst, len), 0); }
void raw_write(int32_t off, const void *src, uint32_t len) { ASSERT_EQ(flash_area_write(area(), off, src, len), 0); }

block_t raw_block(uint32_t block) {
    block_t b;
    raw_read((int32_t)(block * BLOCK), b.data(), BLOCK);
    return b;
}

uint32_t erases_at(int32_t off) { return flash_sim_erase_count((PART_OFFSET + (uint32_t)off) / FLASH_SIM_PAGE_SIZE); }

// Bit-at-a-time CRC-32 (polynomial 0xEDB88320), the reference the device's
// records are checked against.
uint32_t crc32_ref(const uint8_t *p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        for (int k = 0; k < 8; k++) {
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        }
    }
    return ~c;
}

struct record {
    uint32_t magic, page, crc, done;
};

record raw_record(uint32_t slot) {
    record r;
    raw_read(RECORD_PAGE + (int32_t)(slot * 16), &r, sizeof(r));
    return r;
}

// A reset: RAM state gone, the device started again from the flash.
void power_cycle(void) {
    internal_flash_forget();
    supervisor_flash_init();
}

// Pages of the scenario: P is rewritten; Q (its neighbour), R (far away) and
// the boot sector's page hold data nobody changes.
constexpr uint32_t P = 64, Q = 72, R = 2000, BOOT = 0;

class Journal : public ::testing::Test {
protected:
    void SetUp() override {
        flash_sim_clear_faults();
        internal_flash_clear_faults();
        ASSERT_EQ(supervisor_flash_release_cache(), 0);
        ASSERT_EQ(flash_area_erase(area(), 0, PART_SIZE), 0);
        power_cycle();
        flash_sim_reset_counters();
    }
    void TearDown() override {
        flash_sim_clear_faults();
        internal_flash_clear_faults();
    }
    // Fills every row of the page at `first` with generation 0, except the
    // rows in `erased`.
    static void prefill(uint32_t first, std::vector<uint32_t> erased = {}) {
        for (uint32_t r = 0; r < ROWS; r++) {
            bool skip = false;
            for (uint32_t e : erased) {
                skip |= e == r;
            }
            if (!skip) {
                block_t b = stamp(first + r, 0);
                raw_write((int32_t)((first + r) * BLOCK), b.data(), BLOCK);
            }
        }
    }
    static std::vector<block_t> page_blocks(uint32_t first) {
        std::vector<block_t> v;
        for (uint32_t r = 0; r < ROWS; r++) {
            v.push_back(raw_block(first + r));
        }
        return v;
    }
};

TEST(JournalCrc, MatchesTheStandardCheckValue) {
    const char *text = "123456789";
    EXPECT_EQ(crc32_ref((const uint8_t *)text, 9), 0xCBF43926u) << "the test's reference CRC-32";
}

// ---- A write-back stopped at each of its flash operations ----------------------

struct cut_case {
    const char *name;
    bool scratch;        // no cache memory: the scratch page is the write buffer
    flash_sim_op_t op;   // the kind of operation that is stopped
    bool tear;           // also damage the page when the stop left its commit pending
    bool stops_early;    // some stops of this kind come before the record
};

void PrintTo(const cut_case &c, std::ostream *os) { *os << c.name; }

class JournalCut : public Journal, public ::testing::WithParamInterface<cut_case> {};

TEST_P(JournalCut, PageIsAllOldOrAllNewAfterRestart) {
    const cut_case &c = GetParam();
    // Rows written (generation 1): 1 and 3 hold data, 6 is erased in P.
    const uint32_t written[] = {1, 3, 6};
    uint32_t old_seen = 0, new_seen = 0, n = 1;
    for (bool fired = true; fired; n++) {
        ASSERT_LT(n, 200u) << "the fault keeps firing";
        SCOPED_TRACE("operation " + std::to_string(n) + " stopped");
        SetUp();
        prefill(P, {6});
        prefill(Q);
        prefill(R);
        prefill(BOOT);
        const std::vector<block_t> old_p = page_blocks(P), q = page_blocks(Q), r = page_blocks(R),
                                   boot = page_blocks(BOOT);
        if (c.scratch) {
            internal_flash_fail_alloc_after(1, true);
        }
        std::vector<block_t> new_p = old_p;
        for (uint32_t row : written) {
            block_t b = stamp(P + row, 1);
            ASSERT_EQ(supervisor_flash_write_blocks(b.data(), P + row, 1), 0);
            new_p[row] = b;
        }
        ASSERT_EQ(page_blocks(P), old_p) << "nothing reaches P before the write-back";
        flash_sim_fail_after(c.op, n, false);
        fired = port_internal_flash_flush() != 0;
        flash_sim_clear_faults();
        internal_flash_clear_faults();
        if (fired && c.tear && internal_flash_pending_page() == (int32_t)(P * BLOCK)) {
            // Power lost inside the erase or a program of P: part of it changed.
            const uint8_t zeros[100] = {};
            raw_write((int32_t)((P + 2) * BLOCK + 17), zeros, sizeof(zeros));
            raw_write((int32_t)((P + 6) * BLOCK), zeros, 4);
        }
        power_cycle();
        EXPECT_EQ(internal_flash_pending_page(), -1) << "recovery finished the commit";
        std::vector<block_t> got = page_blocks(P);
        if (got == new_p) {
            new_seen++;
        } else if (got == old_p && fired) {
            old_seen++;
        } else {
            ADD_FAILURE() << (fired ? "P is neither all old nor all new" : "a completed write-back lost data");
        }
        EXPECT_EQ(page_blocks(Q), q) << "neighbour page";
        EXPECT_EQ(page_blocks(R), r) << "far page";
        EXPECT_EQ(page_blocks(BOOT), boot) << "boot sector page";
        uint32_t erases = erases_at((int32_t)(P * BLOCK));
        power_cycle();
        EXPECT_EQ(erases_at((int32_t)(P * BLOCK)), erases) << "a finished commit is not repeated";
        EXPECT_EQ(page_blocks(P), got);
        // The device keeps working: one more write-back of P lands whole.
        block_t again = stamp(P + 4, 2);
        ASSERT_EQ(supervisor_flash_write_blocks(again.data(), P + 4, 1), 0);
        ASSERT_EQ(supervisor_flash_release_cache(), 0);
        got[4] = again;
        EXPECT_EQ(page_blocks(P), got) << "the write-back after recovery";
        if (HasFailure()) {
            break;
        }
    }
    if (c.stops_early) {
        EXPECT_GT(old_seen, 0u) << "some stops came before the record";
    }
    if (c.op == FLASH_SIM_OP_WRITE) {
        EXPECT_GT(new_seen, 1u) << "some stops came after the record and were recovered";
    } else {
        EXPECT_GT(new_seen, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stops, JournalCut,
    ::testing::Values(cut_case{"cache_write", false, FLASH_SIM_OP_WRITE, false, true},
                      cut_case{"cache_erase", false, FLASH_SIM_OP_ERASE, false, true},
                      cut_case{"cache_read", false, FLASH_SIM_OP_READ, false, true},
                      cut_case{"cache_write_torn", false, FLASH_SIM_OP_WRITE, true, true},
                      cut_case{"cache_erase_torn", false, FLASH_SIM_OP_ERASE, true, true},
                      cut_case{"scratch_write", true, FLASH_SIM_OP_WRITE, false, true},
                      cut_case{"scratch_erase", true, FLASH_SIM_OP_ERASE, false, false},
                      cut_case{"scratch_write_torn", true, FLASH_SIM_OP_WRITE, true, true},
                      cut_case{"scratch_erase_torn", true, FLASH_SIM_OP_ERASE, true, false}),
    [](const ::testing::TestParamInfo<cut_case> &info) { return std::string(info.param.name); });

// ---- Records found at start-up ----------------------------------------------------

// The scratch page holds `content`; slots from `first_slot` hold `records`
// (programmed as given, garbage included); then a restart. `rewrite` says
// whether P must then hold the scratch content.
struct record_case {
    const char *name;
    std::vector<record> records;  // page field 0xFFFF0000 + k stands for "P + k bytes"
    bool scramble_crc;            // the last record's CRC does not match the scratch page
    bool rewrite;
};

void PrintTo(const record_case &c, std::ostream *os) { *os << c.name; }

class JournalRecords : public Journal, public ::testing::WithParamInterface<record_case> {};

constexpr uint32_t PP = 0xFFFF0000u;      // placeholder: P's offset
constexpr uint32_t CRC_OK = 0xC0C0C0C0u;  // placeholder: the scratch page's CRC

TEST_P(JournalRecords, OnlyTheLastSoundPendingRecordIsRedone) {
    const record_case &c = GetParam();
    prefill(P);
    const std::vector<block_t> old_p = page_blocks(P);
    page_t scratch;
    for (uint32_t r = 0; r < ROWS; r++) {
        block_t b = stamp(P + r, 7);
        memcpy(scratch.data() + r * BLOCK, b.data(), BLOCK);
    }
    raw_write(SCRATCH_PAGE, scratch.data(), PAGE);
    const uint32_t crc = crc32_ref(scratch.data(), PAGE);
    const uint32_t first_slot = internal_flash_next_slot();
    for (size_t k = 0; k < c.records.size(); k++) {
        record r = c.records[k];
        if (r.page >= PP && r.page - PP < PAGE) {
            r.page = P * BLOCK + (r.page - PP);
        }
        if (r.crc == CRC_OK) {
            r.crc = crc ^ (c.scramble_crc && k + 1 == c.records.size() ? 0x100u : 0u);
        }
        raw_write(RECORD_PAGE + (int32_t)((first_slot + k) * 16), &r, sizeof(r));
    }
    flash_sim_reset_counters();
    power_cycle();
    std::vector<block_t> want = old_p;
    if (c.rewrite) {
        for (uint32_t r = 0; r < ROWS; r++) {
            memcpy(want[r].data(), scratch.data() + r * BLOCK, BLOCK);
        }
    }
    EXPECT_EQ(page_blocks(P), want);
    EXPECT_EQ(erases_at((int32_t)(P * BLOCK)), c.rewrite ? 1u : 0u);
    EXPECT_EQ(internal_flash_next_slot(), first_slot + c.records.size()) << "used slots are never reused";
    for (size_t k = 0; k < c.records.size(); k++) {
        EXPECT_NE(raw_record(first_slot + (uint32_t)k).done, 0xFFFFFFFFu) << "slot " << k << " left pending";
    }
    // A commit after recovery takes the next slot and works.
    block_t b = stamp(P + 5, 9);
    ASSERT_EQ(supervisor_flash_write_blocks(b.data(), P + 5, 1), 0);
    ASSERT_EQ(supervisor_flash_release_cache(), 0);
    want[5] = b;
    EXPECT_EQ(page_blocks(P), want);
    record mine = raw_record(first_slot + (uint32_t)c.records.size());
    EXPECT_EQ(mine.magic, MAGIC);
    EXPECT_EQ(mine.page, P * BLOCK);
    EXPECT_EQ(mine.done, 0u);
    page_t now;
    raw_read(SCRATCH_PAGE, now.data(), PAGE);
    EXPECT_EQ(mine.crc, crc32_ref(now.data(), PAGE)) << "the record's CRC is CRC-32 of the scratch page";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JournalRecords,
    ::testing::Values(
        record_case{"sound_pending", {{MAGIC, PP, CRC_OK, 0xFFFFFFFFu}}, false, true},
        record_case{"crc_mismatch", {{MAGIC, PP, CRC_OK, 0xFFFFFFFFu}}, true, false},
        record_case{"torn_magic_only", {{MAGIC, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}}, false, false},
        record_case{"torn_half_offset", {{MAGIC, 0xFFFF0000u | (P * BLOCK), 0xFFFFFFFFu, 0xFFFFFFFFu}}, false, false},
        record_case{"bad_magic", {{MAGIC ^ 1, PP, CRC_OK, 0xFFFFFFFFu}}, false, false},
        record_case{"unaligned_page", {{MAGIC, PP + 512, CRC_OK, 0xFFFFFFFFu}}, false, false},
        record_case{"record_page_itself", {{MAGIC, (uint32_t)RECORD_PAGE, CRC_OK, 0xFFFFFFFFu}}, false, false},
        record_case{"already_done", {{MAGIC, PP, CRC_OK, 0}}, false, false},
        record_case{"half_done", {{MAGIC, PP, CRC_OK, 0xFFFF0000u}}, false, false},
        // Only the last used slot can be the commit a power cut stopped.
        record_case{"pending_then_done", {{MAGIC, PP, CRC_OK, 0xFFFFFFFFu}, {MAGIC, PP, CRC_OK, 0}}, false, false},
        record_case{"done_then_pending", {{MAGIC, PP, CRC_OK, 0}, {MAGIC, PP, CRC_OK, 0xFFFFFFFFu}}, false, true},
        record_case{"garbage_then_pending", {{0x12345678u, 0x9ABCDEF0u, 1, 0xFFFFFFFFu}, {MAGIC, PP, CRC_OK, 0xFFFFFFFFu}},
                    false, true}),
    [](const ::testing::TestParamInfo<record_case> &info) { return std::string(info.param.name); });

// A recovery that cannot rewrite the page (its erase fails) keeps the commit
// pending: reads of the page come from the scratch page, and the next write
// into the page completes the commit before it lands.
TEST_F(Journal, FailedRecoveryStaysPendingUntilTheNextWrite) {
    prefill(P, {7});
    page_t scratch;
    scratch.fill(0xFF);
    for (uint32_t r = 0; r < 7; r++) {
        block_t b = stamp(P + r, 5);
        memcpy(scratch.data() + r * BLOCK, b.data(), BLOCK);
    }
    raw_write(SCRATCH_PAGE, scratch.data(), PAGE);
    const record r = {MAGIC, P * BLOCK, crc32_ref(scratch.data(), PAGE), 0xFFFFFFFFu};
    raw_write(RECORD_PAGE, &r, sizeof(r));
    flash_sim_fail_after(FLASH_SIM_OP_ERASE, 1, true);
    power_cycle();
    EXPECT_EQ(internal_flash_pending_page(), (int32_t)(P * BLOCK));
    EXPECT_EQ(raw_record(0).done, 0xFFFFFFFFu) << "still pending in flash for the next start";
    for (uint32_t row = 0; row < ROWS; row++) {
        block_t got;
        ASSERT_EQ(supervisor_flash_read_blocks(got.data(), P + row, 1), 0);
        EXPECT_EQ(0, memcmp(got.data(), scratch.data() + row * BLOCK, BLOCK)) << "row " << row;
    }
    block_t last = stamp(P + 7, 6);
    EXPECT_EQ(supervisor_flash_write_blocks(last.data(), P + 7, 1), 1) << "the page cannot be completed yet";
    flash_sim_clear_faults();
    ASSERT_EQ(supervisor_flash_write_blocks(last.data(), P + 7, 1), 0);
    EXPECT_EQ(internal_flash_pending_page(), -1);
    EXPECT_EQ(raw_record(0).done, 0u);
    memcpy(scratch.data() + 7 * BLOCK, last.data(), BLOCK);
    for (uint32_t row = 0; row < ROWS; row++) {
        EXPECT_EQ(0, memcmp(raw_block(P + row).data(), scratch.data() + row * BLOCK, BLOCK)) << "row " << row;
    }
}

// A record page full of other data (a drive made with the older layout,
// whose last page it was) is cleaned up at start-up without touching the drive.
TEST_F(Journal, RecordPageWithForeignDataIsCleared) {
    prefill(P);
    const std::vector<block_t> old_p = page_blocks(P);
    for (uint32_t r = 0; r < ROWS; r++) {
        block_t b = stamp(9000 + r, 3);
        raw_write(RECORD_PAGE + (int32_t)(r * BLOCK), b.data(), BLOCK);
    }
    flash_sim_reset_counters();
    power_cycle();
    EXPECT_EQ(erases_at(RECORD_PAGE), 1u);
    EXPECT_EQ(internal_flash_next_slot(), 0u);
    EXPECT_EQ(page_blocks(P), old_p);
    EXPECT_EQ(erases_at((int32_t)(P * BLOCK)), 0u);
}

// ---- Wear ---------------------------------------------------------------------------

TEST_F(Journal, RecordPageWrapsAfterItsLastSlot) {
    prefill(P);
    std::vector<block_t> want = page_blocks(P);
    const uint32_t commits = SLOTS + 44;
    for (uint32_t i = 1; i <= commits; i++) {
        block_t b = stamp(P + i % ROWS, i);
        ASSERT_EQ(supervisor_flash_write_blocks(b.data(), P + i % ROWS, 1), 0);
        ASSERT_EQ(port_internal_flash_flush(), 0);
        want[i % ROWS] = b;
        EXPECT_EQ(erases_at(RECORD_PAGE), i < SLOTS ? 0u : 1u) << "after commit " << i;
        EXPECT_EQ(internal_flash_next_slot(), i % SLOTS) << "after commit " << i;
        if (i < SLOTS) {
            record r = raw_record(i - 1);
            EXPECT_EQ(r.magic, MAGIC) << "commit " << i << " took slot " << i - 1;
            EXPECT_EQ(r.page, P * BLOCK);
            EXPECT_EQ(r.done, 0u);
        }
        if (HasFailure()) {
            break;
        }
    }
    EXPECT_EQ(erases_at(SCRATCH_PAGE), commits) << "one scratch erase per cache write-back";
    EXPECT_EQ(erases_at((int32_t)(P * BLOCK)), commits);
    EXPECT_EQ(page_blocks(P), want);
    power_cycle();
    EXPECT_EQ(internal_flash_next_slot(), commits - SLOTS) << "a restart finds the position again";
    EXPECT_EQ(erases_at((int32_t)(P * BLOCK)), commits) << "and repeats nothing";
    for (uint32_t s = 0; s < commits - SLOTS; s++) {
        EXPECT_EQ(raw_record(s).done, 0u);
    }
    EXPECT_EQ(raw_record(commits - SLOTS).magic, 0xFFFFFFFFu) << "the rest of the wrapped page is free";
}

}  // namespace
