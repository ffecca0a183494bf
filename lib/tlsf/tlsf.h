// Two-level segregated-fit (TLSF) memory allocator.
//
// Written from the published algorithm (Masmano, Ripoll, Crespo, Real:
// "TLSF: a new dynamic memory allocator for real-time systems"). Every
// operation is O(1): free blocks are kept in lists indexed by a first level
// (the power of two of their size) and a second level (one of
// TLSF_SL_INDEX_COUNT equal subdivisions of that power of two), and two
// levels of bitmaps find the first non-empty list at or above a size class
// with two find-first-set instructions.
//
// The allocator owns no memory: the caller hands it a control area and one or
// more pools. It never calls the C library's allocator, uses no POSIX and
// keeps no global state, so several instances may coexist.
//
// Alignment: every pointer returned is 8-byte aligned and every block size is
// a multiple of 8 (doubles and 64-bit integers may live in any block). Pools
// and the control area should start 8-byte aligned; unaligned pool bounds
// are trimmed inwards.
//
// Fit rule: a request is rounded up to the next second-level class boundary
// before the search, so any block found in the class is large enough without
// walking a list ("good fit"). As a consequence the largest request that a
// free block of size S satisfies is the lower boundary of S's class, which can
// be up to 1/32 smaller than S; tlsf_fit_size() answers that question.
#pragma once

#include <cstddef>
#include <cstdint>

// Opaque handles: an allocator instance and a pool added to it.
typedef void *tlsf_t;
typedef void *tlsf_pool_t;

// log2 of the number of second-level classes per power of two.
constexpr unsigned TLSF_SL_INDEX_COUNT_LOG2 = 5;
constexpr unsigned TLSF_SL_INDEX_COUNT = 1u << TLSF_SL_INDEX_COUNT_LOG2;
// Alignment of returned pointers and of block sizes.
constexpr size_t TLSF_ALIGN_SIZE = 8;

// Bytes of control area an instance with the given maximum block size needs.
size_t tlsf_size(size_t max_block_size);
// Per-pool bookkeeping bytes (the pool's first header and its end marker).
size_t tlsf_pool_overhead(void);
// Bookkeeping bytes of each allocated block.
size_t tlsf_alloc_overhead(void);

// Creates an instance in `mem` (at least tlsf_size(max_block_size) bytes)
// able to hold blocks of up to max_block_size bytes. Returns null when the
// maximum is too small or too large for the index.
tlsf_t tlsf_create(void *mem, size_t max_block_size);
// Creates an instance at the start of `mem` and adds the rest of the
// `bytes` as its first pool. Returns null when either step fails.
tlsf_t tlsf_create_with_pool(void *mem, size_t bytes, size_t max_block_size);
// The pool created by tlsf_create_with_pool.
tlsf_pool_t tlsf_get_pool(tlsf_t tlsf);

// Adds [mem, mem + bytes) as a further pool: one free block plus an end
// marker. Returns null when the region is too small for one minimum block or
// its free block would exceed the maximum block size.
tlsf_pool_t tlsf_add_pool(tlsf_t tlsf, void *mem, size_t bytes);
// Removes a pool whose blocks are all free.
void tlsf_remove_pool(tlsf_t tlsf, tlsf_pool_t pool);

// Returns an 8-byte aligned block of at least `bytes` bytes, or null when no
// free block fits. A request of 0 bytes gets a minimum block.
void *tlsf_malloc(tlsf_t tlsf, size_t bytes);
// Returns a block to its free lists and merges it with free neighbours at
// once. Null does nothing.
void tlsf_free(tlsf_t tlsf, void *ptr);
// Resizes a block, in place when the block itself or its free physical
// successor is large enough; otherwise allocates, copies and frees. Null
// `ptr` allocates; `bytes` 0 frees and returns null. On failure returns null
// and leaves the old block untouched.
void *tlsf_realloc(tlsf_t tlsf, void *ptr, size_t bytes);

// Usable bytes of an allocated block (at least the size requested).
size_t tlsf_block_size(const void *ptr);
// The largest request tlsf_malloc would satisfy from a free block of
// `block_size` usable bytes, under this instance's fit rule and maximum.
size_t tlsf_fit_size(tlsf_t tlsf, size_t block_size);

// Calls walker(ptr, size, used, user) for each block of the pool in address
// order (ptr is the block's payload, size its usable bytes).
typedef void (*tlsf_walker)(void *ptr, size_t size, bool used, void *user);
void tlsf_walk_pool(tlsf_pool_t pool, tlsf_walker walker, void *user);

// Consistency checks for tests and debugging; each returns the number of
// faults found (0 = consistent). tlsf_check verifies the bitmaps and free
// lists of the instance; tlsf_check_pool the physical chain of one pool
// (neighbour links, alignment, no two adjacent free blocks).
int tlsf_check(tlsf_t tlsf);
int tlsf_check_pool(tlsf_pool_t pool);
