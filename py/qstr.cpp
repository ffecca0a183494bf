// Interned strings: lookup over the pool chain and run-time interning (see
// py/qstr.h).
//
// Run-time texts are appended to heap chunks that the collector does not
// scan; each chunk is kept alive by the pool entry pointing at its first
// text, and the current chunk also by the collector's extra root over
// qstr_last_chunk. Run-time pools are scanned heap blocks (they hold the text
// pointers and the link to the older pool); the newest is last_pool, a root.
// Pools are only ever appended to, so a qstr number, once returned, keeps its
// text for the rest of the run.
#include "py/qstr.h"

#include <cstring>

#include "py/misc.h"
#include "py/omstate.h"
#include "py/runtime.h"

// Numbers held back by qstr_test_skip_numbers, added to the start of the
// next run-time pool. Always 0 outside tests.
static size_t qstr_numbers_skipped;

// The newest pool lives in the interpreter state (a collector root). Before
// the first qstr_init the state is zero and the main constant pool is meant.
static const qstr_pool_t *newest_pool(void) {
    const qstr_pool_t *pool = static_cast<const qstr_pool_t *>(OM_STATE_VM(last_pool));
    return pool != nullptr ? pool : &om_qstr_const_pool;
}

// A filter over (hash, length) of every qstr: a clear bit proves that no
// qstr has the text, so most texts that are not interned (the results of
// concatenation, formatting, slicing) are answered without searching the
// pools. Built from the pools on first use after qstr_init; every new qstr
// sets its bit. A set bit may be shared (the search then decides).
// The bit also depends on the text's last byte, which texts built alike
// (numbered names, growing prefixes) tend to differ in.
static constexpr size_t kFilterBits = 8192;
static uint32_t qstr_filter[kFilterBits / 32];
static bool qstr_filter_ready;

static inline size_t filter_bit(size_t hash, size_t len, uint8_t last) {
    return (hash * 131u + len * 2654435761u + last * 40503u) % kFilterBits;
}

static inline void filter_add(size_t hash, size_t len, const char *text) {
    size_t b = filter_bit(hash, len, (uint8_t)text[len - 1]);
    qstr_filter[b / 32] |= 1u << (b % 32);
}

static inline bool filter_may_have(size_t hash, size_t len, const char *text) {
    size_t b = filter_bit(hash, len, (uint8_t)text[len - 1]);
    return (qstr_filter[b / 32] >> (b % 32)) & 1;
}

static const qstr_pool_t *newest_pool(void);

static void filter_build(void) {
    std::memset(qstr_filter, 0, sizeof qstr_filter);
    for (const qstr_pool_t *pool = newest_pool(); pool != nullptr; pool = pool->prev) {
        for (size_t i = 0; i < pool->len; ++i) {
            if (pool->lengths[i] != 0) {
                filter_add(pool->hashes[i], pool->lengths[i], pool->qstrs[i]);
            }
        }
    }
    qstr_filter_ready = true;
}

// The qstr of each one-byte ASCII text once looked up (0: not looked up or
// not interned then). Texts such as chr() results and characters taken by
// index or iteration are found here without a search; only found numbers
// are kept, as they stay valid until the next qstr_init.
static qstr qstr_byte_cache[128];

void qstr_init(void) {
    qstr_filter_ready = false;
    std::memset(qstr_byte_cache, 0, sizeof qstr_byte_cache);
    qstr_numbers_skipped = 0;
    OM_STATE_VM(last_pool) = &om_qstr_const_pool;
    OM_STATE_VM(qstr_last_chunk) = nullptr;
    OM_STATE_VM(qstr_last_alloc) = 0;
    OM_STATE_VM(qstr_last_used) = 0;
}

void qstr_reset(void) { qstr_init(); }

const qstr_pool_t *qstr_last_pool(void) { return newest_pool(); }

static inline size_t hash_continue(size_t h, const uint8_t *data, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        h = ((h * 33) ^ data[i]) & 0xff;
    }
    return h;
}

size_t qstr_compute_hash(const uint8_t *data, size_t len) {
    size_t h = hash_continue(5, data, len);
    return h == 0 ? 1 : h;
}

size_t qstr_compute_hash_concat(size_t hash_a, const uint8_t *a, size_t len_a, const uint8_t *b, size_t len_b) {
    size_t h = hash_a > 1 ? hash_a : hash_continue(5, a, len_a);
    h = hash_continue(h, b, len_b);
    return h == 0 ? 1 : h;
}

// The pool holding q; a q beyond the newest pool's entries cannot come from
// Python code and is treated as a fatal internal error.
static const qstr_pool_t *find_pool(qstr q) {
    // The built-in pools are the oldest two: their numbers need no walk
    // down the chain of run-time pools.
    if (q < om_qstr_const_pool.total_prev_len) {
        return &om_qstr_const_pool_static;
    }
    if (q < om_qstr_const_pool.total_prev_len + om_qstr_const_pool.len) {
        return &om_qstr_const_pool;
    }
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

static qstr find_searched(const char *str, size_t len, size_t hash);

qstr qstr_find_strn(const char *str, size_t len) {
    if (len == 0) {
        return OM_QSTR_;
    }
    if (len > 255) {
        return OM_QSTRnull;   // no interned text is that long
    }
    if (len == 1 && (uint8_t)str[0] < 128 && qstr_byte_cache[(uint8_t)str[0]] != OM_QSTRnull) {
        return qstr_byte_cache[(uint8_t)str[0]];
    }
    return find_searched(str, len, qstr_compute_hash(reinterpret_cast<const uint8_t *>(str), len));
}

qstr qstr_find_strn_hashed(const char *str, size_t len, size_t hash) {
    if (len == 0) {
        return OM_QSTR_;
    }
    if (len > 255) {
        return OM_QSTRnull;
    }
    if (len == 1 && (uint8_t)str[0] < 128 && qstr_byte_cache[(uint8_t)str[0]] != OM_QSTRnull) {
        return qstr_byte_cache[(uint8_t)str[0]];
    }
    return find_searched(str, len, hash);
}

// The filter and pool search for a text of 1..255 bytes with its hash.
static qstr find_searched(const char *str, size_t len, size_t hash) {
    if (!qstr_filter_ready) {
        filter_build();
    }
    if (!filter_may_have(hash, len, str)) {
        return OM_QSTRnull;
    }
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
        // Candidates are the entries with the same hash byte; memchr finds
        // them many entries at a time in the long unsorted run-time pools.
        const qstr_hash_t *hashes = pool->hashes;
        for (size_t i = low; i <= high; ++i) {
            const void *hit = std::memchr(hashes + i, (int)hash, high - i + 1);
            if (hit == nullptr) {
                break;
            }
            i = (size_t)(static_cast<const qstr_hash_t *>(hit) - hashes);
            if (pool->lengths[i] == len && std::memcmp(pool->qstrs[i], str, len) == 0) {
                qstr q = (qstr)(pool->total_prev_len + i);
                if (len == 1 && (uint8_t)str[0] < 128) {
                    qstr_byte_cache[(uint8_t)str[0]] = q;
                }
                return q;
            }
        }
    }
    return OM_QSTRnull;
}

// ---- Run-time interning ----------------------------------------------------------

// Reserves n bytes of chunk space and returns their place. Uses the current
// chunk when it has room or can grow in place; otherwise the current chunk is
// shrunk to what it uses and forgotten, and a new one of max(n, 128) bytes
// (or exactly n when that fails) is started. MemoryError when even n bytes
// cannot be had; the recorded chunk state is then still valid.
static char *chunk_reserve(size_t n) {
    uint8_t *chunk = OM_STATE_VM(qstr_last_chunk);
    if (chunk != nullptr && OM_STATE_VM(qstr_last_used) + n > OM_STATE_VM(qstr_last_alloc)) {
        size_t grown = OM_STATE_VM(qstr_last_alloc) + n;
        if (m_realloc_maybe(chunk, grown, false) != nullptr) {
            OM_STATE_VM(qstr_last_alloc) = grown;
        } else {
            // Never 0 bytes (that would free texts in use): a recorded chunk
            // always holds at least one text.
            if (OM_STATE_VM(qstr_last_used) != 0) {
                (void)m_realloc_maybe(chunk, OM_STATE_VM(qstr_last_used), false);
            }
            OM_STATE_VM(qstr_last_chunk) = nullptr;
            chunk = nullptr;
        }
    }
    if (chunk == nullptr) {
        size_t size = n > QSTR_CHUNK_MIN ? n : QSTR_CHUNK_MIN;
        chunk = static_cast<uint8_t *>(m_malloc_maybe_without_collect(size));
        if (chunk == nullptr) {
            size = n;
            chunk = static_cast<uint8_t *>(m_malloc_maybe_without_collect(size));
            if (chunk == nullptr) {
                m_malloc_fail(n);
            }
        }
        OM_STATE_VM(qstr_last_chunk) = chunk;
        OM_STATE_VM(qstr_last_alloc) = size;
        OM_STATE_VM(qstr_last_used) = 0;
    }
    char *place = reinterpret_cast<char *>(chunk + OM_STATE_VM(qstr_last_used));
    OM_STATE_VM(qstr_last_used) += n;
    return place;
}

// A fresh pool of twice the newest pool's capacity, linked in front. Its
// hash and length arrays follow the pointer array in the same block. On
// failure the current chunk is forgotten (its newest text belongs to no
// entry) and MemoryError is raised with the chain unchanged.
static qstr_pool_t *pool_grow(const qstr_pool_t *newest) {
    size_t alloc = newest->alloc * 2;
    size_t bytes = sizeof(qstr_pool_t) + alloc * (sizeof(const char *) + sizeof(qstr_hash_t) + sizeof(qstr_len_t));
    qstr_pool_t *pool = static_cast<qstr_pool_t *>(m_malloc_maybe(bytes));
    if (pool == nullptr) {
        OM_STATE_VM(qstr_last_chunk) = nullptr;
        OM_STATE_VM(qstr_last_alloc) = 0;
        OM_STATE_VM(qstr_last_used) = 0;
        m_malloc_fail(bytes);
    }
    pool->prev = newest;
    pool->total_prev_len = newest->total_prev_len + newest->len + qstr_numbers_skipped;
    qstr_numbers_skipped = 0;
    pool->is_sorted = 0;
    pool->alloc = alloc;
    pool->len = 0;
    pool->hashes = reinterpret_cast<qstr_hash_t *>(&pool->qstrs[alloc]);
    pool->lengths = reinterpret_cast<qstr_len_t *>(pool->hashes + alloc);
    OM_STATE_VM(last_pool) = pool;
    return pool;
}

qstr qstr_from_strn(const char *str, size_t len) {
    qstr q = qstr_find_strn(str, len);
    if (q != OM_QSTRnull) {
        return q;
    }
    if (len > QSTR_TEXT_MAX) {
        om_raise_msg(&om_type_RuntimeError, OM_ERROR_TEXT("name too long"));
    }
    // The number this text would get: the same whether or not a new pool
    // starts, as a new pool begins right after the newest one's entries.
    const qstr_pool_t *newest = newest_pool();
    size_t next = newest->total_prev_len + newest->len;
    if (newest->len >= newest->alloc) {
        next += qstr_numbers_skipped;
    }
    if (next >= QSTR_NUMBER_LIMIT) {
        om_raise_msg(&om_type_RuntimeError, OM_ERROR_TEXT("too many interned strings"));
    }
    char *text = chunk_reserve(len + 1);
    std::memcpy(text, str, len);
    text[len] = '\0';
    size_t hash = qstr_compute_hash(reinterpret_cast<const uint8_t *>(text), len);
    // A collection while the pool grows keeps a new chunk alive through
    // `text` (its first byte) on the machine stack.
    qstr_pool_t *pool = const_cast<qstr_pool_t *>(newest);
    if (pool->len >= pool->alloc) {
        pool = pool_grow(newest);
    }
    size_t i = pool->len;
    pool->hashes[i] = (qstr_hash_t)hash;
    pool->lengths[i] = (qstr_len_t)len;
    pool->qstrs[i] = text;
    pool->len = i + 1;
    if (qstr_filter_ready) {
        filter_add(hash, len, text);
    }
    return (qstr)(pool->total_prev_len + i);
}

qstr qstr_from_str(const char *str) { return qstr_from_strn(str, std::strlen(str)); }

void qstr_test_skip_numbers(size_t n) { qstr_numbers_skipped = n; }
