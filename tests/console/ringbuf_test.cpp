// The byte ring buffer: capacity used in full, refusal when full, order,
// 0xFF kept apart from the empty result, wrapping, clearing, a zero size.
#include <gtest/gtest.h>

#include "py/ringbuf.h"

namespace {

TEST(Ringbuf, HoldsItsWholeSizeInOrderAndRefusesMore) {
    uint8_t storage[16];
    ringbuf_t r;
    ASSERT_TRUE(ringbuf_init(&r, storage, sizeof storage));
    for (int i = 0; i < 16; i++) {
        ASSERT_EQ(ringbuf_put(&r, 0x100 + i), 0) << i;   // only the low 8 bits are kept
    }
    EXPECT_EQ(ringbuf_put(&r, 99), -1);
    EXPECT_EQ(ringbuf_num_filled(&r), 16u);
    EXPECT_EQ(ringbuf_num_empty(&r), 0u);
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(ringbuf_get(&r), i);
    }
    EXPECT_EQ(ringbuf_get(&r), -1);
}

TEST(Ringbuf, ByteFFIsNotTheEmptyResult) {
    uint8_t storage[2];
    ringbuf_t r;
    ringbuf_init(&r, storage, sizeof storage);
    ASSERT_EQ(ringbuf_put(&r, 0xFF), 0);
    EXPECT_EQ(ringbuf_get(&r), 255);
    EXPECT_EQ(ringbuf_get(&r), -1);
}

// A size that is not a power of two, filled and drained unevenly many
// times round: the counts always add up and the bytes keep their order.
TEST(Ringbuf, WrapsManyTimesKeepingOrderAndCounts) {
    uint8_t storage[7];
    ringbuf_t r;
    ringbuf_init(&r, storage, sizeof storage);
    int next_in = 0;
    int next_out = 0;
    for (int round = 0; round < 200; round++) {
        int puts = 1 + round % 5;
        int gets = 1 + (round * 3) % 4;
        for (int i = 0; i < puts; i++) {
            if (ringbuf_put(&r, next_in & 0xFF) == 0) {
                next_in++;
            }
        }
        for (int i = 0; i < gets; i++) {
            int c = ringbuf_get(&r);
            if (c >= 0) {
                ASSERT_EQ(c, next_out & 0xFF);
                next_out++;
            }
        }
        ASSERT_EQ(ringbuf_num_filled(&r) + ringbuf_num_empty(&r), 7u);
        ASSERT_EQ(ringbuf_num_filled(&r), (uint32_t)(next_in - next_out));
    }
    EXPECT_GT(next_out, 7 * 20);
}

TEST(Ringbuf, ClearEmptiesAHoldingRing) {
    uint8_t storage[4];
    ringbuf_t r;
    ringbuf_init(&r, storage, sizeof storage);
    ringbuf_put(&r, 1);
    ringbuf_put(&r, 2);
    ringbuf_get(&r);
    ringbuf_clear(&r);
    EXPECT_EQ(ringbuf_get(&r), -1);
    EXPECT_EQ(ringbuf_num_empty(&r), 4u);
}

// Size 0, and storage that is missing whatever size is claimed, make a ring
// that is not set up: it refuses every put (nothing written through null).
TEST(Ringbuf, ZeroSizeOrNoStorageRefusesEverything) {
    uint8_t storage[4];
    ringbuf_t r;
    EXPECT_TRUE(ringbuf_init(&r, storage, 0));
    EXPECT_EQ(ringbuf_put(&r, 1), -1);
    EXPECT_EQ(ringbuf_get(&r), -1);
    EXPECT_FALSE(ringbuf_init(&r, nullptr, 16));
    EXPECT_EQ(r.size, 0u);
    EXPECT_EQ(ringbuf_put(&r, 1), -1);
    EXPECT_EQ(ringbuf_get(&r), -1);
}

}  // namespace
