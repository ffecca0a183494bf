// The __getitem__ iterator (ends only on exactly StopIteration or
// IndexError) and the polymorphic iterator whose finaliser runs when the
// collector frees it.
#include "iter_support.h"

#include "py/objexcept.h"
#include "py/objfun.h"

namespace {

using namespace itertest;

// An object whose __getitem__ gives 0, 10, 20 and then raises `stop`.
struct indexed_t {
    // Must stay the first member, since the runtime finds an object's type through the header at
    // its start.
    om_obj_base_t base;
    const om_obj_type_t *stop;
};

// Indexes 0, 1 and 2 give 0, 10 and 20; index 3 is the first to raise. The exception type comes
// from the object, so one function serves every row of the test table.
om_obj_t indexed_getitem(om_obj_t self, om_obj_t index) {
    om_int_t i = om_obj_small_int_value(index);
    if (i < 3) {
        return I(i * 10);
    }
    om_raise_type(om_obj_to_ptr<indexed_t>(self)->stop);
}
OM_DEFINE_CONST_FUN_OBJ_2(indexed_getitem_obj, indexed_getitem);
const om_rom_map_elem_t indexed_locals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___getitem__), OM_ROM_PTR(&indexed_getitem_obj)},
};
OM_DEFINE_CONST_DICT(indexed_locals, indexed_locals_table);

}   // namespace
extern const om_obj_type_t test_iter_indexed;
// The type offers only __getitem__ and no iteration slot, so om_getiter has to fall back to the
// index-based iterator.
OM_DEFINE_CONST_OBJ_TYPE(test_iter_indexed, OM_QSTR_object, OM_TYPE_FLAG_NONE, OM_SLOT(locals_dict, &indexed_locals));
// A native exception class deriving from IndexError, as a module may define.
extern const om_obj_type_t test_iter_IndexSubError;
// The parent link makes this type match IndexError by inheritance, although its type pointer
// differs.
OM_DEFINE_CONST_OBJ_TYPE(test_iter_IndexSubError, OM_QSTR_IndexError, OM_TYPE_FLAG_NONE,
                         OM_SLOT(make_new, om_obj_exception_make_new), OM_SLOT(print, om_obj_exception_print),
                         OM_SLOT(attr, om_obj_exception_attr),
                         OM_SLOT(parent, static_cast<const void *>(&om_type_IndexError)));
namespace {

class GetitemIter : public IterTest {};

TEST_F(GetitemIter, StopsOnlyOnExactStopIterationOrIndexError) {
    struct {
        const om_obj_type_t *raised;
        bool ends_iteration;
    } cases[] = {
        {&om_type_IndexError, true},
        {&om_type_StopIteration, true},
        {&om_type_KeyError, false},
        {&om_type_ValueError, false},
        {&test_iter_IndexSubError, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(qstr_str(c.raised->name));
        indexed_t obj = {{&test_iter_indexed}, c.raised};
        // Confirms that the subclass really matches IndexError. Without this, its row could pass
        // merely because the parent link was broken.
        ASSERT_TRUE(om_obj_exception_match(om_obj_new_exception(&test_iter_IndexSubError), &om_type_IndexError));
        // Receives the method and its self object, the pair that the iterator calls with each
        // index.
        om_obj_t getitem[2];
        om_load_method(om_obj_from_ptr(&obj), OM_QSTR___getitem__, getitem);
        om_obj_iter_buf_t buf;
        om_obj_t it = om_obj_new_getitem_iter(getitem, &buf);
        EXPECT_EQ(om_obj_get_type(it), &om_type_it);
        // One slot more than the three expected items, so a surplus item shows up in n while the
        // loop stays bounded.
        om_obj_t got[4] = {};
        size_t n = 0;
        // n and got live outside the lambda, so the items gathered before an exception remain
        // countable. For IndexError the loop ends with n at 3 and nothing escapes; for KeyError n
        // is also 3, but the exception comes out.
        const om_obj_type_t *escaped = raises([&] {
            om_obj_t x;
            while (n < 4 && (x = om_iternext(it)) != OM_OBJ_STOP_ITERATION) {
                got[n++] = x;
            }
        });
        EXPECT_EQ(escaped, c.ends_iteration ? nullptr : c.raised);
        ASSERT_EQ(n, 3u);
        EXPECT_EQ(got[0], I(0));
        EXPECT_EQ(got[1], I(10));
        EXPECT_EQ(got[2], I(20));
    }
}

TEST_F(GetitemIter, WithoutBufferLivesOnTheHeap) {
    indexed_t obj = {{&test_iter_indexed}, &om_type_IndexError};
    om_obj_t getitem[2];
    om_load_method(om_obj_from_ptr(&obj), OM_QSTR___getitem__, getitem);
    om_obj_t it = om_obj_new_getitem_iter(getitem, nullptr);
    EXPECT_TRUE(gc_ptr_on_heap(om_obj_to_ptr<void>(it)));
    EXPECT_EQ(repr(drain(it)), "[0, 10, 20]");
    // Iterating the object itself goes through the same iterator.
    om_obj_iter_buf_t buf;
    EXPECT_EQ(om_obj_get_type(om_getiter(om_obj_from_ptr(&obj), &buf)), &om_type_it);
    EXPECT_EQ(repr(drain(om_obj_from_ptr(&obj))), "[0, 10, 20]");
}

// ---- The finalising polymorphic iterator ---------------------------------------------

struct counting_iter_t {
    // Has to come first, so that a pointer to the whole struct is also a pointer to the iterator
    // header holding the two callbacks.
    om_obj_polymorph_with_finaliser_iter_t base;
    om_int_t left;
};

int finalised;
uintptr_t finalised_hidden;   // address ^ kMask of the last finalised iterator
// The collector scans the stack for anything that looks like a heap pointer, so a plain address
// kept by the test would keep the iterator alive. Masked values can be compared directly because
// both sides use the same mask: 0x1000 becomes 0x5a5a4a5a.
constexpr uintptr_t kMask = 0x5a5a5a5au;

// Yields the count before lowering it, so a start of 3 gives 3, 2, 1. At 0 it changes nothing and
// keeps reporting the end.
om_obj_t counting_iternext(om_obj_t self) {
    counting_iter_t *it = om_obj_to_ptr<counting_iter_t>(self);
    return it->left > 0 ? I(it->left--) : OM_OBJ_STOP_ITERATION;
}

// Runs during a collection, so it only updates globals and allocates nothing.
om_obj_t counting_finaliser(om_obj_t self) {
    ++finalised;
    finalised_hidden = (uintptr_t)self ^ kMask;
    return om_const_none;
}

// Nothing is allocated between creating the object and setting its callbacks, so no collection can
// meet it half filled.
counting_iter_t *new_counting_iter(om_int_t n) {
    counting_iter_t *it = om_obj_malloc_with_finaliser(counting_iter_t, &om_type_polymorph_iter_with_finaliser);
    it->base.iternext = counting_iternext;
    it->base.finaliser = counting_finaliser;
    it->left = n;
    return it;
}

// Runs one iterator to its end and leaves no trace of it on the stack but
// its masked address.
__attribute__((noinline)) uintptr_t use_and_drop(std::string *yielded) {
    om_obj_t it = om_obj_from_ptr(new_counting_iter(3));
    om_obj_t l = drain(it);
    *yielded = repr(l);
    return (uintptr_t)it ^ kMask;
}

// Overwrites the stack area used by calls that have returned, where stale pointers may remain. It
// must not be inlined, or the buffer would join the caller's frame; volatile keeps the writes from
// being removed.
__attribute__((noinline, no_sanitize("address"))) void scrub_stack() {
    volatile uint8_t buf[32 * 1024];
    for (size_t i = 0; i < sizeof(buf); ++i) {
        buf[i] = 0;
    }
}

// Makes an iterator rooted in a state slot; returns its masked address.
__attribute__((noinline)) uintptr_t make_rooted() {
    counting_iter_t *it = new_counting_iter(1);
    OM_STATE_VM(readline_hist)[1] = om_obj_from_ptr(it);
    return (uintptr_t)it ^ kMask;
}

class FinalisingIter : public IterTest {};

TEST_F(FinalisingIter, FinaliserRunsWhenCollected) {
    finalised = 0;
    // The rooted iterator is made first, so both exist at the first collection and only
    // reachability tells them apart.
    uintptr_t kept = make_rooted();
    std::string yielded;
    uintptr_t dropped = use_and_drop(&yielded);
    EXPECT_EQ(yielded, "[3, 2, 1]");
    scrub_stack();
    gc_collect();
    // Exactly one means that the dropped iterator was finalised and the rooted one was not.
    EXPECT_EQ(finalised, 1);
    EXPECT_EQ(finalised_hidden, dropped);
    // The rooted one is still alive and still iterates.
    EXPECT_EQ(om_iternext(OM_STATE_VM(readline_hist)[1]), I(1));
    EXPECT_EQ(om_iternext(OM_STATE_VM(readline_hist)[1]), OM_OBJ_STOP_ITERATION);
    OM_STATE_VM(readline_hist)[1] = OM_OBJ_NULL;
    // The calls above may have left the iterator's address on the stack, so clearing the slot
    // alone is not enough.
    scrub_stack();
    gc_collect();
    // A total of 2 also shows that the first iterator was not finalised again.
    EXPECT_EQ(finalised, 2);
    EXPECT_EQ(finalised_hidden, kept);
}

}   // namespace
