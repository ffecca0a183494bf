// Two-level segregated-fit allocator: random sequences against a shadow
// model, coalescing, the fit-size answer, exhaustion and in-place realloc.
#include "lib/tlsf/tlsf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace {

constexpr size_t MAX_BLOCK = 0x82000;

struct pool_stats {
    size_t free_blocks = 0;
    size_t used_blocks = 0;
    size_t largest_free = 0;
    size_t total = 0;   // usable bytes of all blocks
    std::map<void *, size_t> used;
};

void collect(void *ptr, size_t size, bool used, void *user) {
    pool_stats *s = (pool_stats *)user;
    s->total += size;
    if (used) {
        s->used_blocks++;
        s->used[ptr] = size;
    } else {
        s->free_blocks++;
        s->largest_free = std::max(s->largest_free, size);
    }
}

pool_stats stats_of(tlsf_pool_t pool) {
    pool_stats s;
    tlsf_walk_pool(pool, collect, &s);
    return s;
}

// An instance with one pool over an owned, 8-byte aligned buffer.
struct heap {
    std::vector<uint64_t> mem;
    tlsf_t t = nullptr;
    tlsf_pool_t pool = nullptr;

    explicit heap(size_t bytes) : mem((bytes + 7) / 8) {
        t = tlsf_create_with_pool(mem.data(), bytes, MAX_BLOCK);
        if (t)
            pool = tlsf_get_pool(t);
    }
    int faults() const { return tlsf_check(t) + tlsf_check_pool(pool); }
};

uint8_t pattern_byte(uint32_t id, size_t i) { return uint8_t(id * 131u + i * 7u + (i >> 8)); }

void fill(void *p, size_t n, uint32_t id) {
    for (size_t i = 0; i < n; ++i)
        ((uint8_t *)p)[i] = pattern_byte(id, i);
}

bool holds(const void *p, size_t n, uint32_t id) {
    for (size_t i = 0; i < n; ++i)
        if (((const uint8_t *)p)[i] != pattern_byte(id, i))
            return false;
    return true;
}

// ---- Random sequences against a shadow model -------------------------------

struct live_block {
    void *ptr;
    size_t size;    // bytes requested (and filled)
    uint32_t id;
};

size_t random_size(std::mt19937 &rng) {
    switch (rng() % 8) {
    case 0: return rng() % 16;                  // tiny, including 0
    case 1: return 4096 + rng() % 20000;        // large
    default: return rng() % 600;
    }
}

class TlsfRandom : public ::testing::TestWithParam<unsigned> {};

// Every step keeps the instance consistent, every live block keeps its
// contents, and the pool's used blocks are exactly the live set.
TEST_P(TlsfRandom, SequenceMatchesShadowModel) {
    heap h(128 * 1024);
    ASSERT_NE(h.t, nullptr);
    const size_t usable = stats_of(h.pool).total;
    std::mt19937 rng(GetParam());
    std::vector<live_block> live;
    uint32_t next_id = 1;
    int failed_allocs = 0;

    for (int step = 0; step < 2500; ++step) {
        unsigned op = rng() % 10;
        if (live.empty() || op < 4) {
            size_t n = random_size(rng);
            void *p = tlsf_malloc(h.t, n);
            if (!p) {
                failed_allocs++;
            } else {
                ASSERT_EQ((uintptr_t)p % TLSF_ALIGN_SIZE, 0u);
                ASSERT_GE(tlsf_block_size(p), n);
                fill(p, n, next_id);
                live.push_back({p, n, next_id++});
            }
        } else if (op < 7) {
            size_t i = rng() % live.size();
            ASSERT_TRUE(holds(live[i].ptr, live[i].size, live[i].id)) << "step " << step;
            tlsf_free(h.t, live[i].ptr);
            live[i] = live.back();
            live.pop_back();
        } else {
            live_block &b = live[rng() % live.size()];
            size_t n = random_size(rng);
            void *p = tlsf_realloc(h.t, b.ptr, n);
            if (n == 0) {
                ASSERT_EQ(p, nullptr);
                b = live.back();
                live.pop_back();
            } else if (!p) {
                ASSERT_TRUE(holds(b.ptr, b.size, b.id)) << "failed realloc changed the block";
                failed_allocs++;
            } else {
                ASSERT_EQ((uintptr_t)p % TLSF_ALIGN_SIZE, 0u);
                ASSERT_GE(tlsf_block_size(p), n);
                ASSERT_TRUE(holds(p, std::min(n, b.size), b.id)) << "step " << step;
                b.ptr = p;
                b.size = n;
                fill(p, n, b.id);
            }
        }
        ASSERT_EQ(h.faults(), 0) << "step " << step;
        if (step % 64 == 0) {
            pool_stats s = stats_of(h.pool);
            ASSERT_EQ(s.used.size(), live.size());
            for (const live_block &b : live) {
                ASSERT_EQ(s.used.count(b.ptr), 1u);
                ASSERT_TRUE(holds(b.ptr, b.size, b.id));
            }
            // Usable bytes plus one header per extra block is invariant.
            ASSERT_EQ(s.total + (s.free_blocks + s.used_blocks - 1) * tlsf_alloc_overhead(), usable);
        }
    }
    EXPECT_GT(failed_allocs, 0) << "the sequence should reach exhaustion at times";
    for (const live_block &b : live)
        tlsf_free(h.t, b.ptr);
    pool_stats s = stats_of(h.pool);
    EXPECT_EQ(s.free_blocks, 1u);
    EXPECT_EQ(s.used_blocks, 0u);
    EXPECT_EQ(s.largest_free, usable);
    EXPECT_EQ(h.faults(), 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, TlsfRandom, ::testing::Values(1u, 2u, 3u, 17u, 4242u, 90001u));

// ---- Coalescing ------------------------------------------------------------

enum class free_order { forward, reverse, odd_then_even, shuffled };

class TlsfCoalesce : public ::testing::TestWithParam<free_order> {};

// Filling the pool and freeing everything, in any order, leaves exactly the
// one free block the pool started with.
TEST_P(TlsfCoalesce, FreeingEverythingLeavesOneBlock) {
    heap h(40000);
    const size_t usable = stats_of(h.pool).total;
    std::vector<void *> blocks;
    for (size_t i = 0;; ++i) {
        void *p = tlsf_malloc(h.t, 24 + (i * 37) % 300);
        if (!p)
            break;
        blocks.push_back(p);
    }
    ASSERT_GT(blocks.size(), 50u);
    std::vector<size_t> order(blocks.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    switch (GetParam()) {
    case free_order::forward: break;
    case free_order::reverse: std::reverse(order.begin(), order.end()); break;
    case free_order::odd_then_even:
        std::stable_partition(order.begin(), order.end(), [](size_t i) { return i % 2 == 1; });
        break;
    case free_order::shuffled: std::shuffle(order.begin(), order.end(), std::mt19937(7)); break;
    }
    for (size_t k = 0; k < order.size(); ++k) {
        tlsf_free(h.t, blocks[order[k]]);
        ASSERT_EQ(h.faults(), 0) << "after freeing " << k + 1;
    }
    pool_stats s = stats_of(h.pool);
    EXPECT_EQ(s.free_blocks, 1u);
    EXPECT_EQ(s.largest_free, usable);
    // The merged block serves one request of its full fit size.
    EXPECT_NE(tlsf_malloc(h.t, tlsf_fit_size(h.t, usable)), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Orders, TlsfCoalesce,
                         ::testing::Values(free_order::forward, free_order::reverse,
                                           free_order::odd_then_even, free_order::shuffled));

// ---- Fit size --------------------------------------------------------------

// For a pool whose only free block has exactly S usable bytes, the fit size
// succeeds and one alignment unit more fails; the answer is within one
// second-level class of S.
TEST(TlsfFitSize, LargestRequestSucceedsAndOneMoreFails) {
    std::vector<uint64_t> control_mem(tlsf_size(MAX_BLOCK) / 8 + 1);
    tlsf_t t = tlsf_create(control_mem.data(), MAX_BLOCK);
    ASSERT_NE(t, nullptr);
    std::vector<size_t> sizes;
    for (size_t s = 8; s <= 4096; s += 8)
        sizes.push_back(s);
    for (size_t s : {8192u, 10000u, 65528u, 65536u, 100000u, 262144u, 348000u, 350584u, 0x81000u})
        sizes.push_back(s);
    std::vector<uint64_t> pool_mem((0x82000 + 64) / 8);
    for (size_t s : sizes) {
        tlsf_pool_t pool = tlsf_add_pool(t, pool_mem.data(), s + tlsf_pool_overhead());
        ASSERT_NE(pool, nullptr) << s;
        ASSERT_EQ(stats_of(pool).largest_free, s);
        size_t fit = tlsf_fit_size(t, s);
        ASSERT_LE(fit, s);
        ASSERT_LT(s - fit, s / TLSF_SL_INDEX_COUNT + TLSF_ALIGN_SIZE) << s;
        ASSERT_EQ(tlsf_malloc(t, fit + TLSF_ALIGN_SIZE), nullptr) << s;
        ASSERT_EQ(tlsf_malloc(t, fit + 1), nullptr) << s;
        void *p = tlsf_malloc(t, fit);
        ASSERT_NE(p, nullptr) << s;
        ASSERT_EQ(tlsf_check(t), 0);
        tlsf_free(t, p);
        tlsf_remove_pool(t, pool);
        ASSERT_EQ(tlsf_check(t), 0);
        ASSERT_EQ(tlsf_malloc(t, 8), nullptr) << "pool still reachable after removal";
    }
}

// The fit size of a fragmented pool's largest free block is allocatable.
TEST(TlsfFitSize, HoldsOnFragmentedPool) {
    heap h(200000);
    std::vector<void *> keep;
    std::mt19937 rng(5);
    for (int i = 0; i < 300; ++i) {
        void *p = tlsf_malloc(h.t, 100 + rng() % 900);
        ASSERT_NE(p, nullptr);
        keep.push_back(p);
    }
    for (size_t i = 0; i < keep.size(); i += 3)
        tlsf_free(h.t, keep[i]);
    size_t largest = stats_of(h.pool).largest_free;
    void *p = tlsf_malloc(h.t, tlsf_fit_size(h.t, largest));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(tlsf_malloc(h.t, tlsf_fit_size(h.t, stats_of(h.pool).largest_free) + 8),
              nullptr);
    EXPECT_EQ(h.faults(), 0);
}

// ---- Exhaustion and limits -------------------------------------------------

TEST(TlsfLimits, ExhaustionReturnsNullAndFreeingRecovers) {
    heap h(30000);
    std::vector<void *> blocks;
    for (void *p; (p = tlsf_malloc(h.t, 1000)) != nullptr;)
        blocks.push_back(p);
    ASSERT_GE(blocks.size(), 25u);
    for (void *p; (p = tlsf_malloc(h.t, 8)) != nullptr;)
        blocks.push_back(p);
    EXPECT_EQ(tlsf_malloc(h.t, 0), nullptr);
    EXPECT_EQ(stats_of(h.pool).free_blocks, 0u);
    EXPECT_EQ(h.faults(), 0);
    // A freed block serves requests up to its fit size (1000 is not a class
    // boundary, so a second 1000-byte request needs the merged neighbours).
    tlsf_free(h.t, blocks[3]);
    EXPECT_EQ(tlsf_malloc(h.t, 1000), nullptr);
    void *p = tlsf_malloc(h.t, tlsf_fit_size(h.t, 1000));
    EXPECT_EQ(p, blocks[3]);
    tlsf_free(h.t, p);
    tlsf_free(h.t, blocks[4]);
    EXPECT_EQ(tlsf_malloc(h.t, 1000), blocks[3]);
    EXPECT_EQ(h.faults(), 0);
}

TEST(TlsfLimits, RequestsBeyondTheMaximumFail) {
    heap h(64 * 1024);
    for (size_t n : {size_t(MAX_BLOCK) + 1, size_t(0x100000), size_t(-1), size_t(-8)}) {
        EXPECT_EQ(tlsf_malloc(h.t, n), nullptr) << n;
        void *p = tlsf_malloc(h.t, 16);
        EXPECT_EQ(tlsf_realloc(h.t, p, n), nullptr) << n;
        EXPECT_EQ(tlsf_block_size(p), 16u);
        tlsf_free(h.t, p);
    }
    EXPECT_EQ(h.faults(), 0);
    // A pool larger than the maximum block, and a region too small for one
    // block, are refused.
    std::vector<uint64_t> big((MAX_BLOCK + 4096) / 8);
    EXPECT_EQ(tlsf_add_pool(h.t, big.data(), big.size() * 8), nullptr);
    EXPECT_EQ(tlsf_add_pool(h.t, big.data(), tlsf_pool_overhead() + 4), nullptr);
}

TEST(TlsfLimits, SecondPoolServesWhenTheFirstIsFull) {
    heap h(8192);
    std::vector<uint64_t> more(16384 / 8);
    tlsf_pool_t second = tlsf_add_pool(h.t, more.data(), more.size() * 8);
    ASSERT_NE(second, nullptr);
    void *a = tlsf_malloc(h.t, 6000);
    void *b = tlsf_malloc(h.t, 6000);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(stats_of(h.pool).used_blocks + stats_of(second).used_blocks, 2u);
    EXPECT_EQ(stats_of(second).used_blocks, 1u);
    EXPECT_EQ(h.faults() + tlsf_check_pool(second), 0);
}

// ---- Realloc ---------------------------------------------------------------

TEST(TlsfRealloc, ShrinksAndGrowsInPlaceOrMoves) {
    heap h(16384);
    void *a = tlsf_malloc(h.t, 1000);
    void *b = tlsf_malloc(h.t, 1000);
    void *guard = tlsf_malloc(h.t, 64);
    fill(a, 1000, 1);
    fill(b, 1000, 2);

    // Shrinking keeps the block and returns its tail to the free lists.
    size_t free_before = stats_of(h.pool).free_blocks;
    EXPECT_EQ(tlsf_realloc(h.t, b, 200), b);
    EXPECT_TRUE(holds(b, 200, 2));
    EXPECT_EQ(stats_of(h.pool).free_blocks, free_before + 1);
    EXPECT_EQ(h.faults(), 0);

    // Growing into the free successor stays in place.
    EXPECT_EQ(tlsf_realloc(h.t, b, 900), b);
    EXPECT_TRUE(holds(b, 200, 2));
    EXPECT_GE(tlsf_block_size(b), 900u);
    EXPECT_EQ(h.faults(), 0);

    // Growing past a used successor moves, copies and frees the old block.
    void *moved = tlsf_realloc(h.t, a, 3000);
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, a);
    EXPECT_TRUE(holds(moved, 1000, 1));
    EXPECT_TRUE(holds(b, 200, 2));
    EXPECT_EQ(h.faults(), 0);
    EXPECT_EQ(stats_of(h.pool).used.count(a), 0u);

    // A request that cannot be met leaves the block alone.
    EXPECT_EQ(tlsf_realloc(h.t, moved, 50000), nullptr);
    EXPECT_TRUE(holds(moved, 1000, 1));

    // Null allocates; size 0 frees.
    void *fresh = tlsf_realloc(h.t, nullptr, 40);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(tlsf_realloc(h.t, fresh, 0), nullptr);
    EXPECT_EQ(stats_of(h.pool).used.count(fresh), 0u);

    tlsf_free(h.t, moved);
    tlsf_free(h.t, b);
    tlsf_free(h.t, guard);
    EXPECT_EQ(stats_of(h.pool).free_blocks, 1u);
    EXPECT_EQ(h.faults(), 0);
}

}  // namespace
