// Allocation, freeing, reallocation, area sizing and the front end.
#include "tests/gc/gc_fixture.h"

#include <vector>

namespace {

TEST_F(GcHeap, AllocationsAreZeroedAndRoundedToBlocks) {
    // Dirty the pool first so that zeroing is observable.
    void *dirty = gc_alloc(kTestHeapBytes / 2, 0);
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xff, kTestHeapBytes / 2);
    gc_free(dirty);

    struct Case {
        size_t bytes;
        size_t blocks;
    };
    const Case cases[] = {{1, 1}, {16, 1}, {17, 2}, {32, 2}, {33, 3}, {100, 7}, {4096, 256}};
    for (const Case &c : cases) {
        uint8_t *p = static_cast<uint8_t *>(gc_alloc(c.bytes, 0));
        ASSERT_NE(p, nullptr) << c.bytes;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        EXPECT_EQ(gc_nbytes(p), c.blocks * 16) << c.bytes;
        for (size_t i = 0; i < c.blocks * 16; ++i) {
            ASSERT_EQ(p[i], 0) << c.bytes << " byte " << i;
        }
        std::memset(p, 0xee, c.blocks * 16);
        gc_free(p);
        EXPECT_EQ(gc_nbytes(p), 0u);
    }
}

TEST_F(GcHeap, ZeroBytesGiveNullWithoutRaising) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        EXPECT_EQ(m_malloc(0), nullptr);
        EXPECT_EQ(m_malloc_without_collect(0), nullptr);
        EXPECT_EQ(gc_alloc(0, 0), nullptr);
        void *p = m_malloc(20);
        EXPECT_EQ(m_realloc(p, 0), nullptr);
        EXPECT_EQ(gc_nbytes(p), 0u);
        nlr_pop();
    } else {
        ADD_FAILURE() << "a zero-byte request raised";
    }
}

TEST_F(GcHeap, ReallocGrowsInPlaceMovesAndShrinks) {
    uint8_t *a = static_cast<uint8_t *>(m_malloc(32));
    uint8_t *b = static_cast<uint8_t *>(m_malloc(16));   // directly after a
    ASSERT_EQ(b, a + 32);
    std::memset(a, 0x11, 32);

    // b blocks a's growth: it must move, keeping the contents.
    uint8_t *moved = static_cast<uint8_t *>(m_realloc_maybe(a, 64, false));
    EXPECT_EQ(moved, nullptr);
    EXPECT_EQ(gc_nbytes(a), 32u);
    moved = static_cast<uint8_t *>(m_realloc(a, 64));
    ASSERT_NE(moved, a);
    EXPECT_EQ(gc_nbytes(a), 0u);
    EXPECT_EQ(gc_nbytes(moved), 64u);
    for (int i = 0; i < 32; ++i) {
        ASSERT_EQ(moved[i], 0x11);
    }
    for (int i = 32; i < 64; ++i) {
        ASSERT_EQ(moved[i], 0);
    }

    // Free blocks follow `moved` (it sits at the end of what is used): in place.
    std::memset(moved, 0x22, 64);
    uint8_t *grown = static_cast<uint8_t *>(m_realloc_maybe(moved, 160, false));
    ASSERT_EQ(grown, moved);
    EXPECT_EQ(gc_nbytes(grown), 160u);
    EXPECT_EQ(grown[63], 0x22);
    EXPECT_EQ(grown[64], 0);
    EXPECT_EQ(grown[159], 0);

    // Shrinking frees the tail at once: the next allocation takes it.
    uint8_t *shrunk = static_cast<uint8_t *>(m_realloc(grown, 40));
    ASSERT_EQ(shrunk, grown);
    EXPECT_EQ(gc_nbytes(shrunk), 48u);
    uint8_t *tail = static_cast<uint8_t *>(gc_alloc(16 * 7, 0));
    EXPECT_EQ(tail, shrunk + 48);
    EXPECT_EQ(gc_verify(), nullptr);
}

// An unscanned block, moved by growth, holding the only pointer to a child.
__attribute__((noinline)) void *make_moved_unscanned(Hidden *child_out) {
    void *raw = m_malloc_without_collect(16);
    m_malloc(16);   // blocks in-place growth
    void *moved = m_realloc(raw, 64);
    EXPECT_NE(moved, raw);
    void *child = m_malloc(16);
    *child_out = Hidden(child);
    *static_cast<void **>(moved) = child;
    return moved;
}

TEST_F(GcHeap, ReallocKeepsFinaliserAndScanFlags) {
    Hidden child;
    set_root(0, make_moved_unscanned(&child));
    clean_collect();
    EXPECT_EQ(gc_nbytes(om_obj_to_ptr<void>(root_slot(0))), 64u);
    EXPECT_EQ(gc_nbytes(child.get()), 0u);   // not scanned, so not retained
}

TEST_F(GcHeap, AreaSizingKeepsTablesOutOfThePool) {
    // Every length, including odd table sizes where rounded-up finaliser and
    // collect tables would otherwise reach into the pool.
    alignas(16) static uint8_t buf[4096 + 64];
    for (size_t len = 0; len <= 4096; ++len) {
        std::memset(buf, 0xcc, sizeof(buf));
        gc_init(buf, buf + len);
        om_state_mem_area_t &a = OM_STATE_MEM(area);
        size_t bit_len = (a.gc_alloc_table_byte_len * 4 + 7) / 8;
        if (a.gc_alloc_table_byte_len > 0) {
            ASSERT_LE(a.gc_collect_table_start + bit_len, a.gc_pool_start) << len;
        } else {
            ASSERT_EQ(buf[0], 0xcc) << len;   // nothing written
        }
        ASSERT_LE(a.gc_pool_end, buf + len) << len;
        size_t total = (len & ~size_t(15));
        if (total > 66 * 2 + 2) {
            // Close to the rule: at most one table byte lost to the fix-up.
            ASSERT_GE(a.gc_alloc_table_byte_len + 1, ((total - 1) * 8) / 528) << len;
        }
        // Fill the pool: table bits must not change pool bytes or vice versa.
        size_t blocks = a.gc_alloc_table_byte_len * 4;
        for (size_t i = 0; i < blocks; ++i) {
            uint8_t *p = static_cast<uint8_t *>(gc_alloc(16, GC_ALLOC_FLAG_HAS_FINALISER));
            ASSERT_NE(p, nullptr);
            std::memset(p + sizeof(void *), 0xff, 16 - sizeof(void *));   // type word stays 0
        }
        gc_info_t info;
        gc_info(&info);
        ASSERT_EQ(info.free, 0u) << len;
        ASSERT_EQ(info.used, blocks * 16) << len;
        ASSERT_EQ(gc_verify(), nullptr) << len;
        OM_STATE_MEM(area).gc_alloc_table_byte_len = 0;   // forget without finalising
    }
    gc_init(heap_buf, heap_buf + sizeof(heap_buf));
}

TEST_F(GcHeap, ComputedAreaSizeHoldsTheBlocks) {
    alignas(16) static uint8_t buf[8192];
    for (size_t blocks = 1; blocks <= 300; blocks += 7) {
        size_t size = compute_heap_size(blocks);
        for (size_t misalign = 0; misalign < 16; misalign += 4) {
            gc_init(heap_buf, heap_buf + sizeof(heap_buf));
            ASSERT_LE(size + misalign, sizeof(buf));
            gc_add(buf + misalign, buf + misalign + size);
            om_state_mem_area_t *added = OM_STATE_MEM(area).next;
            ASSERT_EQ(static_cast<void *>(added), buf + misalign);
            EXPECT_GE(added->gc_alloc_table_byte_len * 4, blocks) << blocks << "+" << misalign;
            OM_STATE_MEM(area).next = nullptr;   // not from the port heap
        }
    }
}

TEST_F(GcHeap, LockedHeapRefusesAndIgnoresFrees) {
    void *p = m_malloc(16);
    gc_lock();
    EXPECT_TRUE(gc_is_locked());
    EXPECT_EQ(gc_alloc(16, 0), nullptr);
    EXPECT_EQ(gc_realloc(p, 64, true), nullptr);
    gc_free(p);
    EXPECT_EQ(gc_nbytes(p), 16u);   // ignored while explicitly locked
    nlr_buf_t nlr;
    volatile bool raised = false;
    if (nlr_push(&nlr) == 0) {
        m_malloc(16);
        nlr_pop();
    } else {
        raised = true;
        EXPECT_TRUE(om_obj_exception_match(nlr.ret_val, &om_type_MemoryError));
    }
    EXPECT_TRUE(raised);
    gc_unlock();
    EXPECT_FALSE(gc_is_locked());
    gc_free(p);
    EXPECT_EQ(gc_nbytes(p), 0u);
}

TEST_F(GcHeap, FreeingAnInteriorPointerIsFatal) {
    uint8_t *p = static_cast<uint8_t *>(m_malloc(64));
    EXPECT_DEATH(gc_free(p + 16), "");
    EXPECT_DEATH(gc_realloc(p + 16, 128, true), "");
}

TEST_F(GcHeap, TrackedAllocationsSurviveUntilFreed) {
    const size_t baseline = heap_used();
    uint32_t *t[3];
    Hidden hidden[3];
    for (int i = 0; i < 3; ++i) {
        t[i] = static_cast<uint32_t *>(m_tracked_calloc(4, sizeof(uint32_t)));
        ASSERT_NE(t[i], nullptr);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(t[i][k], 0u);
            t[i][k] = 0x1000u * i + k;
        }
        hidden[i] = Hidden(t[i]);
        t[i] = nullptr;
    }
    clean_collect();
    // Other allocations must not land on the tracked data.
    for (int i = 0; i < 40; ++i) {
        std::memset(m_malloc(64), 0xab, 64);
    }
    for (int i = 0; i < 3; ++i) {
        uint32_t *d = static_cast<uint32_t *>(hidden[i].get());
        for (int k = 0; k < 4; ++k) {
            ASSERT_EQ(d[k], 0x1000u * i + k);
        }
    }
    // Unlink the middle, then the head, then the last.
    m_tracked_free(hidden[1].get());
    m_tracked_free(hidden[2].get());
    EXPECT_NE(OM_STATE_VM(m_tracked_head), nullptr);
    m_tracked_free(hidden[0].get());
    EXPECT_EQ(OM_STATE_VM(m_tracked_head), nullptr);
    m_tracked_free(nullptr);
    clean_collect();
    EXPECT_EQ(heap_used(), baseline);
}

TEST_F(GcHeap, ANewHeapStartsWithNoTrackedAllocations) {
    // A run that ends with tracked allocations still linked must not leave
    // the next heap's list pointing into the old one.
    ASSERT_NE(m_tracked_calloc(1, 16), nullptr);
    gc_deinit();
    gc_init(heap_buf, heap_buf + sizeof(heap_buf));
    EXPECT_EQ(OM_STATE_VM(m_tracked_head), nullptr);
    void *fresh = m_tracked_calloc(1, 16);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(OM_STATE_VM(m_tracked_head)->next, nullptr);
}

TEST_F(GcHeap, TrackedCallocRejectsOverflowingSizes) {
    const size_t cases[][2] = {{0x10000, 0x10001}, {SIZE_MAX, 1}, {SIZE_MAX / 2 + 1, 2}, {SIZE_MAX - 4, 1}};
    for (const auto &c : cases) {
        EXPECT_EQ(m_tracked_calloc(c[0], c[1]), nullptr) << c[0] << " x " << c[1];
    }
    EXPECT_EQ(OM_STATE_VM(m_tracked_head), nullptr);
    EXPECT_EQ(gc_verify(), nullptr);
}

TEST_F(GcHeap, InfoCountsAllocations) {
    gc_info_t info;
    gc_info(&info);
    const size_t total = info.total;
    EXPECT_EQ(info.used, 0u);
    EXPECT_EQ(info.free, total);
    EXPECT_EQ(info.max_free * 16, total);
    m_malloc(16);
    m_malloc(17);
    m_malloc(17);
    void *big = m_malloc(160);
    m_malloc(16);
    gc_free(big);
    gc_info(&info);
    EXPECT_EQ(info.total, total);
    EXPECT_EQ(info.used, 16u * (1 + 2 + 2 + 1));
    EXPECT_EQ(info.free, total - info.used);
    EXPECT_EQ(info.num_1block, 2u);
    EXPECT_EQ(info.num_2block, 2u);
    EXPECT_EQ(info.max_block, 2u);
    EXPECT_EQ(info.max_free * 16, total - 16u * (1 + 2 + 2 + 10 + 1));
    EXPECT_EQ(info.max_new_split, port_heap_get_largest_free_size());
}

}  // namespace

// Sanitizer builds mark free heap blocks unreadable: reading an object after
// the collector or m_free released it is reported at once.
#if defined(__SANITIZE_ADDRESS__)
namespace {
TEST_F(GcHeap, ReadingAFreedBlockIsReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            volatile uint32_t *p = static_cast<uint32_t *>(m_malloc(32));
            p[0] = 1;
            m_free(const_cast<uint32_t *>(p));
            (void)p[0];
        },
        "use-after-poison");
    EXPECT_DEATH(
        {
            // Shrinking gives the tail back.
            volatile uint8_t *p = static_cast<uint8_t *>(m_malloc(64));
            m_realloc(const_cast<uint8_t *>(p), 16);
            (void)p[40];
        },
        "use-after-poison");
}
}   // namespace
#endif

namespace {

// A heap riddled with single free blocks (what a collection leaves behind):
// requests of several blocks skip the single holes by the pair hint, find
// the first run that fits wherever it is, and frees that join holes make
// the joined run findable again.
TEST_F(GcHeap, MultiBlockRequestsFindTheFirstFittingRunPastSingleHoles) {
    OM_STATE_MEM(gc_auto_collect_enabled) = 0;
    std::vector<uint8_t *> singles;
    for (;;) {
        uint8_t *p = static_cast<uint8_t *>(gc_alloc(16, 0));
        if (p == nullptr || !gc_ptr_on_heap(p) || p >= heap_buf + sizeof(heap_buf) - 64 * 16) {
            if (p != nullptr) {
                gc_free(p);
            }
            break;
        }
        singles.push_back(p);
    }
    ASSERT_GT(singles.size(), 1000u);
    // Free every other block: no two adjacent free blocks below the top.
    for (size_t i = 0; i < singles.size(); i += 2) {
        gc_free(singles[i]);
    }
    ASSERT_EQ(gc_verify(), nullptr);
    // Two-block requests come from the free space above the holes, in order.
    uint8_t *prev = nullptr;
    for (int k = 0; k < 8; ++k) {
        uint8_t *p = static_cast<uint8_t *>(gc_alloc(32, 0));
        ASSERT_NE(p, nullptr);
        EXPECT_GT(p, singles.back());
        if (prev != nullptr) {
            EXPECT_EQ(p, prev + 32);
        }
        prev = p;
        ASSERT_EQ(gc_verify(), nullptr);
    }
    // Freeing a used block between two holes makes a run of three there,
    // below everything else: the next 2- and 3-block requests find it.
    size_t mid = singles.size() / 2 | 1;   // an odd index: still allocated
    gc_free(singles[mid]);
    ASSERT_EQ(gc_verify(), nullptr);
    uint8_t *three = static_cast<uint8_t *>(gc_alloc(48, 0));
    EXPECT_EQ(three, singles[mid - 1]);
    ASSERT_EQ(gc_verify(), nullptr);
    // Single holes still serve one-block requests, lowest first.
    EXPECT_EQ(gc_alloc(16, 0), singles[0]);
    gc_free(singles[mid + 2]);   // joins the hole at mid + 3 (mid + 1 went to the run of three)
    EXPECT_EQ(gc_alloc(32, 0), singles[mid + 2]);
    ASSERT_EQ(gc_verify(), nullptr);
    OM_STATE_MEM(gc_auto_collect_enabled) = 1;
}

// Blocks given back by a free or a shrink between used neighbours: a
// request of their size finds them (the hint of that size comes back to
// them), a lone freed block is left to one-block requests.
TEST_F(GcHeap, FreedAndShrunkRunsBetweenUsedBlocksAreFoundAgain) {
    OM_STATE_MEM(gc_auto_collect_enabled) = 0;
    uint8_t *a = static_cast<uint8_t *>(gc_alloc(4 * 16, 0));
    uint8_t *b = static_cast<uint8_t *>(gc_alloc(16, 0));
    uint8_t *c = static_cast<uint8_t *>(gc_alloc(8 * 16, 0));
    uint8_t *d = static_cast<uint8_t *>(gc_alloc(16, 0));
    uint8_t *e = static_cast<uint8_t *>(gc_alloc(2 * 16, 0));
    ASSERT_TRUE(a != nullptr && b == a + 4 * 16 && c == b + 16 && d == c + 8 * 16 && e == d + 16);
    gc_free(a);
    ASSERT_EQ(gc_verify(), nullptr);
    EXPECT_EQ(gc_alloc(4 * 16, 0), a);
    ASSERT_EQ(gc_realloc(c, 2 * 16, false), c);
    ASSERT_EQ(gc_verify(), nullptr);
    EXPECT_EQ(gc_alloc(6 * 16, 0), c + 2 * 16);
    gc_free(d);
    ASSERT_EQ(gc_verify(), nullptr);
    uint8_t *pair = static_cast<uint8_t *>(gc_alloc(2 * 16, 0));
    EXPECT_GT(pair, e);
    EXPECT_EQ(gc_alloc(16, 0), d);
    gc_free(e);
    gc_free(c);   // the two blocks left of c, beside the six taken from its tail
    ASSERT_EQ(gc_verify(), nullptr);
    EXPECT_EQ(gc_alloc(2 * 16, 0), c);
    ASSERT_EQ(gc_verify(), nullptr);
    OM_STATE_MEM(gc_auto_collect_enabled) = 1;
}

// What the search rules give for a request of n blocks (n <= 16): the
// first run of n free blocks at or after the area's search start (its
// one-block hint, and for several blocks the run hint of their size if
// that lies further), in the areas from gc_last_free_area on.
uint8_t *first_fit_by_the_rules(size_t n) {
    unsigned level = n >= 16 ? 3 : n >= 8 ? 2 : n >= 4 ? 1 : 0;
    for (om_state_mem_area_t *a = OM_STATE_MEM(gc_last_free_area); a != nullptr; a = a->next) {
        size_t blocks = a->gc_alloc_table_byte_len * 4;
        size_t start = a->gc_last_free_atb_index * 4;
        if (n > 1 && a->gc_run_hint[level] > start) {
            start = a->gc_run_hint[level];
        }
        size_t run = 0;
        for (size_t b = start; b < blocks; ++b) {
            unsigned kind = (a->gc_alloc_table_start[b / 4] >> (2 * (b % 4))) & 3;
            run = kind == 0 ? run + 1 : 0;
            if (run == n) {
                return a->gc_pool_start + (b + 1 - n) * 16;
            }
        }
    }
    return nullptr;
}

// Allocations of 1 to 16 blocks mixed with frees, shrinks and growths in
// place, and now and then a collection: every request gets the block the
// search rules give, whichever way the allocator finds it, and the hints
// stay valid.
TEST_F(GcHeap, EveryRequestGetsTheFirstFitOfTheSearchRules) {
    OM_STATE_MEM(gc_auto_collect_enabled) = 0;
    uint32_t seed = 12345;
    auto rnd = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    std::vector<uint8_t *> live;
    for (int step = 0; step < 10000; ++step) {
        uint32_t what = rnd(100);
        if (what < 55 || live.empty()) {
            // Mostly small requests, as objects are.
            size_t n = rnd(4) != 0 ? 1 + rnd(3) : 1 + rnd(16);
            uint8_t *expect = first_fit_by_the_rules(n);
            if (expect == nullptr) {
                // Full: drop half of what is live.
                for (size_t i = 0; i < live.size(); i += 2) {
                    gc_free(live[i]);
                    live[i] = nullptr;
                }
                std::erase(live, nullptr);
                continue;
            }
            uint8_t *p = static_cast<uint8_t *>(gc_alloc(n * 16, 0));
            ASSERT_EQ(p, expect) << "step " << step << ", " << n << " blocks";
            live.push_back(p);
        } else if (what < 85) {
            size_t i = rnd((uint32_t)live.size());
            gc_free(live[i]);
            live[i] = live.back();
            live.pop_back();
        } else if (what < 99) {
            // Shrink or grow in place by a few blocks; half of the time the
            // newest block, as a buffer being filled is.
            size_t i = rnd(2) != 0 ? live.size() - 1 : rnd((uint32_t)live.size());
            size_t now = gc_nbytes(live[i]) / 16;
            size_t want = rnd(2) != 0 && now > 1 ? now - 1 - rnd((uint32_t)(now - 1)) : now + 1 + rnd(4);
            void *q = gc_realloc(live[i], want * 16, false);
            if (q != nullptr) {
                ASSERT_EQ(q, live[i]);
            }
        } else {
            // A collection with nothing rooted but the live list's blocks.
            uint8_t **list = static_cast<uint8_t **>(gc_alloc((live.size() + 1) * sizeof(void *), 0));
            if (list != nullptr) {
                std::copy(live.begin(), live.end(), list);
                set_root(0, list);
                gc_collect();
                root_slot(0) = OM_OBJ_NULL;
                gc_free(list);
            }
        }
        if (step % 8 == 0) {
            ASSERT_EQ(gc_verify(), nullptr) << "step " << step;
        }
    }
    OM_STATE_MEM(gc_auto_collect_enabled) = 1;
}

// Long free runs (16 blocks and more, found through the free ends of whole
// ATB words) at starts that are not word-aligned: each request takes the
// first run that holds it, skipping shorter ones before it, and the run
// hint of 16 blocks comes back when a long run is freed below it.
TEST_F(GcHeap, LongRequestsTakeTheFirstLongRunThatHoldsThem) {
    OM_STATE_MEM(gc_auto_collect_enabled) = 0;
    const size_t lens[] = {37, 300, 70, 16};
    uint8_t *runs[4];
    uint8_t *seps[5];
    seps[0] = static_cast<uint8_t *>(gc_alloc(16, 0));
    for (int i = 0; i < 4; ++i) {
        runs[i] = static_cast<uint8_t *>(gc_alloc(lens[i] * 16, 0));
        seps[i + 1] = static_cast<uint8_t *>(gc_alloc(16, 0));
        ASSERT_NE(runs[i], nullptr);
        ASSERT_EQ(runs[i], seps[i] + 16);
        ASSERT_EQ(seps[i + 1], runs[i] + lens[i] * 16);
    }
    for (uint8_t *r : runs) {
        gc_free(r);
    }
    ASSERT_EQ(gc_verify(), nullptr);
    EXPECT_EQ(gc_alloc(300 * 16, 0), runs[1]);
    ASSERT_EQ(gc_verify(), nullptr);
    EXPECT_EQ(gc_alloc(60 * 16, 0), runs[2]);
    ASSERT_EQ(gc_verify(), nullptr);
    EXPECT_EQ(gc_alloc(16 * 16, 0), runs[0]);   // 21 blocks of the first run are left
    ASSERT_EQ(gc_verify(), nullptr);
    EXPECT_EQ(gc_alloc(21 * 16, 0), runs[0] + 16 * 16);
    EXPECT_EQ(gc_alloc(16 * 16, 0), runs[3]);
    uint8_t *top = static_cast<uint8_t *>(gc_alloc(17 * 16, 0));   // only above the last separator now
    EXPECT_GT(top, seps[4]);
    ASSERT_EQ(gc_verify(), nullptr);
    // A long run freed below the hint is found again.
    gc_free(runs[1]);
    ASSERT_EQ(gc_verify(), nullptr);
    EXPECT_EQ(gc_alloc(280 * 16, 0), runs[1]);
    ASSERT_EQ(gc_verify(), nullptr);
    OM_STATE_MEM(gc_auto_collect_enabled) = 1;
}

}   // namespace
