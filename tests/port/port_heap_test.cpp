// The port heap: TLSF over the static region, the system-allocator fallback,
// routing of free and realloc, and the largest-free answer.
//
// The heap functions need no RTOS thread, so these tests call them from the
// test runner's thread. Each test starts from a fresh heap (port_heap_init
// recreates it) and returns every fallback block it takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ports/zephyr-ks/supervisor/port_internal.h"
#include "supervisor/port.h"

namespace {

struct heap_shape {
    size_t free_blocks = 0;
    size_t used_blocks = 0;
    size_t largest_free = 0;
};

void count_block(void *ptr, size_t size, bool used, void *user) {
    (void)ptr;
    heap_shape *s = (heap_shape *)user;
    if (used) {
        s->used_blocks++;
    } else {
        s->free_blocks++;
        s->largest_free = std::max(s->largest_free, size);
    }
}

heap_shape shape(void) {
    heap_shape s;
    tlsf_walk_pool(port_heap_pool(), count_block, &s);
    return s;
}

int heap_faults(void) { return tlsf_check(port_heap_tlsf()) + tlsf_check_pool(port_heap_pool()); }

void fill(void *p, size_t n, uint8_t seed) {
    for (size_t i = 0; i < n; ++i)
        ((uint8_t *)p)[i] = uint8_t(seed + i * 13);
}

bool holds(const void *p, size_t n, uint8_t seed) {
    for (size_t i = 0; i < n; ++i)
        if (((const uint8_t *)p)[i] != uint8_t(seed + i * 13))
            return false;
    return true;
}

class PortHeap : public ::testing::Test {
protected:
    void SetUp() override {
        port_heap_init();
        ASSERT_NE(port_heap_tlsf(), nullptr);
    }
};

TEST_F(PortHeap, InitLogsTheRegionAndItsSize) {
    ::testing::internal::CaptureStderr();
    port_heap_init();
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Init heap at 0x"), std::string::npos) << log;
    EXPECT_NE(log.find(" with size 350584\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Skipping region"), std::string::npos) << log;
}

// On a fresh heap the answer is the region less TLSF's bookkeeping and the
// fit rule's rounding (under 1/32), it can be allocated from the port heap,
// and anything larger has to come from the system allocator.
TEST_F(PortHeap, LargestFreeOnFreshHeapIsExactlyAllocatable) {
    size_t largest = port_heap_get_largest_free_size();
    size_t overhead = tlsf_size(PORT_HEAP_MAX_BLOCK_SIZE) + tlsf_pool_overhead();
    EXPECT_LE(largest, PORT_HEAP_REGION_SIZE - overhead);
    EXPECT_GE(largest, (PORT_HEAP_REGION_SIZE - overhead) / 32 * 31);

    void *too_big = port_malloc(largest + 8);
    ASSERT_NE(too_big, nullptr);
    EXPECT_FALSE(port_heap_owns(too_big)) << "TLSF satisfied more than the reported largest";
    void *exact = port_malloc(largest);
    ASSERT_NE(exact, nullptr);
    EXPECT_TRUE(port_heap_owns(exact));
    port_free(too_big);
    port_free(exact);
    EXPECT_EQ(heap_faults(), 0);
    EXPECT_EQ(port_heap_get_largest_free_size(), largest);
}

// Exhausting TLSF sends further requests to the system allocator; freeing
// both kinds in any order leaves TLSF whole and consistent.
TEST_F(PortHeap, FallsBackToTheSystemAllocatorWhenExhausted) {
    const size_t fresh_largest = port_heap_get_largest_free_size();
    struct block {
        void *ptr;
        uint8_t seed;
    };
    std::vector<block> blocks;
    size_t fallback = 0;
    for (uint8_t seed = 1; fallback < 4; ++seed) {
        void *p = port_malloc(24 * 1024);
        ASSERT_NE(p, nullptr);
        fallback += !port_heap_owns(p);
        fill(p, 24 * 1024, seed);
        blocks.push_back({p, seed});
    }
    ASSERT_GE(blocks.size(), 14u);
    EXPECT_EQ(heap_faults(), 0);
    for (size_t i = 0; i < blocks.size(); i += 2)
        port_free(blocks[i].ptr);
    EXPECT_EQ(heap_faults(), 0);
    for (size_t i = 1; i < blocks.size(); i += 2) {
        EXPECT_TRUE(holds(blocks[i].ptr, 24 * 1024, blocks[i].seed));
        port_free(blocks[i].ptr);
    }
    EXPECT_EQ(heap_faults(), 0);
    heap_shape s = shape();
    EXPECT_EQ(s.used_blocks, 0u);
    EXPECT_EQ(s.free_blocks, 1u);
    EXPECT_EQ(port_heap_get_largest_free_size(), fresh_largest);
    port_free(nullptr);
}

TEST_F(PortHeap, ReallocKeepsEachBlockOnItsHeap) {
    // Null allocates from TLSF.
    void *a = port_realloc(nullptr, 100);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(port_heap_owns(a));
    fill(a, 100, 3);

    // A TLSF block with free space after it grows in place.
    EXPECT_EQ(port_realloc(a, 5000), a);
    EXPECT_TRUE(holds(a, 100, 3));

    // Fill the rest of TLSF so later requests fall back.
    std::vector<void *> rest = {port_malloc(port_heap_get_largest_free_size())};
    ASSERT_TRUE(port_heap_owns(rest[0]));
    void *sys;
    while (port_heap_owns(sys = port_malloc(64)))
        rest.push_back(sys);

    // A system block is resized by the system allocator.
    ASSERT_NE(sys, nullptr);
    fill(sys, 64, 9);
    sys = port_realloc(sys, 100000);
    ASSERT_NE(sys, nullptr);
    EXPECT_FALSE(port_heap_owns(sys));
    EXPECT_TRUE(holds(sys, 64, 9));

    // A TLSF block that TLSF cannot grow moves to the system allocator with
    // its contents, and its TLSF block is freed.
    heap_shape before = shape();
    void *moved = port_realloc(a, 200000);
    ASSERT_NE(moved, nullptr);
    EXPECT_FALSE(port_heap_owns(moved));
    EXPECT_TRUE(holds(moved, 100, 3));
    EXPECT_EQ(shape().used_blocks, before.used_blocks - 1);
    EXPECT_EQ(heap_faults(), 0);

    port_free(moved);
    port_free(sys);
    for (void *p : rest)
        port_free(p);
    EXPECT_EQ(shape().free_blocks, 1u);
    EXPECT_EQ(heap_faults(), 0);
}

}  // namespace
