// kestrun_free_obj: a block that may live on either heap goes back to the one
// it came from.
#include "tests/gc/gc_fixture.h"

namespace {

using FreeObj = GcHeap;

TEST_F(FreeObj, EachBlockGoesBackToItsOwnHeap) {
    kestrun_free_obj(nullptr);   // nothing to do, on either heap

    size_t used_before = heap_used();
    void *on_gc = m_malloc(100);
    ASSERT_TRUE(gc_ptr_on_heap(on_gc));
    EXPECT_GT(heap_used(), used_before);

    size_t port_free_before = port_heap_get_largest_free_size();
    void *on_port = port_malloc(50000, false);
    ASSERT_NE(on_port, nullptr);
    ASSERT_FALSE(gc_ptr_on_heap(on_port));
    EXPECT_LT(port_heap_get_largest_free_size(), port_free_before);

    kestrun_free_obj(on_gc);
    EXPECT_EQ(heap_used(), used_before);
    kestrun_free_obj(on_port);
    EXPECT_EQ(port_heap_get_largest_free_size(), port_free_before);
    EXPECT_EQ(gc_verify(), nullptr);
}

TEST(FreeObjWithoutHeap, GoesToThePortHeap) {
    ASSERT_FALSE(gc_alloc_possible());
    port_heap_init();
    size_t before = port_heap_get_largest_free_size();
    void *p = port_malloc(4000, false);
    ASSERT_NE(p, nullptr);
    kestrun_free_obj(p);
    EXPECT_EQ(port_heap_get_largest_free_size(), before);
}

}  // namespace
