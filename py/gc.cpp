// The collected heap. See py/gc.h for the area layout and the block states.
//
// Invariants:
//  - every allocation is a HEAD followed by zero or more TAILs, all inside
//    one area's pool; MARK exists only while a collection runs;
//  - FTB and CTB bits are meaningful on HEAD (or MARK) blocks only;
//  - no block above an area's gc_last_used_block is in use;
//  - every area before gc_last_free_area has no free block, and no free block
//    of an area lies before 4 x its gc_last_free_atb_index;
//  - no run of 2 (4, 8, 16) or more free blocks of an area starts before its
//    gc_run_hint[0] ([1], [2], [3]), so requests of several blocks start
//    there (after a collection the heap is full of short free runs that they
//    would otherwise walk every time).
#include "py/gc.h"

#include <cstdlib>
#include <cstring>

#include "py/misc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objtype.h"
#include "py/omprint.h"
#include "py/runtime.h"
#include "py/omhooks.h"

uint32_t gc_free_epoch;

// The run of free blocks that the next one-block search would find first:
// while area is gc_last_free_area, blocks [block, end) of area are free and
// none from 4 x its gc_last_free_atb_index up to block is. Every search of up
// to 16 blocks then ends at block (those of several blocks start at or after
// the one-block start), so a request that fits is claimed there without a
// search. A one-block search sets it; claims shorten it; a free just before
// it lengthens it and one further before ends it (area null), as a sweep
// does.
static struct {
    om_state_mem_area_t *area;
    size_t block;
    size_t end;
} gc_cursor;

#define BYTES_PER_BLOCK (OMBREL_BYTES_PER_GC_BLOCK)
#define WORDS_PER_BLOCK (BYTES_PER_BLOCK / sizeof(void *))
// One table byte holds four 2-bit states. Block 6, for instance, is in byte 1 at bits 4 and 5.
#define BLOCKS_PER_ATB (4)
// Also the layout of the CTB, so bit_get and bit_set serve both bit tables.
#define BLOCKS_PER_FTB (8)

#define AT_FREE (0)
#define AT_HEAD (1)
#define AT_TAIL (2)
#define AT_MARK (3)

static_assert(BYTES_PER_BLOCK == 16, "the sizing rule assumes 16-byte blocks");

// A broken heap invariant or a bad pointer handed to the heap: fatal.
[[noreturn]] static void gc_fatal(void) {
    std::abort();
}
// Checked in every build, since it does not depend on NDEBUG. The do/while wrapper makes it a
// single statement, so it can stand in an unbraced if/else.
#define GC_CHECK(cond) \
    do {               \
        if (!(cond))   \
            gc_fatal(); \
    } while (0)

// ---- Table access ----------------------------------------------------------

static inline unsigned atb_get(const om_state_mem_area_t *a, size_t block) {
    return (a->gc_alloc_table_start[block / BLOCKS_PER_ATB] >> (2 * (block % BLOCKS_PER_ATB))) & 3;
}
static inline void atb_set(om_state_mem_area_t *a, size_t block, unsigned kind) {
    uint8_t *b = &a->gc_alloc_table_start[block / BLOCKS_PER_ATB];
    unsigned shift = 2 * (block % BLOCKS_PER_ATB);
    *b = (uint8_t)((*b & ~(3u << shift)) | (kind << shift));
}
// Sets blocks [from, to) to kind, whole ATB bytes at a time in the middle.
static void atb_fill(om_state_mem_area_t *a, size_t from, size_t to, unsigned kind) {
    for (; from < to && from % BLOCKS_PER_ATB != 0; ++from) {
        atb_set(a, from, kind);
    }
    if (from + BLOCKS_PER_ATB <= to) {
        size_t bytes = (to - from) / BLOCKS_PER_ATB;
        std::memset(&a->gc_alloc_table_start[from / BLOCKS_PER_ATB], (int)(kind * 0x55u), bytes);
        from += bytes * BLOCKS_PER_ATB;
    }
    for (; from < to; ++from) {
        atb_set(a, from, kind);
    }
}
static inline bool bit_get(const uint8_t *table, size_t block) {
    return (table[block / BLOCKS_PER_FTB] >> (block % BLOCKS_PER_FTB)) & 1;
}
static inline void bit_set(uint8_t *table, size_t block, bool on) {
    uint8_t m = (uint8_t)(1u << (block % BLOCKS_PER_FTB));
    if (on) {
        table[block / BLOCKS_PER_FTB] |= m;
    } else {
        table[block / BLOCKS_PER_FTB] &= (uint8_t)~m;
    }
}
static inline size_t area_blocks(const om_state_mem_area_t *a) {
    return a->gc_alloc_table_byte_len * BLOCKS_PER_ATB;
}
static inline uint8_t *block_ptr(const om_state_mem_area_t *a, size_t block) {
    return a->gc_pool_start + block * BYTES_PER_BLOCK;
}
static inline bool ptr_in_pool(const om_state_mem_area_t *a, const void *p) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    return b >= a->gc_pool_start && b < a->gc_pool_end;
}
static inline size_t block_of(const om_state_mem_area_t *a, const void *p) {
    return (size_t)(static_cast<const uint8_t *>(p) - a->gc_pool_start) / BYTES_PER_BLOCK;
}
// Blocks of the allocation whose HEAD is `block` (the gap byte ends the run).
// Sanitizer builds mark free blocks unreadable, so that a use after free
// inside the heap is reported like one outside it. Only the pool is marked:
// the tables stay readable, and nothing reads a free block's contents.
#if defined(__SANITIZE_ADDRESS__)
#define GC_POISON_FREE_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GC_POISON_FREE_BLOCKS 1
#endif
#endif
#ifdef GC_POISON_FREE_BLOCKS
#include <sanitizer/asan_interface.h>
// Memory handed to the heap may still be marked from an earlier use.
static inline void range_unpoison(void *start, void *end) {
    ASAN_UNPOISON_MEMORY_REGION(start, static_cast<uint8_t *>(end) - static_cast<uint8_t *>(start));
}
static inline void blocks_poison(const om_state_mem_area_t *a, size_t block, size_t n) {
    ASAN_POISON_MEMORY_REGION(block_ptr(a, block), n * BYTES_PER_BLOCK);
}
static inline void blocks_unpoison(const om_state_mem_area_t *a, size_t block, size_t n) {
    ASAN_UNPOISON_MEMORY_REGION(block_ptr(a, block), n * BYTES_PER_BLOCK);
}
#else
static inline void range_unpoison(void *, void *) {}
static inline void blocks_poison(const om_state_mem_area_t *, size_t, size_t) {}
static inline void blocks_unpoison(const om_state_mem_area_t *, size_t, size_t) {}
#endif

static size_t alloc_blocks(const om_state_mem_area_t *a, size_t block) {
    // Starts at 1 without looking at the block itself, so the caller must already know that it is
    // a HEAD or a MARK. The cost grows with the length of the allocation.
    size_t n = 1;
    while (atb_get(a, block + n) == AT_TAIL) {
        ++n;
    }
    return n;
}
static om_state_mem_area_t *area_of(const void *p) {
    for (om_state_mem_area_t *a = &OM_STATE_MEM(area); a != nullptr; a = a->next) {
        // An area too small for any block stays in the chain with an empty table and is passed
        // over here.
        if (a->gc_alloc_table_byte_len != 0 && ptr_in_pool(a, p)) {
            return a;
        }
    }
    return nullptr;
}

// ---- Areas -------------------------------------------------------------------

// Lays out an area over [tables, end): ATB, gap byte, FTB, CTB, slack, pool.
// A = ((T - 1) * 8) / 528 ATB bytes fit in T bytes; when A is odd the
// rounded-up FTB and CTB can reach one byte into the pool, so A is lowered
// until the tables end at or before the pool.
static void gc_setup_area(om_state_mem_area_t *a, uint8_t *tables, uint8_t *end) {
    end = reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(end) & ~(uintptr_t)(BYTES_PER_BLOCK - 1));
    size_t total = end > tables ? (size_t)(end - tables) : 0;
    if (total > 0) {
        range_unpoison(tables, end);
    }
    size_t atb = total > 0 ? ((total - 1) * 8) / 528 : 0;
    auto tables_len = [](size_t n) { return n + 1 + 2 * ((n * BLOCKS_PER_ATB + BLOCKS_PER_FTB - 1) / BLOCKS_PER_FTB); };
    while (atb > 0 && tables_len(atb) > total - atb * BLOCKS_PER_ATB * BYTES_PER_BLOCK) {
        --atb;
    }
    size_t bit_table_len = (atb * BLOCKS_PER_ATB + BLOCKS_PER_FTB - 1) / BLOCKS_PER_FTB;
    a->next = nullptr;
    a->gc_alloc_table_start = tables;
    a->gc_alloc_table_byte_len = atb;
    a->gc_finaliser_table_start = tables + atb + 1;
    a->gc_collect_table_start = a->gc_finaliser_table_start + bit_table_len;
    a->gc_pool_end = end;
    a->gc_pool_start = end - atb * BLOCKS_PER_ATB * BYTES_PER_BLOCK;
    a->gc_last_free_atb_index = 0;
    a->gc_last_used_block = 0;
    std::memset(a->gc_run_hint, 0, sizeof a->gc_run_hint);
    if (atb > 0) {
        std::memset(tables, 0, atb + 1 + 2 * bit_table_len);
    }
    blocks_poison(a, 0, area_blocks(a));
}

size_t compute_heap_size(size_t total_blocks) {
    size_t b = (total_blocks + 3) & ~(size_t)3;
    size_t bit_table_len = (b + 7) / 8;
    // The extra block pays for the up to 15 bytes that gc_setup_area loses when it rounds the end
    // down. For 5 blocks, b becomes 8 and the size is the record plus 2 + 1 + 2 table bytes, 16
    // spare bytes and 128 pool bytes, rounded up to a multiple of 16.
    size_t size = sizeof(om_state_mem_area_t) + b / 4 + 1 + 2 * bit_table_len + BYTES_PER_BLOCK + b * BYTES_PER_BLOCK;
    return (size + BYTES_PER_BLOCK - 1) & ~(size_t)(BYTES_PER_BLOCK - 1);
}

void gc_init(void *start, void *end) {
    om_state_mem_t &mem = om_state_ctx.mem;
    gc_setup_area(&mem.area, static_cast<uint8_t *>(start), static_cast<uint8_t *>(end));
    gc_free_epoch += 1;
    gc_cursor.area = nullptr;
    mem.gc_last_free_area = &mem.area;
    mem.gc_auto_collect_enabled = 1;
    mem.gc_stack_overflow = 0;
    OM_STATE_THREAD(gc_lock_depth) = 0;
    // Tracked allocations live in the heap: a list left from the previous
    // heap would point into memory that is no longer this heap's.
    OM_STATE_VM(m_tracked_head) = nullptr;
}

void gc_add(void *start, void *end) {
    om_state_mem_area_t *a = static_cast<om_state_mem_area_t *>(start);
    gc_setup_area(a, static_cast<uint8_t *>(start) + sizeof(om_state_mem_area_t), static_cast<uint8_t *>(end));
    om_state_mem_area_t *last = &OM_STATE_MEM(area);
    while (last->next != nullptr) {
        last = last->next;
    }
    // Appending at the tail keeps the search hints valid: gc_last_free_area stays where it is, and
    // a search that starts there still reaches the new area through next.
    last->next = a;
}

void gc_deinit(void) {
    // A second call ends here, because the first one zeroes the record that gc_alloc_possible
    // looks at.
    if (!gc_alloc_possible()) {
        return;
    }
    // Must come before the record is cleared, since finalisers and the sweep need the tables. With
    // nothing marked, every added area ends up empty and goes back through port_free.
    gc_sweep_all();
    // The memory goes back to its owner readable.
    blocks_unpoison(&OM_STATE_MEM(area), 0, area_blocks(&OM_STATE_MEM(area)));
    std::memset(&OM_STATE_MEM(area), 0, sizeof(om_state_mem_area_t));
    // A null hint area is what gc_alloc takes as the sign that no heap exists.
    OM_STATE_MEM(gc_last_free_area) = nullptr;
}

bool gc_alloc_possible(void) {
    return OM_STATE_MEM(area).gc_alloc_table_start != nullptr;
}

bool gc_ptr_on_heap(void *ptr) {
    return area_of(ptr) != nullptr;
}

// ---- Locking -------------------------------------------------------------------

void gc_lock(void) {
    // Steps of 2 leave bit 0 to the collector, so explicit locks can nest and can be held across a
    // collection.
    OM_STATE_THREAD(gc_lock_depth) += 2;
}
void gc_unlock(void) {
    // Stops an unbalanced unlock from wrapping the counter or disturbing the collector's bit.
    GC_CHECK(OM_STATE_THREAD(gc_lock_depth) >= 2);
    OM_STATE_THREAD(gc_lock_depth) -= 2;
}
bool gc_is_locked(void) {
    return OM_STATE_THREAD(gc_lock_depth) != 0;
}

// ---- Test switches -------------------------------------------------------------

static bool gc_stress_on;
static size_t gc_fault_countdown;   // allocations until the fault; 0 = off
static bool gc_fault_persistent;
static bool gc_fault_has_fired;

void gc_stress_set(bool on) {
    gc_stress_on = on;
}

void gc_fault_set(size_t nth, bool persistent) {
    gc_fault_countdown = nth;
    gc_fault_persistent = persistent;
    gc_fault_has_fired = false;
}

bool gc_fault_fired(void) {
    return gc_fault_has_fired;
}

// Counts one allocation attempt; true when it must fail.
static bool gc_fault_now(void) {
    if (gc_fault_countdown == 0) {
        return false;
    }
    // With nth = 3 the first two attempts take the count to 2 and then 1, and the third fails. A
    // persistent fault leaves the count at 1, so every later attempt fails too.
    if (gc_fault_countdown > 1) {
        --gc_fault_countdown;
        return false;
    }
    gc_fault_has_fired = true;
    if (!gc_fault_persistent) {
        gc_fault_countdown = 0;
    }
    return true;
}

// ---- Allocation ------------------------------------------------------------------

// The free blocks among the 16 of ATB word wi (blocks 16 wi .. 16 wi + 15),
// one bit each, bit k for block 16 wi + k; blocks past the area's end are
// not free. A partial last word reads into the gap byte and the bit tables
// that follow the ATB, and masks them off.
static inline uint32_t atb_free16(const om_state_mem_area_t *a, size_t wi, size_t blocks) {
    size_t first = wi * 16;
    if (first >= blocks) {
        return 0;
    }
    uint32_t w;
    std::memcpy(&w, a->gc_alloc_table_start + first / BLOCKS_PER_ATB, sizeof w);
    // Bit 2k is set where block k is free; then the even bits are gathered.
    uint32_t x = ~(w | (w >> 1)) & 0x55555555u;
    x = (x | (x >> 1)) & 0x33333333u;
    x = (x | (x >> 2)) & 0x0f0f0f0fu;
    x = (x | (x >> 4)) & 0x00ff00ffu;
    x = (x | (x >> 8)) & 0x0000ffffu;
    if (blocks - first < 16) {
        x &= (1u << (blocks - first)) - 1;
    }
    return x;
}

// Bit p of the result is set where bits p .. p + n - 1 of x all are (n >= 1).
static inline uint32_t runs_of(uint32_t x, size_t n) {
    size_t k = 1;
    while (k < n) {
        size_t step = k < n - k ? k : n - k;
        x &= x >> step;
        k += step;
    }
    return x;
}

// The 16 blocks of ATB word wi of a as a mask with bit 2k set where block k
// is not free; blocks below `from` and beyond the area count as not free.
static inline uint32_t atb_busy_word(const om_state_mem_area_t *a, size_t wi, size_t from, size_t blocks) {
    size_t first = wi * 16;
    uint32_t busy;
    if (first + 16 <= blocks) {
        uint32_t w;
        std::memcpy(&w, a->gc_alloc_table_start + wi * 4, sizeof w);
        busy = (w | (w >> 1)) & 0x55555555u;
    } else {
        busy = 0x55555555u;
        for (size_t b = first; b < blocks; ++b) {
            if (atb_get(a, b) == AT_FREE) {
                busy &= ~(1u << (2 * (b - first)));
            }
        }
    }
    if (from > first) {
        size_t below = from - first;   // 1..15
        busy |= 0x55555555u & ((1u << (2 * below)) - 1);
    }
    return busy;
}

// gc_find_run for 16 blocks or more, which no run inside one ATB word can
// hold: runs are followed word by word through their free ends. Returns the
// end block or SIZE_MAX and sets *first_run to the start of the first run
// of level_len or more free blocks seen (SIZE_MAX if none).
static size_t gc_find_long_run(const om_state_mem_area_t *a, size_t from, size_t n_blocks, size_t level_len,
                               size_t *first_run) {
    size_t blocks = area_blocks(a);
    size_t run = 0, run_start = from;
    *first_run = SIZE_MAX;
    for (size_t wi = from / 16; wi * 16 < blocks; ++wi) {
        uint32_t busy = atb_busy_word(a, wi, from, blocks);
        if (busy == 0) {
            if (run == 0) {
                run_start = wi * 16;
            }
            run += 16;
            if (run >= n_blocks) {
                break;
            }
            continue;
        }
        size_t low_free = (size_t)__builtin_ctz(busy) / 2;
        if (run == 0) {
            run_start = wi * 16;
        }
        run += low_free;
        if (run >= n_blocks) {
            break;
        }
        if (run >= level_len && *first_run == SIZE_MAX) {
            *first_run = run_start;
        }
        size_t top_busy = (size_t)(31 - __builtin_clz(busy)) / 2;
        run = 15 - top_busy;
        run_start = wi * 16 + top_busy + 1;
    }
    if (run >= level_len && *first_run == SIZE_MAX) {
        *first_run = run_start;
    }
    return run >= n_blocks ? run_start + n_blocks - 1 : SIZE_MAX;
}

// The end block of the first run of n_blocks free blocks from the area's
// search hints, or SIZE_MAX. Requests of up to 16 blocks look at the table
// 16 blocks (one 32-bit word) at a time, with the next word for runs that
// cross into it; longer ones follow runs through the free ends of whole
// words (gc_find_long_run).
static size_t gc_find_run(om_state_mem_area_t *a, size_t n_blocks) {
    size_t blocks = area_blocks(a);
    size_t block = a->gc_last_free_atb_index * BLOCKS_PER_ATB;
    // The run hint of the largest of 2, 4, 8, 16 that is not above n_blocks.
    unsigned level = n_blocks >= 16 ? 3 : n_blocks >= 8 ? 2 : n_blocks >= 4 ? 1 : 0;
    size_t level_len = (size_t)2 << level;
    if (n_blocks > 1 && a->gc_run_hint[level] > block) {
        block = a->gc_run_hint[level];
    }
    if (n_blocks > 16) {
        size_t first_run = SIZE_MAX;
        size_t end = block < blocks ? gc_find_long_run(a, block, n_blocks, level_len, &first_run) : SIZE_MAX;
        if (block >= blocks) {
            first_run = SIZE_MAX;
        }
        size_t &hint = a->gc_run_hint[level];
        if (first_run == SIZE_MAX) {
            hint = blocks;
        } else if (end != SIZE_MAX && first_run == end - n_blocks + 1) {
            hint = end + 1;
        } else {
            hint = first_run;
        }
        return end;
    }
    size_t first_run = SIZE_MAX;   // start of the first run of level_len or more free blocks
    size_t end = SIZE_MAX;
    if (n_blocks == 1) {
        for (size_t wi = block / 16; wi * 16 < blocks; ++wi) {
            uint32_t f = atb_free16(a, wi, blocks);
            if (wi == block / 16) {
                f &= 0xffffu << (block % 16);
            }
            if (f != 0) {
                end = wi * 16 + (size_t)__builtin_ctz(f);
                return end;
            }
        }
        a->gc_last_free_atb_index = a->gc_alloc_table_byte_len;
        return end;
    }
    if (n_blocks <= 16) {
        size_t wi = block / 16;
        // Runs are counted from the search start, as if the blocks before it
        // were in use.
        uint32_t lo = atb_free16(a, wi, blocks) & (0xffffu << (block % 16));
        for (; wi * 16 < blocks; ++wi) {
            uint32_t hi = atb_free16(a, wi + 1, blocks);
            uint32_t x = lo | (hi << 16);
            if (x != 0) {
                if (first_run == SIZE_MAX) {
                    uint32_t r = runs_of(x, level_len) & 0xffffu;
                    if (r != 0) {
                        first_run = wi * 16 + (size_t)__builtin_ctz(r);
                    }
                }
                if (first_run != SIZE_MAX) {
                    uint32_t r = runs_of(x, n_blocks) & 0xffffu;
                    if (r != 0) {
                        end = wi * 16 + (size_t)__builtin_ctz(r) + n_blocks - 1;
                        break;
                    }
                }
            }
            lo = hi;
        }
    }
    // Every run of the level before first_run was passed; when that run is
    // the one found, it is used up from its start.
    size_t &hint = a->gc_run_hint[level];
    if (first_run == SIZE_MAX) {
        hint = blocks;
    } else if (end != SIZE_MAX && first_run == end - n_blocks + 1) {
        hint = end + 1;
    } else {
        hint = first_run;
    }
    return end;
}


// The end of the run of free blocks of a that starts at from (from itself
// when that block is not free), looking at no more than cap blocks.
static size_t gc_free_run_end(const om_state_mem_area_t *a, size_t from, size_t cap) {
    size_t blocks = area_blocks(a);
    size_t limit = blocks - from < cap ? blocks : from + cap;
    size_t b = from;
    while (b < limit) {
        unsigned shift = (unsigned)(b % 16);
        uint32_t f = atb_free16(a, b / 16, blocks) >> shift;
        unsigned ones = (unsigned)__builtin_ctz(~f);
        b += ones;
        if (ones < 16 - shift) {
            break;
        }
    }
    return b < limit ? b : limit;
}

// Blocks [start, end] of a have just been taken: the cursor's run loses them.
static inline void gc_cursor_taken(const om_state_mem_area_t *a, size_t start, size_t end) {
    if (a != gc_cursor.area || end < gc_cursor.block || start >= gc_cursor.end) {
        return;
    }
    if (start <= gc_cursor.block) {
        gc_cursor.block = end + 1;
        if (gc_cursor.end < gc_cursor.block) {
            gc_cursor.end = gc_cursor.block;
        }
    } else {
        gc_cursor.end = start;
    }
}

static void gc_claim(om_state_mem_area_t *a, size_t start, size_t end, unsigned int alloc_flags) {
    gc_cursor_taken(a, start, end);
    if (start == end) {
        OM_STATE_MEM(gc_last_free_area) = a;
        a->gc_last_free_atb_index = (end + 1) / BLOCKS_PER_ATB;
    }
    if (a->gc_last_used_block < end) {
        a->gc_last_used_block = end;
    }
    size_t n = end - start + 1;
    atb_set(a, start, AT_HEAD);
    if (n <= 8) {
        for (size_t b = start + 1; b <= end; ++b) {
            atb_set(a, b, AT_TAIL);
        }
    } else {
        atb_fill(a, start + 1, end + 1, AT_TAIL);
    }
    uint8_t *p = block_ptr(a, start);
    blocks_unpoison(a, start, n);
    // Sizes known at compile time for the common small requests, so that
    // they are plain stores rather than a call or a string instruction.
    switch (n) {
        case 1:
            std::memset(p, 0, 1 * BYTES_PER_BLOCK);
            break;
        case 2:
            std::memset(p, 0, 2 * BYTES_PER_BLOCK);
            break;
        case 3:
            std::memset(p, 0, 3 * BYTES_PER_BLOCK);
            break;
        case 4:
            std::memset(p, 0, 4 * BYTES_PER_BLOCK);
            break;
        default:
            std::memset(p, 0, n * BYTES_PER_BLOCK);
            break;
    }
    if (alloc_flags & GC_ALLOC_FLAG_HAS_FINALISER) {
        // The finaliser pass skips blocks whose type word is still 0.
        *reinterpret_cast<void **>(p) = nullptr;
        bit_set(a->gc_finaliser_table_start, start, true);
    }
    bit_set(a->gc_collect_table_start, start, !(alloc_flags & GC_ALLOC_FLAG_DO_NOT_SCAN));
}

// Pool bytes of all areas.
static size_t gc_pool_bytes(void) {
    size_t bytes = 0;
    for (const om_state_mem_area_t *a = &OM_STATE_MEM(area); a != nullptr; a = a->next) {
        bytes += (size_t)(a->gc_pool_end - a->gc_pool_start);
    }
    return bytes;
}

// Port-heap memory a new area leaves to others (the flash cache, workflow
// buffers) when it takes what it can.
#define GC_PORT_HEAP_RESERVE (8 * 1024)

// Takes a new area from the port heap: at least enough for the request and
// about the size of the heap so far, and when the port heap has more, all
// of it but a reserve.
static bool gc_try_add_area(size_t n_blocks) {
    size_t needed = compute_heap_size(n_blocks);
    size_t avail = gc_get_max_new_split();
    if (avail < needed) {
        return false;
    }
    size_t total_blocks = 0;
    for (om_state_mem_area_t *a = &OM_STATE_MEM(area); a != nullptr; a = a->next) {
        total_blocks += area_blocks(a);
    }
    size_t size = compute_heap_size(total_blocks);
    size = size > needed ? size : needed;
    // Areas that merely double leave the port heap in pieces once the
    // smaller ones are handed back (each hole is smaller than the area that
    // outgrew it), and a large block then fits nowhere although most of the
    // memory is free. So a growing heap takes all the port heap can give
    // but a reserve for what the supervisor allocates there during a run:
    // large blocks then have room in one area, and can grow in place.
    if (avail > size + GC_PORT_HEAP_RESERVE) {
        size = avail - GC_PORT_HEAP_RESERVE;
    }
    size = size < avail ? size : avail;
    uint8_t *mem = static_cast<uint8_t *>(port_malloc(size, false));
    if (mem == nullptr) {
        return false;
    }
    gc_add(mem, mem + size);
    return true;
}

void *gc_alloc(size_t n_bytes, unsigned int alloc_flags) {
    size_t n_blocks = n_bytes / BYTES_PER_BLOCK + (n_bytes % BYTES_PER_BLOCK != 0);
    if (n_blocks == 0 || OM_STATE_THREAD(gc_lock_depth) != 0) {
        return nullptr;
    }
    if (OM_STATE_MEM(gc_last_free_area) == nullptr) {
        om_hook_gc_alloc_outside_vm();
    }
    if (gc_fault_now()) {
        return nullptr;
    }
    bool collected = !OM_STATE_MEM(gc_auto_collect_enabled);
    bool added = false;
    if constexpr (OMBREL_GC_STRESS) {
        if (gc_stress_on && !collected) {
            gc_collect();
        }
    }
    if (gc_cursor.area == OM_STATE_MEM(gc_last_free_area) && gc_cursor.end - gc_cursor.block >= n_blocks) {
        om_state_mem_area_t *a = gc_cursor.area;
        size_t start = gc_cursor.block;
        if (n_blocks == 1) {
            gc_claim(a, start, start, alloc_flags);
            return block_ptr(a, start);
        }
        unsigned level = n_blocks >= 16 ? 3 : n_blocks >= 8 ? 2 : n_blocks >= 4 ? 1 : 0;
        if (n_blocks <= 16 && a->gc_run_hint[level] <= start) {
            // The search would start before the cursor, find its run first
            // and use it up from its start.
            size_t end = start + n_blocks - 1;
            a->gc_run_hint[level] = end + 1;
            gc_claim(a, start, end, alloc_flags);
            return block_ptr(a, start);
        }
    }
    for (;;) {
        for (om_state_mem_area_t *a = OM_STATE_MEM(gc_last_free_area); a != nullptr; a = a->next) {
            size_t end = gc_find_run(a, n_blocks);
            if (end != SIZE_MAX) {
                size_t start = end - n_blocks + 1;
                gc_claim(a, start, end, alloc_flags);
                if (n_blocks == 1) {
                    gc_cursor.area = a;
                    gc_cursor.block = end + 1;
                    gc_cursor.end = gc_free_run_end(a, end + 1, 32);
                }
                return block_ptr(a, start);
            }
        }
        if (!collected) {
            // Too small a heap for any collection to be worth its roots:
            // it grows first, and collects when it cannot.
            if (!added && gc_pool_bytes() < OMBREL_GC_COLLECT_MIN_HEAP_BYTES && gc_try_add_area(n_blocks)) {
                added = true;
                continue;
            }
            gc_collect();
            collected = true;
            continue;
        }
        if (added || !gc_try_add_area(n_blocks)) {
            return nullptr;
        }
        added = true;
    }
}

// Hint updates shared by free and shrink: blocks [block, block + n) of area
// a are free now. A run hint comes back only to a run that has become long
// enough for its level: after a collection a large heap has many short
// holes, and a hint pulled back to every freed pair walked them all again
// (and then every later area) on each request for two blocks.
static void gc_note_freed(om_state_mem_area_t *a, size_t block, size_t n) {
    gc_free_epoch += 1;
    if (a == gc_cursor.area && block < gc_cursor.block) {
        if (block + n == gc_cursor.block) {
            // No block from the lowered search hint up to these is free.
            gc_cursor.block = block;
        } else {
            gc_cursor.area = nullptr;
        }
    }
    if (a != OM_STATE_MEM(gc_last_free_area)) {
        OM_STATE_MEM(gc_last_free_area) = &OM_STATE_MEM(area);
    }
    if (block / BLOCKS_PER_ATB < a->gc_last_free_atb_index) {
        a->gc_last_free_atb_index = block / BLOCKS_PER_ATB;
    }
    // The free run the blocks are now part of, as far as the longest level
    // (16 blocks) can tell: it starts at start and is run blocks long.
    const size_t longest = (size_t)2 << 3;
    size_t start = block;
    while (start > 0 && block - start < longest && atb_get(a, start - 1) == AT_FREE) {
        --start;
    }
    size_t run = block + n - start;
    size_t blocks = area_blocks(a);
    while (run < longest && start + run < blocks && atb_get(a, start + run) == AT_FREE) {
        ++run;
    }
    for (unsigned level = 0; level < 4; ++level) {
        if (run >= ((size_t)2 << level) && start < a->gc_run_hint[level]) {
            a->gc_run_hint[level] = start;
        }
    }
}

void gc_free(void *ptr) {
    if (ptr == nullptr || OM_STATE_THREAD(gc_lock_depth) >= 2) {
        return;
    }
    om_state_mem_area_t *a = area_of(ptr);
    GC_CHECK(a != nullptr && ((uintptr_t)ptr & (BYTES_PER_BLOCK - 1)) == 0);
    size_t block = block_of(a, ptr);
    unsigned kind = atb_get(a, block);
    GC_CHECK(kind == AT_HEAD || (kind == AT_MARK && (OM_STATE_THREAD(gc_lock_depth) & 1)));
    bit_set(a->gc_finaliser_table_start, block, false);
    size_t n = alloc_blocks(a, block);
    atb_fill(a, block, block + n, AT_FREE);
    gc_note_freed(a, block, n);
    blocks_poison(a, block, n);
}

// Accepts any address and answers 0 where gc_free would abort. The result is whole blocks, so an
// allocation made for 20 bytes reports 32.
size_t gc_nbytes(const void *ptr) {
    om_state_mem_area_t *a = area_of(ptr);
    if (a == nullptr || ((uintptr_t)ptr & (BYTES_PER_BLOCK - 1)) != 0) {
        return 0;
    }
    size_t block = block_of(a, ptr);
    unsigned kind = atb_get(a, block);
    if (kind != AT_HEAD && kind != AT_MARK) {
        return 0;
    }
    return alloc_blocks(a, block) * BYTES_PER_BLOCK;
}

void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move) {
    if (ptr == nullptr) {
        return gc_alloc(n_bytes, 0);
    }
    if (n_bytes == 0) {
        gc_free(ptr);
        return nullptr;
    }
    if (OM_STATE_THREAD(gc_lock_depth) != 0) {
        return nullptr;
    }
    om_state_mem_area_t *a = area_of(ptr);
    GC_CHECK(a != nullptr && ((uintptr_t)ptr & (BYTES_PER_BLOCK - 1)) == 0);
    size_t block = block_of(a, ptr);
    GC_CHECK(atb_get(a, block) == AT_HEAD);

    size_t new_blocks = n_bytes / BYTES_PER_BLOCK + (n_bytes % BYTES_PER_BLOCK != 0);
    size_t n_blocks = alloc_blocks(a, block);
    size_t n_free = 0;
    for (size_t b = block + n_blocks; b < area_blocks(a) && n_blocks + n_free < new_blocks; ++b) {
        if (atb_get(a, b) != AT_FREE) {
            break;
        }
        ++n_free;
    }
    if (new_blocks == n_blocks) {
        return ptr;
    }
    if (new_blocks < n_blocks) {
        for (size_t b = block + new_blocks; b < block + n_blocks; ++b) {
            atb_set(a, b, AT_FREE);
        }
        blocks_poison(a, block + new_blocks, n_blocks - new_blocks);
        gc_note_freed(a, block + new_blocks, n_blocks - new_blocks);
        return ptr;
    }
    if (n_blocks + n_free >= new_blocks && !gc_fault_now()) {
        for (size_t b = block + n_blocks; b < block + new_blocks; ++b) {
            atb_set(a, b, AT_TAIL);
        }
        gc_cursor_taken(a, block + n_blocks, block + new_blocks - 1);
        if (a->gc_last_used_block < block + new_blocks - 1) {
            a->gc_last_used_block = block + new_blocks - 1;
        }
        blocks_unpoison(a, block + n_blocks, new_blocks - n_blocks);
        std::memset(block_ptr(a, block + n_blocks), 0, (new_blocks - n_blocks) * BYTES_PER_BLOCK);
        return ptr;
    }
    if (!allow_move) {
        return nullptr;
    }
    unsigned int flags = (bit_get(a->gc_finaliser_table_start, block) ? GC_ALLOC_FLAG_HAS_FINALISER : 0) |
                         (bit_get(a->gc_collect_table_start, block) ? 0 : GC_ALLOC_FLAG_DO_NOT_SCAN);
    void *moved = gc_alloc(n_bytes, flags);
    if (moved == nullptr) {
        return nullptr;
    }
    std::memcpy(moved, ptr, n_blocks * BYTES_PER_BLOCK);
    gc_free(ptr);
    return moved;
}

// ---- Marking ---------------------------------------------------------------------

// Marks the allocation p points at (when it is a HEAD) and returns its area,
// else null.
static inline __attribute__((always_inline)) om_state_mem_area_t *gc_mark_word(void *p, size_t *block_out) {
    if (((uintptr_t)p & (BYTES_PER_BLOCK - 1)) != 0) {
        return nullptr;
    }
    om_state_mem_area_t *a = area_of(p);
    if (a == nullptr) {
        return nullptr;
    }
    size_t block = block_of(a, p);
    if (atb_get(a, block) != AT_HEAD) {
        return nullptr;
    }
    atb_set(a, block, AT_MARK);
    *block_out = block;
    return a;
}

// Scans the marked allocation at block and, through the mark stack, all it
// reaches. Children found while the stack is full stay MARK unscanned and set
// gc_stack_overflow, so gc_collect_end rescans.
static void gc_mark_subtree(om_state_mem_area_t *a, size_t block) {
    om_state_mem_t &mem = om_state_ctx.mem;
    // The stack is empty on entry and on return, so the shared arrays hold nothing between calls.
    // An explicit stack replaces recursion, which keeps C stack use fixed however deep the object
    // graph is.
    size_t sp = 0;
    for (;;) {
        size_t n = alloc_blocks(a, block);
        GC_CHECK(block + n <= area_blocks(a));
        // An allocation made with GC_ALLOC_FLAG_DO_NOT_SCAN stays marked, but its contents are not
        // read for pointers.
        if (bit_get(a->gc_collect_table_start, block)) {
            void **words = reinterpret_cast<void **>(block_ptr(a, block));
            for (size_t i = 0; i < n * WORDS_PER_BLOCK; ++i) {
                size_t child;
                om_state_mem_area_t *ca = gc_mark_word(words[i], &child);
                if (ca == nullptr) {
                    continue;
                }
                // Children are marked before they are pushed, so no allocation can be on the stack
                // twice.
                if (sp < OMBREL_GC_STACK_ENTRIES) {
                    mem.gc_block_stack[sp] = child;
                    mem.gc_area_stack[sp] = ca;
                    ++sp;
                } else {
                    mem.gc_stack_overflow = 1;
                }
            }
        }
        if (sp == 0) {
            return;
        }
        --sp;
        a = mem.gc_area_stack[sp];
        block = mem.gc_block_stack[sp];
    }
}

void gc_collect_ptr(void *ptr) {
    size_t block;
    om_state_mem_area_t *a = gc_mark_word(ptr, &block);
    if (a != nullptr) {
        gc_mark_subtree(a, block);
    }
}

void gc_collect_root(void **ptrs, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        gc_collect_ptr(ptrs[i]);
    }
}

void gc_collect_start(void) {
    // Collections do not nest, while explicit locks (multiples of 2) are allowed here.
    GC_CHECK((OM_STATE_THREAD(gc_lock_depth) & 1) == 0);
    // From here to the end of gc_collect_end, gc_alloc returns null, so no new HEAD can appear
    // that marking has missed.
    OM_STATE_THREAD(gc_lock_depth) |= 1;
    OM_STATE_MEM(gc_stack_overflow) = 0;
    gc_collect_root(OM_STATE_ROOT_START, OM_STATE_ROOT_WORDS);
    uint8_t *py_start = OM_STATE_THREAD(pystack_start);
    if (py_start != nullptr) {
        // Only the part of the Python stack in use is scanned; words beyond pystack_cur could be
        // stale. The caller may add further roots before gc_collect_end.
        gc_collect_root(reinterpret_cast<void **>(py_start),
                        (size_t)(OM_STATE_THREAD(pystack_cur) - py_start) / sizeof(void *));
    }
}

// ---- Finalisers -------------------------------------------------------------------

// The native one-argument function type, defined with the function objects;
// its address reads as null while that layer is not linked.
OM_WEAK_TYPE_REF(gc_type_fun_builtin_1_ref_, om_type_fun_builtin_1);

// The __del__ entry of a native type's own locals table, or null.
static om_obj_t gc_find_native_del(const om_obj_type_t *type) {
    if (!OM_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        return OM_OBJ_NULL;
    }
    const om_obj_dict_t *locals = OM_OBJ_TYPE_GET_SLOT(type, locals_dict);
    om_obj_t key = om_obj_new_qstr(OM_QSTR___del__);
    // Walks every slot and compares key words directly, so the lookup needs no hashing and no
    // allocation, which would fail during a collection. Parent types are not searched.
    for (size_t i = 0; i < locals->map.alloc; ++i) {
        if (locals->map.table[i].key == key) {
            return locals->map.table[i].value;
        }
    }
    return OM_OBJ_NULL;
}

// An instance of a Python class: its __del__ (found through the class, as a
// method of the instance) runs with exceptions caught; one that escapes is
// printed, as an uncaught exception is, and goes no further.
static void gc_call_instance_finaliser(om_obj_t obj) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        om_obj_t dest[2];
        om_load_method_maybe(obj, OM_QSTR___del__, dest);
        if (dest[0] != OM_OBJ_NULL) {
            om_call_method_n_kw(0, 0, dest);
        }
        nlr_pop();
    } else {
        om_obj_print_exception(&om_plat_print, nlr.ret_val);
    }
}

void gc_call_finaliser(om_obj_t obj) {
    const om_obj_type_t *type = om_obj_to_ptr<om_obj_base_t>(obj)->type;
    if (om_obj_is_instance_type(type)) {
        gc_call_instance_finaliser(obj);
        return;
    }
    om_obj_t del = gc_find_native_del(type);
    if (!om_obj_is_obj(del)) {
        return;
    }
    const gc_native_finaliser_obj_t *fun = om_obj_to_ptr<const gc_native_finaliser_obj_t>(del);
    const om_obj_type_t *fun_type = &gc_type_fun_builtin_1_ref_;
    if (fun_type == nullptr || fun->base.type != fun_type) {
        return;
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        fun->fun(obj);
        nlr_pop();
    } else {
        // The exception is dropped here; the collection goes on. Printing it
        // belongs to the exception printer.
    }
}

// ---- Sweeping ---------------------------------------------------------------------

static void gc_run_finalisers(void) {
    for (om_state_mem_area_t *a = &OM_STATE_MEM(area); a != nullptr; a = a->next) {
        if (area_blocks(a) == 0) {
            continue;
        }
        for (size_t block = 0; block <= a->gc_last_used_block; ++block) {
            if (block % BLOCKS_PER_FTB == 0 && a->gc_finaliser_table_start[block / BLOCKS_PER_FTB] == 0) {
                block += BLOCKS_PER_FTB - 1;   // no finaliser among these eight
                continue;
            }
            if (!bit_get(a->gc_finaliser_table_start, block) || atb_get(a, block) != AT_HEAD) {
                continue;
            }
            void *p = block_ptr(a, block);
            if (*static_cast<void **>(p) != nullptr) {
                gc_call_finaliser(om_obj_from_ptr(p));
            }
            bit_set(a->gc_finaliser_table_start, block, false);
        }
    }
}

void gc_each_block(void (*fn)(void *block, void *ctx), void *ctx) {
    for (const om_state_mem_area_t *a = &OM_STATE_MEM(area); a != nullptr; a = a->next) {
        size_t blocks = area_blocks(a);
        for (size_t block = 0; block < blocks && block <= a->gc_last_used_block; ++block) {
            if (atb_get(a, block) == AT_HEAD) {
                fn(block_ptr(a, block), ctx);
            }
        }
    }
}

void gc_finalise_instances(void) {
    // Locked: a finaliser cannot allocate, so the tables stay as they are
    // while they are walked.
    gc_lock();
    for (om_state_mem_area_t *a = &OM_STATE_MEM(area); a != nullptr; a = a->next) {
        if (area_blocks(a) == 0) {
            continue;
        }
        for (size_t block = 0; block <= a->gc_last_used_block; ++block) {
            if (!bit_get(a->gc_finaliser_table_start, block) || atb_get(a, block) != AT_HEAD) {
                continue;
            }
            const om_obj_base_t *o = static_cast<const om_obj_base_t *>(static_cast<void *>(block_ptr(a, block)));
            if (o->type != nullptr && om_obj_is_instance_type(o->type)) {
                bit_set(a->gc_finaliser_table_start, block, false);
                gc_call_instance_finaliser(om_obj_from_ptr(o));
            }
        }
    }
    gc_unlock();
}

// The sweep of one ATB byte (four blocks), for each byte and whether the
// blocks before it belong to an allocation being freed: the new byte (HEADs
// and the TAILs of a freed allocation FREE, MARKs HEAD), and in `info` bit 0
// whether the last of the four is still being freed, bit 1 whether a MARK
// was met, bits 2-4 one more than the highest block still in use (0: none).
struct SweepStep {
    uint8_t byte;
    uint8_t info;
};
static constexpr auto kSweepSteps = [] {
    struct {
        SweepStep step[2][256];
    } t{};
    for (unsigned freeing_in = 0; freeing_in < 2; ++freeing_in) {
        for (unsigned b = 0; b < 256; ++b) {
            bool freeing = freeing_in != 0;
            bool marked = false;
            unsigned last = 0;
            unsigned out = 0;
            for (unsigned k = 0; k < 4; ++k) {
                unsigned kind = (b >> (2 * k)) & 3;
                unsigned now = kind;
                if (kind == AT_HEAD) {
                    freeing = true;
                    now = AT_FREE;
                } else if (kind == AT_TAIL) {
                    if (freeing) {
                        now = AT_FREE;
                    } else {
                        last = k + 1;
                    }
                } else if (kind == AT_MARK) {
                    freeing = false;
                    now = AT_HEAD;
                    last = k + 1;
                    marked = true;
                } else {
                    freeing = false;
                }
                out |= now << (2 * k);
            }
            t.step[freeing_in][b] = {(uint8_t)out, (uint8_t)((freeing ? 1 : 0) | (marked ? 2 : 0) | (last << 2))};
        }
    }
    return t;
}();

// Frees unmarked allocations of a, unmarks the rest; true when any block of
// a is still in use.
static bool gc_sweep_area(om_state_mem_area_t *a) {
    if (area_blocks(a) == 0) {
        return false;
    }
    bool in_use = false;
    size_t last_used = 0;
    // Four blocks at a time; the bytes past gc_last_used_block hold only
    // FREE blocks, which the sweep leaves as they are.
    uint8_t *atb = a->gc_alloc_table_start;
    size_t n_bytes = a->gc_last_used_block / BLOCKS_PER_ATB + 1;
    unsigned freeing = 0;
    for (size_t i = 0; i < n_bytes; ++i) {
        uint8_t b = atb[i];
        if (b == 0) {
            freeing = 0;
            continue;
        }
        SweepStep st = kSweepSteps.step[freeing][b];
        atb[i] = st.byte;
        freeing = st.info & 1;
        in_use = in_use || (st.info & 2) != 0;
        if (st.info >> 2) {
            last_used = i * BLOCKS_PER_ATB + (st.info >> 2) - 1;
        }
#ifdef GC_POISON_FREE_BLOCKS
        for (unsigned k = 0; k < BLOCKS_PER_ATB; ++k) {
            if (((b >> (2 * k)) & 3) != AT_FREE && ((st.byte >> (2 * k)) & 3) == AT_FREE) {
                blocks_poison(a, i * BLOCKS_PER_ATB + k, 1);
            }
        }
#endif
    }
    a->gc_last_used_block = last_used;
    return in_use;
}

void gc_collect_end(void) {
    om_state_mem_t &mem = om_state_ctx.mem;
    while (mem.gc_stack_overflow) {
        mem.gc_stack_overflow = 0;
        for (om_state_mem_area_t *a = &mem.area; a != nullptr; a = a->next) {
            for (size_t block = 0; block < area_blocks(a) && block <= a->gc_last_used_block; ++block) {
                if (atb_get(a, block) == AT_MARK) {
                    gc_mark_subtree(a, block);
                }
            }
        }
    }
    // Every finaliser runs before any block is freed, so a finaliser may still
    // read other unreachable objects.
    gc_run_finalisers();
    gc_sweep_area(&mem.area);
    om_state_mem_area_t *prev = &mem.area;
    for (om_state_mem_area_t *a = mem.area.next; a != nullptr;) {
        om_state_mem_area_t *next = a->next;
        if (gc_sweep_area(a)) {
            prev = a;
        } else {
            prev->next = next;
            blocks_unpoison(a, 0, area_blocks(a));
            port_free(a);
        }
        a = next;
    }
    mem.gc_last_free_area = &mem.area;
    for (om_state_mem_area_t *a = &mem.area; a != nullptr; a = a->next) {
        a->gc_last_free_atb_index = 0;
        std::memset(a->gc_run_hint, 0, sizeof a->gc_run_hint);
    }
    gc_free_epoch += 1;
    gc_cursor.area = nullptr;
    OM_STATE_THREAD(gc_lock_depth) &= (uint16_t)~1u;
}

void gc_sweep_all(void) {
    GC_CHECK((OM_STATE_THREAD(gc_lock_depth) & 1) == 0);
    // Takes the collector's lock as gc_collect_start does, but marks nothing, so gc_collect_end
    // sees every allocation as unreachable.
    OM_STATE_THREAD(gc_lock_depth) |= 1;
    OM_STATE_MEM(gc_stack_overflow) = 0;
    gc_collect_end();
}

// ---- Statistics and checking ---------------------------------------------------------

void gc_info(gc_info_t *info) {
    std::memset(info, 0, sizeof(*info));
    for (const om_state_mem_area_t *a = &OM_STATE_MEM(area); a != nullptr; a = a->next) {
        size_t blocks = area_blocks(a);
        info->total += (size_t)(a->gc_pool_end - a->gc_pool_start);
        size_t run = 0;   // free blocks in a row
        size_t len = 0;   // blocks of the allocation being walked
        // Runs one step past the last block with a made-up FREE state, so an allocation that
        // reaches the end of the pool is counted too.
        for (size_t block = 0; block <= blocks; ++block) {
            unsigned kind = block < blocks ? atb_get(a, block) : AT_FREE;
            // Anything but a TAIL closes the allocation before it. HEAD TAIL HEAD FREE gives one
            // of two blocks and one of one block.
            if (kind != AT_TAIL && len != 0) {
                info->num_1block += len == 1;
                info->num_2block += len == 2;
                info->max_block = len > info->max_block ? len : info->max_block;
                len = 0;
            }
            if (block == blocks) {
                break;
            }
            if (kind == AT_FREE) {
                ++info->free;
                ++run;
                info->max_free = run > info->max_free ? run : info->max_free;
                continue;
            }
            run = 0;
            ++info->used;
            ++len;
        }
    }
    // Both were counted in blocks up to here. The max_ run lengths stay in blocks, while total is
    // already in bytes.
    info->used *= BYTES_PER_BLOCK;
    info->free *= BYTES_PER_BLOCK;
    info->max_new_split = gc_get_max_new_split();
}

static const char *gc_verify_area(const om_state_mem_area_t *a, bool before_hint_area) {
    size_t blocks = area_blocks(a);
    if (blocks == 0) {
        return nullptr;   // too small for any block; no tables written
    }
    if (a->gc_alloc_table_start[a->gc_alloc_table_byte_len] != 0) {
        return "gap byte is not zero";
    }
    if (a->gc_collect_table_start + (blocks + 7) / 8 > a->gc_pool_start) {
        return "tables overlap the pool";
    }
    bool in_alloc = false;
    for (size_t block = 0; block < blocks; ++block) {
        unsigned kind = atb_get(a, block);
        if (kind == AT_MARK) {
            return "MARK block outside a collection";
        }
        if (kind == AT_TAIL && !in_alloc) {
            return "TAIL block without a HEAD";
        }
        in_alloc = kind != AT_FREE;
        if (kind != AT_HEAD && bit_get(a->gc_finaliser_table_start, block)) {
            return "finaliser bit on a block that is not a HEAD";
        }
        if (kind != AT_FREE && block > a->gc_last_used_block) {
            return "block in use above gc_last_used_block";
        }
        if (kind == AT_FREE && (before_hint_area || block < a->gc_last_free_atb_index * BLOCKS_PER_ATB)) {
            return "free block skipped by the search hints";
        }
        if (kind == AT_FREE && (block == 0 || atb_get(a, block - 1) != AT_FREE)) {
            // A run of free blocks starts here: no run hint may lie past it
            // for a level the run reaches.
            size_t run = 0;
            while (block + run < blocks && atb_get(a, block + run) == AT_FREE) {
                ++run;
            }
            for (unsigned level = 0; level < 4; ++level) {
                if (run >= ((size_t)2 << level) && block < a->gc_run_hint[level]) {
                    return "free run skipped by a run hint";
                }
            }
        }
    }
    return nullptr;
}

const char *gc_verify(void) {
    if (!gc_alloc_possible()) {
        return nullptr;
    }
    if (OM_STATE_THREAD(gc_lock_depth) & 1) {
        return "collection still running";
    }
    // Areas are held to the stricter rule of having no free block until the walk reaches the hint
    // area, which is itself checked against its own hint only.
    bool before_hint_area = true;
    bool hint_area_found = false;
    for (const om_state_mem_area_t *a = &OM_STATE_MEM(area); a != nullptr; a = a->next) {
        if (a == OM_STATE_MEM(gc_last_free_area)) {
            before_hint_area = false;
            hint_area_found = true;
        }
        const char *err = gc_verify_area(a, before_hint_area);
        if (err != nullptr) {
            return err;
        }
    }
    // An area that was released while still named by the hint would show up here, as gc_alloc
    // starts its walk from that pointer.
    return hint_area_found ? nullptr : "gc_last_free_area is not in the chain";
}
