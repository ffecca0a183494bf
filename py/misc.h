// The allocation front end: the only heap interface the rest of the
// interpreter uses. Every allocation is zeroed; a request of 0 bytes gives
// null without raising. "without_collect" means the collector does not scan
// the contents (raw data only); any allocation may still run a collection.
#pragma once

#include <cstddef>

// m_malloc_helper flags.
#define M_MALLOC_RAISE_ERROR (2)
#define M_MALLOC_COLLECT (4)
#define M_MALLOC_WITH_FINALISER (8)

// Scanned; raises MemoryError on failure.
void *m_malloc(size_t num_bytes);
void *m_malloc0(size_t num_bytes);
// Scanned; null on failure.
void *m_malloc_maybe(size_t num_bytes);
// Not scanned; raises on failure.
void *m_malloc_without_collect(size_t num_bytes);
// Not scanned; null on failure.
void *m_malloc_maybe_without_collect(size_t num_bytes);
void *m_malloc_helper(size_t num_bytes, unsigned int flags);
// Keeps the block's flags, moves if needed; raises on failure. 0 bytes frees
// and returns null.
void *m_realloc(void *ptr, size_t new_num_bytes);
// Null on failure, the old block then untouched.
void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move);
void m_free(void *ptr);

// Tracked allocations stay alive without a Python reference until
// m_tracked_free: the nodes form a list headed by the state's m_tracked_head.
struct m_tracked_node_t {
    m_tracked_node_t *prev;
    m_tracked_node_t *next;
    unsigned char data[];
};
// nmemb x size zeroed bytes, scanned; null on failure or when the product
// overflows.
void *m_tracked_calloc(size_t nmemb, size_t size);
void m_tracked_free(void *ptr);
