// The collected heap: mark and sweep over 16-byte blocks, conservative roots.
//
// An area is laid out as: allocation table (ATB, two bits per block), one
// gap byte that is always 0, finaliser table (FTB, one bit per block),
// collect table (CTB, one bit per block), slack, and the block pool, which
// ends at the area's 16-aligned end. ATB states: FREE 0, HEAD 1 (first block
// of an allocation), TAIL 2 (further block), MARK 3 (a HEAD found reachable
// during the current collection). The gap byte makes every TAIL run end at
// the table's end. Only a word pointing at a HEAD block keeps an allocation
// alive; pointers into its middle do not.
//
// The heap belongs to the interpreter thread; other contexts use the port
// heap. gc_lock_depth (thread state): bit 0 while a collection runs, +2 per
// explicit gc_lock; any non-zero value makes allocation fail, and frees are
// ignored at 2 or more.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/omstate.h"

// gc_alloc flags.
#define GC_ALLOC_FLAG_HAS_FINALISER (1)
#define GC_ALLOC_FLAG_DO_NOT_SCAN (2)

struct gc_info_t {
    size_t total;          // pool bytes of all areas
    size_t used;           // bytes in HEAD and TAIL blocks
    size_t free;           // bytes in FREE blocks
    size_t max_free;       // longest run of free blocks, in blocks
    size_t num_1block;     // allocations of exactly one block
    size_t num_2block;     // allocations of exactly two blocks
    size_t max_block;      // largest allocation, in blocks
    size_t max_new_split;  // largest block the port heap could give for a new area
};

// ---- Set-up and tear-down ---------------------------------------------------

// The first area over [start, end & ~15); clears the lock, enables automatic
// collection.
void gc_init(void *start, void *end);
// The memory [start, end) as a further area (record at start), appended to
// the chain.
void gc_add(void *start, void *end);
// Finalises and frees everything, returns added areas to the port heap and
// zeroes the first area's record.
void gc_deinit(void);
// Port-heap bytes needed for an area with room for total_blocks blocks.
size_t compute_heap_size(size_t total_blocks);

// ---- Allocation -------------------------------------------------------------

// n_bytes of zeroed memory, 16-byte aligned; null on failure, for 0 bytes and
// while the heap is locked. Enters safe mode when no heap exists. When no
// area has room it collects (if enabled) and then adds an area; a heap
// smaller than OMBREL_GC_COLLECT_MIN_HEAP_BYTES tries the new area first.
void *gc_alloc(size_t n_bytes, unsigned int alloc_flags);
// ptr must start a live allocation (or be null). Ignored while explicitly locked.
void gc_free(void *ptr);
// Resizes in place when possible, else moves when allow_move (keeping the
// finaliser and scan flags). Null on failure, the old block then untouched.
void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move);
// Bytes of the allocation starting at ptr, 0 when ptr starts none.
size_t gc_nbytes(const void *ptr);
// Advances whenever memory may have been handed back (a free, a shrink, a
// sweep, a new heap): a cache keyed by an address is valid only while the
// epoch it was filled in is current.
extern uint32_t gc_free_epoch;

// ---- Locking and queries ----------------------------------------------------

void gc_lock(void);
void gc_unlock(void);
bool gc_is_locked(void);
// True once a first area exists.
bool gc_alloc_possible(void);
// True for any address inside an area's pool.
bool gc_ptr_on_heap(void *ptr);
void gc_info(gc_info_t *info);

// ---- Collection steps --------------------------------------------------------

// Locks, then marks the interpreter-state root range and the Python stack.
void gc_collect_start(void);
// Marks len words starting at ptrs as roots.
void gc_collect_root(void **ptrs, size_t len);
// Marks one root word.
void gc_collect_ptr(void *ptr);
// Rescans after mark-stack overflow, runs finalisers, sweeps, unlocks.
void gc_collect_end(void);
// Finalises and frees every allocation (no roots).
void gc_sweep_all(void);

// Supplied by the supervisor: the whole root walk (start, roots, end).
void gc_collect(void);
// Supplied by the supervisor: the largest block port_malloc could give now.
size_t gc_get_max_new_split(void);

// Calls fn(block, ctx) for every allocation on the heap, reachable or not
// (fn may read and write the block's first 16 bytes, and must not allocate).
void gc_each_block(void (*fn)(void *block, void *ctx), void *ctx);

// Calls obj's __del__. Exceptions are caught and do not stop the collection.
void gc_call_finaliser(om_obj_t obj);
// Runs the __del__ of every instance of a Python class still on the heap
// that has one pending (each at most once over the heap's life), while the
// interpreter still works: the end of a run calls it before tearing down.
void gc_finalise_instances(void);

// One-argument native functions as the collector calls them: the record of
// a __del__ entry in a native type's locals table, typed
// om_type_fun_builtin_1 (a type header followed by the function pointer).
typedef om_obj_t (*gc_native_finaliser_fun_t)(om_obj_t self);
struct gc_native_finaliser_obj_t {
    om_obj_base_t base;
    gc_native_finaliser_fun_t fun;
};

// ---- Test support ------------------------------------------------------------

// Stress mode (OMBREL_GC_STRESS builds): a full collection before every
// allocation while automatic collection is enabled.
void gc_stress_set(bool on);
// Fault injection: the nth allocation from now (1 = the next) fails; with
// persistent, every later one fails too. nth == 0 turns injection off.
void gc_fault_set(size_t nth, bool persistent);
// True when an injected fault has fired since the last gc_fault_set.
bool gc_fault_fired(void);
// Checks every area's tables and hints; returns null when consistent, else a
// description of the first inconsistency found.
const char *gc_verify(void);
