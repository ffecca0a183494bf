// Stress mode (a collection before every allocation) and fault injection
// (the Nth allocation fails) over one scenario that uses every allocator.
#include "tests/gc/gc_fixture.h"

namespace {

struct Item {
    Item *next;
    uint32_t value;
    uint8_t *payload;
};
constexpr uint32_t kItems = 50;

size_t payload_size(uint32_t i) { return 40 + i; }

// Builds a list of kItems items, newest first, each with a payload grown by
// reallocation, leaving garbage behind; the list head lives only in this
// frame until the end, so every collection meanwhile must find it on the
// stack or in registers. Raises MemoryError when an allocation fails.
__attribute__((noinline)) void scenario() {
    Item *head = nullptr;
    for (uint32_t i = 0; i < kItems; ++i) {
        Item *it = static_cast<Item *>(m_malloc(sizeof(Item)));
        it->next = head;
        it->value = i;
        head = it;
        it->payload = static_cast<uint8_t *>(m_malloc(8));
        std::memset(it->payload, (int)i, 8);
        it->payload = static_cast<uint8_t *>(m_realloc(it->payload, payload_size(i)));
        std::memset(it->payload + 8, (int)i, payload_size(i) - 8);
        m_malloc_without_collect(24);   // garbage
        void *t = m_tracked_calloc(2, 8);
        m_tracked_free(t);
    }
    set_root(3, head);
}

// Checks the list built by a completed scenario.
__attribute__((noinline)) void check_scenario() {
    uint32_t expect = kItems;
    for (Item *it = om_obj_to_ptr<Item>(root_slot(3)); it != nullptr; it = it->next) {
        --expect;
        ASSERT_EQ(it->value, expect);
        ASSERT_GE(gc_nbytes(it->payload), payload_size(expect));
        for (size_t k = 0; k < payload_size(expect); ++k) {
            ASSERT_EQ(it->payload[k], (uint8_t)expect) << expect << " " << k;
        }
    }
    ASSERT_EQ(expect, 0u);
}

using GcFault = GcHeap;

TEST_F(GcFault, StressCollectsAtEveryAllocationAndKeepsLiveData) {
    gc_stress_set(true);
    scenario();
    gc_stress_set(false);
    check_scenario();
    EXPECT_EQ(gc_verify(), nullptr);
    // Every piece of garbage but the last was collected by the next allocation.
    size_t live = 0;
    for (Item *it = om_obj_to_ptr<Item>(root_slot(3)); it != nullptr; it = it->next) {
        live += gc_nbytes(it) + gc_nbytes(it->payload);
    }
    EXPECT_LE(heap_used(), live + 32 + 16);

    // Without stress the garbage stays until a collection.
    root_slot(3) = OM_OBJ_NULL;
    clean_collect();
    scenario();
    EXPECT_GE(heap_used(), live + kItems * 32);
}

// Runs the scenario with the Nth allocation failing, N = 1, 2, ... until no
// fault fires; after each run the heap must be consistent and, once the
// partial list is dropped, back to where it started.
void sweep(bool persistent) {
    const size_t baseline = heap_used();
    size_t n = 1;
    for (;; ++n) {
        ASSERT_LT(n, 5000u) << "fault never stopped firing";
        gc_fault_set(n, persistent);
        nlr_buf_t nlr;
        volatile bool completed = false;
        if (nlr_push(&nlr) == 0) {
            scenario();
            nlr_pop();
            completed = true;
        } else {
            ASSERT_TRUE(om_obj_exception_match(nlr.ret_val, &om_type_MemoryError)) << n;
            nlr.ret_val = OM_OBJ_NULL;
        }
        const bool fired = gc_fault_fired();
        gc_fault_set(0, false);
        ASSERT_EQ(gc_verify(), nullptr) << n;
        ASSERT_EQ(OM_STATE_THREAD(nlr_top), nullptr);
        if (completed) {
            check_scenario();
        }
        if (!fired) {
            ASSERT_TRUE(completed);
            break;
        }
        root_slot(3) = OM_OBJ_NULL;
        EXPECT_EQ(OM_STATE_VM(m_tracked_head), nullptr) << n;
        clean_collect();
        ASSERT_EQ(heap_used(), baseline) << n;
    }
    // Every allocation of the scenario was failed once.
    EXPECT_GT(n, kItems * 4);
}

TEST_F(GcFault, SweepFailingOnce) {
    sweep(false);
}

TEST_F(GcFault, SweepFailingFromThenOn) {
    sweep(true);
}

TEST_F(GcFault, FaultSwitchCountsAllocations) {
    gc_fault_set(3, false);
    EXPECT_NE(gc_alloc(16, 0), nullptr);
    EXPECT_NE(gc_alloc(16, 0), nullptr);
    EXPECT_FALSE(gc_fault_fired());
    EXPECT_EQ(gc_alloc(16, 0), nullptr);
    EXPECT_TRUE(gc_fault_fired());
    EXPECT_NE(gc_alloc(16, 0), nullptr);   // once only
    gc_fault_set(2, true);
    EXPECT_NE(gc_alloc(16, 0), nullptr);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(gc_alloc(16, 0), nullptr);
    }
    gc_fault_set(0, false);
    EXPECT_NE(gc_alloc(16, 0), nullptr);
    EXPECT_FALSE(gc_fault_fired());
}

}  // namespace
