// Marking, finalisers, sweeping, area growth and give-back.
#include "py/objstr.h"
#include "tests/gc/gc_fixture.h"

// The one-argument native function type, for the __del__ entries below. The
// definition is weak so that the interpreter's own takes over once linked;
// both have the same layout (type header, then the function pointer).
extern const om_obj_type_t om_type_fun_builtin_1;
extern const om_obj_type_t om_type_fun_builtin_1 __attribute__((weak)) = {
    {&om_type_type}, OM_TYPE_FLAG_BINDS_SELF | OM_TYPE_FLAG_BUILTIN_FUN, OM_QSTR_object, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

namespace {

// A finalisable test object: a marker word, a pointer to another object and
// a behaviour for its __del__.
enum FinAction : uint32_t { FIN_COUNT, FIN_ALLOC, FIN_RAISE };
struct FinObj {
    om_obj_base_t base;
    uint32_t marker;
    FinObj *peer;
    uint32_t action;
};

struct FinLog {
    int calls;
    int memory_errors;
    bool peer_intact;        // the peer's marker was readable during __del__
    uintptr_t seen[64];
} fin_log;

om_obj_t fin_del(om_obj_t self) {
    FinObj *o = om_obj_to_ptr<FinObj>(self);
    if (fin_log.calls < 64) {
        fin_log.seen[fin_log.calls] = reinterpret_cast<uintptr_t>(o);
    }
    ++fin_log.calls;
    if (o->peer != nullptr) {
        fin_log.peer_intact = fin_log.peer_intact && o->peer->marker == 0xfeedu;
    }
    if (o->action == FIN_ALLOC) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            m_malloc(16);
            nlr_pop();
        } else if (om_obj_exception_match(nlr.ret_val, &om_type_MemoryError)) {
            ++fin_log.memory_errors;
        }
    } else if (o->action == FIN_RAISE) {
        om_raise_type(&om_type_ValueError);
    }
    return om_const_none;
}

const gc_native_finaliser_obj_t fin_del_obj = {{&om_type_fun_builtin_1}, fin_del};
const om_rom_map_elem_t fin_locals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___del__), OM_ROM_PTR(&fin_del_obj)},
};
OM_DEFINE_CONST_DICT(fin_locals, fin_locals_table);

}  // namespace

extern const om_obj_type_t test_type_fin;
OM_DEFINE_CONST_OBJ_TYPE(test_type_fin, OM_QSTR_object, OM_TYPE_FLAG_NONE, OM_SLOT(locals_dict, &fin_locals));

namespace {

FinObj *new_fin(uint32_t action, FinObj *peer = nullptr) {
    FinObj *o = static_cast<FinObj *>(m_malloc_helper(sizeof(FinObj), M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT | M_MALLOC_WITH_FINALISER));
    o->base.type = &test_type_fin;
    o->marker = 0xfeed;
    o->peer = peer;
    o->action = action;
    return o;
}

class GcCollect : public GcHeap {
protected:
    void SetUp() override {
        GcHeap::SetUp();
        std::memset(&fin_log, 0, sizeof(fin_log));
        fin_log.peer_intact = true;
    }
};

// Makes `count` unrooted finalisable objects (each pointing at the next),
// remembering their addresses hidden.
__attribute__((noinline)) void make_garbage_fins(size_t count, uint32_t action, Hidden *out) {
    FinObj *prev = nullptr;
    for (size_t i = 0; i < count; ++i) {
        prev = new_fin(action, prev);
        out[i] = Hidden(prev);
    }
}

TEST_F(GcCollect, FinalisersRunOnceBeforeAnyMemoryIsReused) {
    Hidden objs[8];
    make_garbage_fins(8, FIN_COUNT, objs);
    FinObj *kept = new_fin(FIN_COUNT);
    set_root(0, kept);
    clean_collect();
    EXPECT_EQ(fin_log.calls, 8);
    EXPECT_TRUE(fin_log.peer_intact);   // peers were unreachable too, yet still intact
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(gc_nbytes(objs[i].get()), 0u);
        bool seen = false;
        for (int k = 0; k < fin_log.calls; ++k) {
            seen = seen || fin_log.seen[k] == reinterpret_cast<uintptr_t>(objs[i].get());
        }
        EXPECT_TRUE(seen) << i;
    }
    // Reusing the memory and collecting again does not call them again.
    for (int i = 0; i < 20; ++i) {
        m_malloc(32);
    }
    clean_collect();
    EXPECT_EQ(fin_log.calls, 8);
    EXPECT_EQ(gc_nbytes(kept), 16u);
    // At tear-down every remaining finaliser runs once.
    gc_deinit();
    EXPECT_EQ(fin_log.calls, 9);
    gc_init(heap_buf, heap_buf + sizeof(heap_buf));
}

TEST_F(GcCollect, FinaliserCannotAllocateAndFailuresDoNotStopTheCollection) {
    Hidden objs[6];
    make_garbage_fins(3, FIN_ALLOC, objs);
    make_garbage_fins(3, FIN_RAISE, objs + 3);
    clean_collect();
    EXPECT_EQ(fin_log.calls, 6);
    EXPECT_EQ(fin_log.memory_errors, 3);
    for (const Hidden &h : objs) {
        EXPECT_EQ(gc_nbytes(h.get()), 0u);
    }
    EXPECT_FALSE(gc_is_locked());
    EXPECT_EQ(OM_STATE_THREAD(nlr_top), nullptr);
}

// A block allocated in a frame of its own, so that an optimised caller keeps
// no copy of the pointer in a register or stack slot the scan would find.
__attribute__((noinline)) Hidden alloc_hidden(size_t n, unsigned flags) {
    return Hidden(m_malloc_helper(n, flags));
}

TEST_F(GcCollect, FinaliserSkippedWhileTypeWordIsZero) {
    Hidden h = alloc_hidden(32, M_MALLOC_COLLECT | M_MALLOC_WITH_FINALISER);
    ASSERT_NE(h.v, Hidden::kMask) << "allocated (compared masked: no raw copy on the stack)";
    clean_collect();
    EXPECT_EQ(fin_log.calls, 0);
    EXPECT_EQ(gc_nbytes(h.get()), 0u);
}

// One object holding pointers to `fan` children, each child holding a
// grandchild: with more than 64 children the mark stack overflows, and the
// grandchildren of unpushed children survive only through the rescan.
__attribute__((noinline)) void build_fan(size_t fan) {
    void **parent = static_cast<void **>(m_malloc(fan * sizeof(void *)));
    set_root(0, parent);
    for (size_t i = 0; i < fan; ++i) {
        void **child = static_cast<void **>(m_malloc(16));
        child[0] = m_malloc(16);
        static_cast<uint32_t *>(child[0])[1] = (uint32_t)i;
        parent[i] = child;
    }
}

__attribute__((noinline)) void check_fan(size_t fan) {
    void **parent = om_obj_to_ptr<void *>(root_slot(0));
    for (size_t i = 0; i < fan; ++i) {
        void **child = static_cast<void **>(parent[i]);
        ASSERT_EQ(gc_nbytes(child), 16u) << fan << " " << i;
        ASSERT_EQ(gc_nbytes(child[0]), 16u) << fan << " " << i;
        ASSERT_EQ(static_cast<uint32_t *>(child[0])[1], (uint32_t)i);
    }
}

TEST_F(GcCollect, MarkStackOverflowStillRetainsEverything) {
    for (size_t fan : {10u, 64u, 65u, 300u}) {
        const size_t baseline = heap_used();
        build_fan(fan);
        const size_t used = heap_used();
        clean_collect();
        EXPECT_EQ(heap_used(), used) << fan;
        check_fan(fan);
        root_slot(0) = OM_OBJ_NULL;
        clean_collect();
        EXPECT_EQ(heap_used(), baseline) << fan;
    }
}

struct Node {
    Node *next;
    uint32_t value;
};

TEST_F(GcCollect, LongListRootedOnlyByItsHead) {
    Node *head = nullptr;
    for (uint32_t i = 0; i < 1000; ++i) {
        Node *n = static_cast<Node *>(m_malloc(sizeof(Node)));
        n->next = head;
        n->value = i;
        head = n;
    }
    set_root(0, head);
    head = nullptr;
    clean_collect();
    EXPECT_EQ(heap_used(), 1000u * 16);
    uint32_t expect = 999;
    size_t count = 0;
    for (Node *n = om_obj_to_ptr<Node>(root_slot(0)); n != nullptr; n = n->next, --expect, ++count) {
        ASSERT_EQ(n->value, expect);
    }
    EXPECT_EQ(count, 1000u);
}

// Roots slot i at offset bytes into h's block, in a frame of its own.
__attribute__((noinline)) void set_root_at_offset(size_t i, Hidden h, size_t offset) {
    set_root(i, static_cast<uint8_t *>(h.get()) + offset);
}

TEST_F(GcCollect, OnlyPointersToTheStartRetain) {
    struct Case {
        size_t offset;
        bool retains;
    };
    const Case cases[] = {{0, true}, {4, false}, {16, false}, {47, false}};
    for (const Case &c : cases) {
        Hidden h = alloc_hidden(48, M_MALLOC_COLLECT);
        set_root_at_offset(1, h, c.offset);
        clean_collect();
        EXPECT_EQ(gc_nbytes(h.get()) != 0, c.retains) << c.offset;
        root_slot(1) = OM_OBJ_NULL;
        clean_collect();
        EXPECT_EQ(gc_nbytes(h.get()), 0u) << c.offset;
    }
}

struct RootPlaces {
    Hidden in_pystack, above_pystack_top, in_mount_table, in_qstr_chunk;
};

// One object in each place; the Python stack's top is 16 bytes in, so the
// word at offset 16 is outside the used part.
__attribute__((noinline)) void place_roots(uint8_t *pystack, RootPlaces *out) {
    void *in_pystack = m_malloc(16);
    void *above_pystack_top = m_malloc(16);
    std::memcpy(pystack + 8, &in_pystack, sizeof(void *));
    std::memcpy(pystack + 16, &above_pystack_top, sizeof(void *));
    OM_STATE_VM(vfs_mount_table) = m_malloc(16);   // the four-word extra root
    OM_STATE_VM(qstr_last_chunk) = static_cast<uint8_t *>(m_malloc(16));
    out->in_pystack = Hidden(in_pystack);
    out->above_pystack_top = Hidden(above_pystack_top);
    out->in_mount_table = Hidden(OM_STATE_VM(vfs_mount_table));
    out->in_qstr_chunk = Hidden(OM_STATE_VM(qstr_last_chunk));
}

TEST_F(GcCollect, RootsInStateStackAndPythonStack) {
    alignas(8) static uint8_t pystack[256];
    std::memset(pystack, 0, sizeof(pystack));
    OM_STATE_THREAD(pystack_start) = pystack;
    OM_STATE_THREAD(pystack_end) = pystack + sizeof(pystack);
    OM_STATE_THREAD(pystack_cur) = pystack + 16;
    void *on_stack = m_malloc(16);   // a local of this frame
    RootPlaces r;
    place_roots(pystack, &r);
    clean_collect();
    EXPECT_EQ(gc_nbytes(on_stack), 16u);
    EXPECT_EQ(gc_nbytes(r.in_pystack.get()), 16u);
    EXPECT_EQ(gc_nbytes(r.above_pystack_top.get()), 0u);
    EXPECT_EQ(gc_nbytes(r.in_mount_table.get()), 16u);
    EXPECT_EQ(gc_nbytes(r.in_qstr_chunk.get()), 16u);
    OM_STATE_THREAD(pystack_start) = nullptr;
    OM_STATE_VM(vfs_mount_table) = nullptr;
    OM_STATE_VM(qstr_last_chunk) = nullptr;
}

__attribute__((noinline)) void make_unreachable(size_t n) {
    for (size_t i = 0; i < n; ++i) {
        void **p = static_cast<void **>(m_malloc(16 * (1 + i % 5)));
        p[0] = m_malloc(16);   // reachable only from garbage
    }
}

TEST_F(GcCollect, UnreachableObjectsAreFreedAndHintsReset) {
    void *kept = m_malloc(64);
    set_root(0, kept);
    const size_t baseline = heap_used();
    make_unreachable(200);
    EXPECT_GT(heap_used(), baseline);
    clean_collect();
    EXPECT_EQ(heap_used(), baseline);
    EXPECT_EQ(gc_nbytes(kept), 64u);
    EXPECT_EQ(OM_STATE_MEM(gc_last_free_area), &OM_STATE_MEM(area));
    EXPECT_EQ(OM_STATE_MEM(area).gc_last_free_atb_index, 0u);
}

TEST_F(GcCollect, FullHeapCollectsBeforeFailing) {
    // Garbage fills the heap; the next allocation collects instead of growing.
    make_unreachable(400);
    for (int i = 0; i < 2000; ++i) {
        ASSERT_NE(m_malloc(64), nullptr);
    }
    EXPECT_EQ(area_count(), 1u);
}

TEST_F(GcCollect, SmallHeapGrowsBeforeCollecting) {
    // A first area below the collection minimum, full of garbage that a
    // finaliser shows: the next allocation adds an area and collects nothing.
    gc_deinit();
    gc_init(heap_buf, heap_buf + 8 * 1024);
    ASSERT_LT((size_t)(OM_STATE_MEM(area).gc_pool_end - OM_STATE_MEM(area).gc_pool_start),
              (size_t)OMBREL_GC_COLLECT_MIN_HEAP_BYTES);
    for (int i = 0; i < 8; ++i) {
        new_fin(FIN_COUNT);
    }
    for (int i = 0; i < 1000 && area_count() == 1; ++i) {
        ASSERT_NE(m_malloc(64), nullptr);
    }
    EXPECT_EQ(area_count(), 2u);
    EXPECT_EQ(fin_log.calls, 0);
    EXPECT_EQ(gc_verify(), nullptr);
    // Once the heap is past the minimum it collects again when full.
    for (int i = 0; i < 20000 && fin_log.calls == 0; ++i) {
        ASSERT_NE(m_malloc(64), nullptr);
    }
    EXPECT_EQ(fin_log.calls, 8);
    EXPECT_LE(area_count(), 2u);
    gc_deinit();
    gc_init(heap_buf, heap_buf + sizeof(heap_buf));
}

TEST_F(GcCollect, SmallHeapCollectsWhenNoAreaCanBeHad) {
    gc_deinit();
    gc_init(heap_buf, heap_buf + 8 * 1024);
    // Every piece of the port heap that could hold an area for 64 bytes.
    void *hogs[64];
    size_t n_hogs = 0;
    while (n_hogs < 64 && port_heap_get_largest_free_size() >= compute_heap_size(4) / 2) {
        hogs[n_hogs] = port_malloc(port_heap_get_largest_free_size(), false);
        ASSERT_NE(hogs[n_hogs], nullptr);
        ++n_hogs;
    }
    ASSERT_LT(gc_get_max_new_split(), compute_heap_size(4));
    for (int i = 0; i < 8; ++i) {
        new_fin(FIN_COUNT);
    }
    for (int i = 0; i < 1000; ++i) {
        ASSERT_NE(m_malloc(64), nullptr);
    }
    EXPECT_EQ(area_count(), 1u);
    EXPECT_EQ(fin_log.calls, 8);
    gc_deinit();
    while (n_hogs > 0) {
        port_free(hogs[--n_hogs]);
    }
    gc_init(heap_buf, heap_buf + sizeof(heap_buf));
}

// ---- Growth by areas ----------------------------------------------------------

__attribute__((noinline)) void fill_rooted(size_t bytes_each, size_t count) {
    void **list = static_cast<void **>(m_malloc(count * sizeof(void *)));
    set_root(2, list);
    for (size_t i = 0; i < count; ++i) {
        list[i] = m_malloc(bytes_each);
    }
}

TEST_F(GcCollect, DisabledCollectionGrowsByAnAreaThatIsGivenBack) {
    const size_t port_free_before = port_heap_get_largest_free_size();
    OM_STATE_MEM(gc_auto_collect_enabled) = 0;
    fill_rooted(256, kTestHeapBytes / 256);   // more than the first area holds
    EXPECT_EQ(area_count(), 2u);
    om_state_mem_area_t *added = OM_STATE_MEM(area).next;
    EXPECT_TRUE(gc_ptr_on_heap(added->gc_pool_start));
    EXPECT_LT(port_heap_get_largest_free_size(), port_free_before);
    // The new area is about the size of the heap so far.
    EXPECT_GE(added->gc_alloc_table_byte_len * 4, OM_STATE_MEM(area).gc_alloc_table_byte_len * 4);
    EXPECT_EQ(gc_verify(), nullptr);

    root_slot(2) = OM_OBJ_NULL;
    clean_collect();
    EXPECT_EQ(area_count(), 1u);
    EXPECT_EQ(port_heap_get_largest_free_size(), port_free_before);
    EXPECT_EQ(heap_used(), 0u);
}

TEST_F(GcCollect, MemoryErrorWhenThePortHeapCannotGiveTheArea) {
    OM_STATE_MEM(gc_auto_collect_enabled) = 0;
    const size_t largest = port_heap_get_largest_free_size();
    void *hog = port_malloc(largest - 4096);
    ASSERT_NE(hog, nullptr);
    ASSERT_LT(port_heap_get_largest_free_size(), compute_heap_size(kTestHeapBytes / 16));
    const size_t used = heap_used();
    nlr_buf_t nlr;
    volatile bool raised = false;
    if (nlr_push(&nlr) == 0) {
        m_malloc(kTestHeapBytes);
        nlr_pop();
    } else {
        raised = true;
        EXPECT_TRUE(om_obj_exception_match(nlr.ret_val, &om_type_MemoryError));
    }
    EXPECT_TRUE(raised);
    EXPECT_EQ(area_count(), 1u);
    // Only the exception was added: its object, its argument tuple and the
    // message str with its text.
    om_obj_exception_t *exc = om_obj_exception_get_native(nlr.ret_val);
    ASSERT_EQ(exc->args->len, 1u);
    const om_obj_str_t *msg = om_obj_to_ptr<om_obj_str_t>(exc->args->items[0]);
    EXPECT_EQ(heap_used(), used + gc_nbytes(exc) + gc_nbytes(exc->args) + gc_nbytes(msg) + gc_nbytes(msg->data));
    // Small requests still get an area, as large as the port heap allows.
    const size_t avail = port_heap_get_largest_free_size();
    for (int i = 0; i < 200 && area_count() == 1; ++i) {
        ASSERT_NE(m_malloc_maybe(1024), nullptr);
    }
    ASSERT_EQ(area_count(), 2u);
    om_state_mem_area_t *added = OM_STATE_MEM(area).next;
    EXPECT_LE((size_t)(added->gc_pool_end - reinterpret_cast<uint8_t *>(added)), avail);
    EXPECT_GE((size_t)(added->gc_pool_end - added->gc_pool_start), 1024u);
    gc_deinit();
    EXPECT_EQ(area_count(), 1u);
    port_free(hog);
    EXPECT_EQ(port_heap_get_largest_free_size(), largest);
    gc_init(heap_buf, heap_buf + sizeof(heap_buf));
}

}  // namespace
