// Interned strings. Each distinct text is stored once and named by its qstr
// number; two interned strings are equal exactly when their numbers are.
//
// qstrs live in a chain of pools, newest first. The two oldest are constant
// and generated at build time (tools/gen_qstr.py): the static pool, whose
// numbers 0..216 are fixed by the precompiled-file format, and the main pool
// of every built-in name, sorted by text so that lookups bisect. A qstr q
// belongs to the newest pool whose total_prev_len is not above q.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t qstr;
typedef uint8_t qstr_hash_t;   // 1..255, never 0
typedef uint8_t qstr_len_t;    // texts are at most 255 bytes

// OM_QSTRnull (0), OM_QSTR_ (1, the empty text), then OM_QSTR_<mangled text>
// for every built-in qstr; OM_QSTRnumber_of_static and OM_QSTRnumber_of count them.
#include "genhdr/qstrdefs.generated.h"

struct qstr_pool_t {
    const qstr_pool_t *prev;
    size_t total_prev_len : 31;   // qstr number of this pool's first entry
    size_t is_sorted : 1;
    size_t alloc;
    size_t len;
    qstr_hash_t *hashes;
    qstr_len_t *lengths;
    const char *qstrs[];
};

// A constant pool of exactly N entries with the layout of qstr_pool_t. The
// generated pools are defined with it and read through a qstr_pool_t view of
// the same object (no alias symbol, so address checking sees the whole
// record). prev is untyped so the definitions stay constant expressions.
template <size_t N>
struct qstr_pool_def_t {
    const void *prev;
    size_t total_prev_len : 31;
    size_t is_sorted : 1;
    size_t alloc;
    size_t len;
    qstr_hash_t *hashes;
    qstr_len_t *lengths;
    const char *qstrs[N];
};

static_assert(offsetof(qstr_pool_def_t<1>, qstrs) == offsetof(qstr_pool_t, qstrs));
static_assert(offsetof(qstr_pool_def_t<1>, hashes) == offsetof(qstr_pool_t, hashes));

extern const qstr_pool_def_t<OM_QSTR_POOL_STATIC_LEN> om_qstr_const_pool_static_def;
extern const qstr_pool_def_t<OM_QSTR_POOL_MAIN_LEN> om_qstr_const_pool_def;
// The two constant pools as pools.
#define om_qstr_const_pool_static (*reinterpret_cast<const qstr_pool_t *>(&om_qstr_const_pool_static_def))
#define om_qstr_const_pool (*reinterpret_cast<const qstr_pool_t *>(&om_qstr_const_pool_def))
extern const qstr_hash_t om_qstr_const_hashes_static[];
extern const qstr_len_t om_qstr_const_lengths_static[];
extern const qstr_hash_t om_qstr_const_hashes[];
extern const qstr_len_t om_qstr_const_lengths[];

// Makes the main constant pool the newest again (every qstr of the last run
// is forgotten with its heap). Called at each interpreter start.
void qstr_init(void);
void qstr_reset(void);

// h = 5; per byte h = (h * 33) ^ c, low 8 bits; 0 becomes 1.
size_t qstr_compute_hash(const uint8_t *data, size_t len);
// The hash of the text a followed by b, given hash_a, the hash of a (0 when
// not known): continues from hash_a over b alone unless a's final state is
// ambiguous (a hash of 1 may stand for 0), when a is hashed again.
size_t qstr_compute_hash_concat(size_t hash_a, const uint8_t *a, size_t len_a, const uint8_t *b, size_t len_b);

// The qstr of a text, or OM_QSTRnull when it is not interned. Never allocates.
qstr qstr_find_strn(const char *str, size_t len);
// The same with the text's qstr_compute_hash already known.
qstr qstr_find_strn_hashed(const char *str, size_t len, size_t hash);

// Properties of an existing qstr; a number beyond the last pool is a fatal
// internal error.
size_t qstr_hash(qstr q);
size_t qstr_len(qstr q);
const char *qstr_str(qstr q);   // NUL-terminated
const char *qstr_data(qstr q, size_t *len);

// The newest pool (for inspection by the collector and tests).
const qstr_pool_t *qstr_last_pool(void);

// Longest interned text in bytes.
#define QSTR_TEXT_MAX (255)
// A qstr word holds 19 bits of number, so every qstr is below this.
#define QSTR_NUMBER_LIMIT (1u << 19)
// Smallest heap chunk that run-time texts are appended to.
#define QSTR_CHUNK_MIN (128)

// The qstr of a text, interning it when needed (a copy of the text is kept).
// RuntimeError for a text over QSTR_TEXT_MAX bytes or when the number space
// is used up; MemoryError when the heap is exhausted (nothing is then
// interned and the pool chain is unchanged).
qstr qstr_from_str(const char *str);
qstr qstr_from_strn(const char *str, size_t len);

// Test support: the next run-time pool starts n numbers later than it would,
// so the end of the number space can be reached without interning half a
// million texts. Numbers in the gap belong to no qstr. Cleared by qstr_reset.
void qstr_test_skip_numbers(size_t n);
