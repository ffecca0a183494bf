// The allocation front end over the collected heap: raising and probing
// forms, and tracked allocations that stay alive without a Python reference.
#include "py/misc.h"

#include <cstring>

#include "py/gc.h"
#include "py/objexcept.h"
#include "py/runtime.h"

// A request for zero bytes returns null even with M_MALLOC_RAISE_ERROR set, so a null from
// m_malloc means an empty request, not failure.
void *m_malloc_helper(size_t num_bytes, unsigned int flags) {
    if (num_bytes == 0) {
        return nullptr;
    }
    // Without M_MALLOC_COLLECT the collector does not scan the block, so a pointer stored in it
    // keeps nothing alive.
    unsigned int gc_flags = ((flags & M_MALLOC_COLLECT) ? 0 : GC_ALLOC_FLAG_DO_NOT_SCAN) |
                            ((flags & M_MALLOC_WITH_FINALISER) ? GC_ALLOC_FLAG_HAS_FINALISER : 0);
    void *p = gc_alloc(num_bytes, gc_flags);
    if (p == nullptr && (flags & M_MALLOC_RAISE_ERROR)) {
        m_malloc_fail(num_bytes);
    }
    return p;
}

void *m_malloc(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT);
}

// Adds no clearing of its own: the block is as gc_alloc delivers it.
void *m_malloc0(size_t num_bytes) {
    return m_malloc(num_bytes);
}

void *m_malloc_maybe(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_COLLECT);
}

void *m_malloc_without_collect(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR);
}

void *m_malloc_maybe_without_collect(size_t num_bytes) {
    return m_malloc_helper(num_bytes, 0);
}

void *m_realloc(void *ptr, size_t new_num_bytes) {
    void *p = gc_realloc(ptr, new_num_bytes, true);
    // Null for a new size of zero is a valid result and does not raise.
    if (p == nullptr && new_num_bytes != 0) {
        m_malloc_fail(new_num_bytes);
    }
    return p;
}

void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move) {
    return gc_realloc(ptr, new_num_bytes, allow_move);
}

void m_free(void *ptr) {
    gc_free(ptr);
}

void *m_tracked_calloc(size_t nmemb, size_t size) {
    size_t n;
    // Checked because a wrapped size would yield a block too small: with a 32-bit size_t, 65536 *
    // 65536 wraps to 0, leaving room for the header alone.
    if (__builtin_mul_overflow(nmemb, size, &n) || __builtin_add_overflow(n, sizeof(m_tracked_node_t), &n)) {
        return nullptr;
    }
    // Allocated as scanned memory, so the links are followed from m_tracked_head and each node
    // keeps the next one alive.
    m_tracked_node_t *node = static_cast<m_tracked_node_t *>(m_malloc_maybe(n));
    if (node == nullptr) {
        return nullptr;
    }
    m_tracked_node_t *head = OM_STATE_VM(m_tracked_head);
    node->prev = nullptr;
    node->next = head;
    if (head != nullptr) {
        head->prev = node;
    }
    OM_STATE_VM(m_tracked_head) = node;
    return node->data;
}

void m_tracked_free(void *ptr) {
    if (ptr == nullptr) {
        return;
    }
    // The caller holds the address of data, so step back to the node; ptr must come from
    // m_tracked_calloc.
    m_tracked_node_t *node = reinterpret_cast<m_tracked_node_t *>(static_cast<unsigned char *>(ptr) - offsetof(m_tracked_node_t, data));
    if (node->prev != nullptr) {
        node->prev->next = node->next;
    } else {
        // A node without a predecessor is the head, so the root moves on.
        OM_STATE_VM(m_tracked_head) = node->next;
    }
    if (node->next != nullptr) {
        node->next->prev = node->prev;
    }
    m_free(node);
}

// MemoryError for num_bytes. With the heap full the message itself cannot be
// allocated and the exception goes without it.
void m_malloc_fail(size_t num_bytes) {
    if (gc_is_locked()) {
        om_raise_msg(&om_type_MemoryError, OM_ERROR_TEXT("memory allocation failed, heap is locked"));
    }
    // The cast matches %u, since a wider size_t would be misread from the variable arguments.
    om_raise_msg_varg(&om_type_MemoryError, OM_ERROR_TEXT("memory allocation failed, allocating %u bytes"),
                      (unsigned int)num_bytes);
}
