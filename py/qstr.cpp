// Interned-string lookup over the pool chain (see py/qstr.h).
//
// Run-time interning (qstr_from_strn: text chunks on the heap and pools of
// doubling capacity) arrives with the next step; until then the chain holds
// only the two constant pools.
#include "py/qstr.h"

#include <cstring>

#include "py/omstate.h"

// The newest pool lives in the interpreter state (a collector root). Before
// the first qstr_init the state is zero and the main constant pool is meant.
static const qstr_pool_t *newest_pool(void) {
    const qstr_pool_t *pool = static_cast<const qstr_pool_t *>(OM_STATE_VM(last_pool));
    return pool != nullptr ? pool : &om_qstr_const_pool;
}

void qstr_init(void) {
    OM_STATE_VM(last_pool) = &om_qstr_const_pool;
    OM_STATE_VM(qstr_last_chunk) = nullptr;
    OM_STATE_VM(qstr_last_alloc) = 0;
    OM_STATE_VM(qstr_last_used) = 0;
}

void qstr_reset(void) { qstr_init(); }

const qstr_pool_t *qstr_last_pool(void) { return newest_pool(); }

size_t qstr_compute_hash(const uint8_t *data, size_t len) {
    size_t h = 5;
    for (size_t i = 0; i < len; ++i) {
        h = ((h * 33) ^ data[i]) & 0xff;
    }
    return h == 0 ? 1 : h;
}

// The pool holding q; a q beyond the newest pool's entries cannot come from
// Python code and is treated as a fatal internal error.
static const qstr_pool_t *find_pool(qstr q) {
    const qstr_pool_t *pool = newest_pool();
    while (q < pool->total_prev_len) {
        pool = pool->prev;
    }
    if (q - pool->total_prev_len >= pool->len) {
        __builtin_trap();
    }
    return pool;
}

size_t qstr_hash(qstr q) {
    const qstr_pool_t *pool = find_pool(q);
    return pool->hashes[q - pool->total_prev_len];
}

size_t qstr_len(qstr q) {
    const qstr_pool_t *pool = find_pool(q);
    return pool->lengths[q - pool->total_prev_len];
}

const char *qstr_str(qstr q) {
    const qstr_pool_t *pool = find_pool(q);
    return pool->qstrs[q - pool->total_prev_len];
}

const char *qstr_data(qstr q, size_t *len) {
    const qstr_pool_t *pool = find_pool(q);
    size_t i = q - pool->total_prev_len;
    *len = pool->lengths[i];
    return pool->qstrs[i];
}

// Orders the searched text against entry i for the bisection: an entry that
// merely begins with the text compares equal (so the exact text, which sorts
// before its extensions, stays at or below mid). Compares only bytes both
// have, so it neither reads past a short entry nor stops at a NUL in the text.
static int prefix_compare(const char *str, size_t len, const qstr_pool_t *pool, size_t i) {
    size_t entry_len = pool->lengths[i];
    size_t n = len < entry_len ? len : entry_len;
    int c = std::memcmp(str, pool->qstrs[i], n);
    if (c != 0) {
        return c;
    }
    return len > entry_len ? 1 : 0;
}

qstr qstr_find_strn(const char *str, size_t len) {
    if (len == 0) {
        return OM_QSTR_;
    }
    size_t hash = qstr_compute_hash(reinterpret_cast<const uint8_t *>(str), len);
    for (const qstr_pool_t *pool = newest_pool(); pool != nullptr; pool = pool->prev) {
        if (pool->len == 0) {
            continue;
        }
        size_t low = 0;
        size_t high = pool->len - 1;
        if (pool->is_sorted) {
            while (high - low > 1) {
                size_t mid = (low + high) / 2;
                if (prefix_compare(str, len, pool, mid) <= 0) {
                    high = mid;
                } else {
                    low = mid;
                }
            }
        }
        for (size_t i = low; i <= high; ++i) {
            if (pool->hashes[i] == hash && pool->lengths[i] == len && std::memcmp(pool->qstrs[i], str, len) == 0) {
                return (qstr)(pool->total_prev_len + i);
            }
        }
    }
    return OM_QSTRnull;
}
