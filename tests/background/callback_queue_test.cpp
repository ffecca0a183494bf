// The background-callback queue: each record queued once, drained in order
// without nesting, records queued during a drain left for the next one, the
// reset after a run, and the queued data as collector roots.
#include <gtest/gtest.h>

#include <vector>

#include "background_test_support.h"
#include "py/gc.h"
#include "supervisor/shared/background_callback.h"
#include "tests/gc/gc_fixture.h"
#include "tests/obj/obj_test_support.h"

namespace {

// Every call appends its record's tag.
std::vector<int> calls;
struct tagged_t {
    background_callback_t cb;
    int tag;
};

void record_call(void *data) { calls.push_back(*static_cast<int *>(data)); }

class CallbackQueue : public ::testing::Test {
  protected:
    void SetUp() override {
        background_callback_reset();
        background_callback_run_all();
        calls.clear();
    }
    void TearDown() override {
        background_callback_run_all();
        background_callback_reset();
    }
};

TEST_F(CallbackQueue, RunsEachQueuedRecordOnceInQueueOrder) {
    static background_callback_t a, b, c;
    static int ta = 1, tb = 2, tc = 3;
    background_callback_add(&b, record_call, &tb);
    background_callback_add(&a, record_call, &ta);
    background_callback_add(&b, record_call, &tb);  // already queued: keeps its place
    background_callback_add(&c, record_call, &tc);
    EXPECT_TRUE(background_callback_pending());
    background_callback_run_all();
    EXPECT_EQ(calls, (std::vector<int>{2, 1, 3}));
    EXPECT_FALSE(background_callback_pending());
    background_callback_run_all();
    EXPECT_EQ(calls.size(), 3u) << "a drain empties the queue";
    // A record can be queued again once it has run.
    background_callback_add_core(&a);
    background_callback_run_all();
    EXPECT_EQ(calls, (std::vector<int>{2, 1, 3, 1}));
}

// A record with no function is unlinked and skipped.
TEST_F(CallbackQueue, NullFunctionIsSkipped) {
    static background_callback_t empty, after;
    static int t = 7;
    background_callback_add(&empty, nullptr, nullptr);
    background_callback_add(&after, record_call, &t);
    background_callback_run_all();
    EXPECT_EQ(calls, (std::vector<int>{7}));
    EXPECT_FALSE(background_callback_pending());
}

background_callback_t self_requeue;
void requeue_self(void *data) {
    record_call(data);
    background_callback_add_core(&self_requeue);
}

TEST_F(CallbackQueue, SelfRequeueRunsOncePerDrain) {
    static int t = 5;
    background_callback_add(&self_requeue, requeue_self, &t);
    for (size_t drain = 1; drain <= 3; ++drain) {
        background_callback_run_all();
        EXPECT_EQ(calls.size(), drain);
        EXPECT_TRUE(background_callback_pending()) << "it waits for the next drain";
    }
    background_callback_add(&self_requeue, nullptr, nullptr);
    background_callback_run_all();
    EXPECT_FALSE(background_callback_pending());
}

background_callback_t outer, inner;
void drain_from_inside(void *data) {
    record_call(data);
    background_callback_run_all();  // must return at once
    calls.push_back(-1);
}

TEST_F(CallbackQueue, DrainInsideACallbackReturnsAtOnce) {
    static int to = 1, ti = 2;
    background_callback_add(&outer, drain_from_inside, &to);
    background_callback_add(&inner, record_call, &ti);
    background_callback_run_all();
    // The inner drain did not run `inner` before the outer callback ended.
    EXPECT_EQ(calls, (std::vector<int>{1, -1, 2}));
}

TEST_F(CallbackQueue, QueuedFromAnotherThreadEndsAnIdle) {
    static background_callback_t cb;
    static int t = 9;
    bgtest::on_main_thread([] {
        bgtest::start_later(50, [] { background_callback_add(&cb, record_call, &t); });
        auto start = bgtest::clock_type::now();
        port_interrupt_after_ticks(60 * 1024);  // a minute
        while (!background_callback_pending() && bgtest::ms_since(start) < 30000) {
            port_idle_until_interrupt();
        }
        EXPECT_LT(bgtest::ms_since(start), 30000.0) << "the queueing woke the idle";
        bgtest::join_later();
        background_callback_run_all();
    });
    EXPECT_EQ(calls, (std::vector<int>{9}));
}

// ---- With a heap -------------------------------------------------------------------

class CallbackQueueHeap : public CallbackQueue {
  protected:
    void SetUp() override {
        objtest::heap_up();
        CallbackQueue::SetUp();
    }
    void TearDown() override {
        CallbackQueue::TearDown();
        objtest::heap_down();
    }
};

// After a run the records on the heap, and those whose data is on the heap,
// are gone; the others stay queued in their order.
TEST_F(CallbackQueueHeap, ResetKeepsOnlyRecordsOutsideTheHeap) {
    static background_callback_t static_a, static_heap_data, static_b;
    static int ta = 1, tb = 3;
    auto *heap_record = static_cast<tagged_t *>(m_malloc(sizeof(tagged_t)));
    auto *heap_data = static_cast<int *>(m_malloc(sizeof(int)));
    *heap_data = 2;
    heap_record->tag = 4;
    background_callback_add(&static_a, record_call, &ta);
    background_callback_add(&heap_record->cb, record_call, &heap_record->tag);
    background_callback_add(&static_heap_data, record_call, heap_data);
    background_callback_add(&static_b, record_call, &tb);
    background_callback_reset();
    EXPECT_EQ(static_heap_data.prev, nullptr);
    background_callback_run_all();
    EXPECT_EQ(calls, (std::vector<int>{1, 3}));
    // The dropped static record can be queued again afterwards.
    background_callback_add(&static_heap_data, record_call, &ta);
    background_callback_run_all();
    EXPECT_EQ(calls, (std::vector<int>{1, 3, 1}));
}

background_callback_t holds_block;
void nothing(void *) {}

__attribute__((noinline)) Hidden queue_a_heap_block(void) {
    void *block = m_malloc(64);
    background_callback_add(&holds_block, nothing, block);
    return Hidden(block);
}

// The data of a queued record survives a collection with no other
// reference; once the record has run, the same block is collected.
TEST_F(CallbackQueueHeap, QueuedDataIsACollectorRoot) {
    Hidden block = queue_a_heap_block();
    scrub_stack();
    gc_collect();
    EXPECT_GE(gc_nbytes(block.get()), 64u) << "kept alive by the queued record";
    background_callback_run_all();
    holds_block.data = nullptr;
    scrub_stack();
    gc_collect();
    EXPECT_EQ(gc_nbytes(block.get()), 0u) << "nothing holds it once it has run";
}

}  // namespace
