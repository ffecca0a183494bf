// Heap throughput: small allocations, collections of a live structure, and
// allocation under garbage pressure. Prints results; not a test.
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "py/gc.h"
#include "py/misc.h"
#include "py/omstate.h"
#include "supervisor/port.h"
#include "bench/bench_support.h"

namespace {

alignas(16) uint8_t heap[256 * 1024];

// The board's whole port heap, as one heap area.
alignas(16) uint8_t board_heap[350584];

struct Node {
    Node *next;
    uint32_t value;
};

void reset_heap() {
    gc_deinit();
    gc_init(heap, heap + sizeof(heap));
}

}  // namespace

int main() {
    bench_heap_up(heap, sizeof(heap));

    // 1. Allocate and free one-block objects.
    {
        const int n = 2000000;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) {
            gc_free(gc_alloc(16, 0));
        }
        double s = seconds_since(t0);
        std::printf("alloc+free 16 B:        %8.1f ns/op\n", s * 1e9 / n);
    }

    // 2. Collect a live list of 8000 nodes rooted in the state.
    reset_heap();
    {
        Node *head = nullptr;
        for (uint32_t i = 0; i < 8000; ++i) {
            Node *nd = static_cast<Node *>(m_malloc(sizeof(Node)));
            nd->next = head;
            nd->value = i;
            head = nd;
        }
        OM_STATE_VM(readline_hist)[0] = om_obj_from_ptr(head);
        const int n = 200;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) {
            gc_collect();
        }
        double s = seconds_since(t0);
        std::printf("collect, 8000 live:     %8.1f us/collection\n", s * 1e6 / n);
        OM_STATE_VM(readline_hist)[0] = OM_OBJ_NULL;
    }

    // 3. Garbage-heavy allocation: collections happen when the heap fills.
    reset_heap();
    {
        const int n = 2000000;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) {
            m_malloc(16 + (i % 4) * 16);
        }
        double s = seconds_since(t0);
        std::printf("alloc with collections: %8.1f ns/op\n", s * 1e9 / n);
    }

    // 4. Collect a full heap the size of the board's port heap: a live list
    // of one- to four-block nodes that leaves no room for one more.
    gc_deinit();
    gc_init(board_heap, board_heap + sizeof(board_heap));
    {
        Node *head = nullptr;
        size_t nodes = 0;
        for (uint32_t i = 0;; ++i) {
            gc_info_t info;
            gc_info(&info);
            size_t bytes = 16 + (i % 4) * 16;
            if (info.free < bytes) {
                break;
            }
            Node *nd = static_cast<Node *>(m_malloc(bytes));
            nd->next = head;
            nd->value = i;
            head = nd;
            OM_STATE_VM(readline_hist)[0] = om_obj_from_ptr(head);
            ++nodes;
        }
        const int n = 200;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) {
            gc_collect();
        }
        double s = seconds_since(t0);
        gc_info_t info;
        gc_info(&info);
        std::printf("collect, full %zu-byte heap (%zu live, %zu bytes free): %8.1f us/collection\n",
                    sizeof(board_heap), nodes, (size_t)info.free, s * 1e6 / n);
        OM_STATE_VM(readline_hist)[0] = OM_OBJ_NULL;
    }

    gc_deinit();
    return 0;
}
