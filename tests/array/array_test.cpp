// The buffer types' storage: spare room in blocks of 8, borrowed memory
// that growth never touches, views that stay on valid memory after their
// object grows, the view offset limit, and collection safety (run the suite
// with KS_GC_STRESS=1 to collect before every allocation).
#include <gtest/gtest.h>

#include <cstring>

#include "py/objarray.h"
#include "py/objstr.h"
#include "py/sequence.h"
#include "tests/obj/obj_test_support.h"

namespace {

class Arrays : public ::testing::Test {
   protected:
    void SetUp() override { objtest::heap_up(); }
    void TearDown() override { objtest::heap_down(); }
};

om_obj_array_t *arr(om_obj_t o) { return om_obj_to_ptr<om_obj_array_t>(o); }

om_obj_t slice(om_int_t a, om_int_t b) {
    return om_obj_new_slice(om_obj_new_small_int(a), om_obj_new_small_int(b), om_const_none);
}

TEST_F(Arrays, AppendKeepsSpareRoomInBlocksOfEight) {
    om_obj_t a = om_obj_new_array('h', 0);
    for (int i = 0; i < 20; ++i) {
        om_obj_array_append(a, om_obj_new_small_int(i * 100));
        // After the first append of each block 7 slots are spare.
        EXPECT_EQ(arr(a)->free, (size_t)(7 - i % 8)) << i;
        EXPECT_EQ(arr(a)->len, (size_t)(i + 1));
    }
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(om_obj_subscr(a, om_obj_new_small_int(i), OM_OBJ_SENTINEL), om_obj_new_small_int(i * 100));
    }
    // A refused value changes nothing.
    EXPECT_EQ(objtest::raises([&] { om_obj_array_append(a, om_obj_new_small_int(40000)); }),
              &om_type_OverflowError);
    EXPECT_EQ(arr(a)->len, 20u);
    EXPECT_EQ(arr(a)->free, 4u);
}

// A bytearray over caller memory: reads and stores go to that memory;
// growth moves to an own copy and leaves the memory beyond len alone.
TEST_F(Arrays, BorrowedItemsAreNeverResized) {
    uint8_t mem[8] = {1, 2, 3, 4, 0xee, 0xee, 0xee, 0xee};
    om_obj_t b = om_obj_new_bytearray_by_ref(4, mem);
    om_obj_subscr(b, om_obj_new_small_int(0), om_obj_new_small_int(9));
    EXPECT_EQ(mem[0], 9);
    om_obj_array_append(b, om_obj_new_small_int(5));
    EXPECT_NE(arr(b)->items, static_cast<void *>(mem));
    EXPECT_EQ(mem[4], 0xee) << "growth wrote into the caller's memory";
    om_obj_subscr(b, om_obj_new_small_int(1), om_obj_new_small_int(7));
    EXPECT_EQ(mem[1], 2) << "after moving, stores go to the own copy";
    const uint8_t want[] = {9, 7, 3, 4, 5};
    om_buffer_info_t info;
    ASSERT_TRUE(om_get_buffer(b, &info, OM_BUFFER_READ));
    ASSERT_EQ(info.len, sizeof(want));
    EXPECT_EQ(std::memcmp(info.buf, want, sizeof(want)), 0);

    // Emptied (as a block device call does afterwards), it reaches nothing.
    om_obj_t c = om_obj_new_bytearray_by_ref(4, mem);
    arr(c)->len = 0;
    EXPECT_EQ(objtest::raises([&] { om_obj_subscr(c, om_obj_new_small_int(0), om_obj_new_small_int(1)); }),
              &om_type_IndexError);
    om_obj_subscr(c, slice(0, 0), om_obj_new_bytes(reinterpret_cast<const uint8_t *>("zz"), 2));
    EXPECT_EQ(mem[0], 9) << "a slice store into an emptied view must not reach the memory";
    EXPECT_EQ(arr(c)->len, 2u);
}

// A view keeps reading valid memory after its object grows (ASan reports a
// read of freed memory otherwise).
TEST_F(Arrays, ViewsSurviveGrowthOfTheirObject) {
    om_obj_t b = om_obj_new_bytearray(3, "abc");
    om_obj_t v = om_obj_subscr(om_obj_new_memoryview(OM_BYTEARRAY_TYPECODE | OM_OBJ_ARRAY_TYPECODE_FLAG_RW, 3,
                                                     arr(b)->items),
                               slice(1, 3), OM_OBJ_SENTINEL);
    for (int i = 0; i < 200; ++i) {
        om_obj_array_append(b, om_obj_new_small_int(i));
        om_obj_new_bytes_of_zeros(64);   // keep the heap busy so blocks move
    }
    EXPECT_EQ(om_obj_subscr(v, om_obj_new_small_int(0), OM_OBJ_SENTINEL), om_obj_new_small_int('b'));
    EXPECT_EQ(om_obj_subscr(v, om_obj_new_small_int(1), OM_OBJ_SENTINEL), om_obj_new_small_int('c'));
    EXPECT_EQ(arr(b)->len, 203u);
    EXPECT_EQ(om_obj_subscr(b, om_obj_new_small_int(202), OM_OBJ_SENTINEL), om_obj_new_small_int(199));
}

TEST_F(Arrays, ViewOffsetIsLimitedToItsField) {
    static uint8_t mem[4];
    om_obj_t v = om_obj_new_memoryview('B', 4, mem);
    arr(v)->free = OM_OBJ_ARRAY_FREE_MAX - 1;   // as if sliced that far
    om_obj_t w = om_obj_subscr(v, slice(1, 2), OM_OBJ_SENTINEL);
    EXPECT_EQ(arr(w)->free, (size_t)OM_OBJ_ARRAY_FREE_MAX);
    EXPECT_EQ(objtest::raises([&] { om_obj_subscr(w, slice(1, 2), OM_OBJ_SENTINEL); }), &om_type_OverflowError);
}

// Many arrays built from iterables and concatenations, each checked after
// all are made: under KS_GC_STRESS=1 a missing root shows as lost items.
TEST_F(Arrays, ObjectsAndItemsSurviveCollections) {
    constexpr int n = 24;
    om_obj_t *keep = static_cast<om_obj_t *>(m_tracked_calloc(n, sizeof(om_obj_t)));
    for (int i = 0; i < n; ++i) {
        om_obj_t a = om_obj_new_array('i', 0);
        for (int j = 0; j <= i; ++j) {
            om_obj_array_append(a, om_obj_new_small_int(i * 1000 + j));
        }
        keep[i] = om_binary_op(OM_BINARY_OP_ADD, a, a);
        om_binary_op(OM_BINARY_OP_INPLACE_MULTIPLY, keep[i], om_obj_new_small_int(2));
    }
    gc_collect();
    for (int i = 0; i < n; ++i) {
        om_obj_array_t *o = arr(keep[i]);
        ASSERT_EQ(o->len, (size_t)(4 * (i + 1))) << i;
        for (int j = 0; j < 4 * (i + 1); ++j) {
            ASSERT_EQ(om_obj_subscr(keep[i], om_obj_new_small_int(j), OM_OBJ_SENTINEL),
                      om_obj_new_small_int(i * 1000 + j % (i + 1)))
                << i << " " << j;
        }
    }
    EXPECT_EQ(gc_verify(), nullptr);
    m_tracked_free(keep);
}

}   // namespace
