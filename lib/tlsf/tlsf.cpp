// Two-level segregated-fit allocator: size classes, free lists and the
// block chain. See tlsf.h for the contract.
//
// Block chain. A pool is a sequence of physically adjacent blocks ended by a
// zero-size used marker. Each block starts with a header of its usable size
// (the low bit marks it free) and a link to its physical predecessor; the
// payload follows the header, and a block's successor starts right after its
// payload. Free blocks keep their free-list links in the first payload words,
// so the minimum payload holds two pointers.
//
// Invariants between operations:
// - every free block is in exactly the list of its size class, and the
//   first- and second-level bitmap bits are set exactly for non-empty lists;
// - no two free blocks are physically adjacent (free merges at once);
// - block->prev_phys is the physical predecessor (null for a pool's first);
// - sizes and payload addresses are multiples of TLSF_ALIGN_SIZE.
#include "lib/tlsf/tlsf.h"

#include <cstring>

namespace {

constexpr unsigned ALIGN_LOG2 = 3;
static_assert((1u << ALIGN_LOG2) == TLSF_ALIGN_SIZE);

// Sizes below SMALL_BLOCK all share first-level index 0 and are split into
// second-level classes exactly one alignment unit wide.
constexpr unsigned FL_SHIFT = TLSF_SL_INDEX_COUNT_LOG2 + ALIGN_LOG2;
constexpr size_t SMALL_BLOCK = size_t(1) << FL_SHIFT;
// First-level indices must fit the 32-bit first-level bitmap; the largest
// block accepted is below 2^31 bytes.
constexpr unsigned FL_INDEX_COUNT_MAX = 31 - FL_SHIFT + 2;
static_assert(FL_INDEX_COUNT_MAX <= 32);
constexpr unsigned FLS_MAX = 30;

constexpr size_t FREE_BIT = 1;

struct block_t {
    size_t size;          // usable bytes | FREE_BIT
    block_t *prev_phys;   // physical predecessor, null for a pool's first block
    block_t *next_free;   // free-list links, only while the block is free
    block_t *prev_free;
};

constexpr size_t HEADER = offsetof(block_t, next_free);
static_assert(HEADER % TLSF_ALIGN_SIZE == 0, "payloads must stay aligned");
constexpr size_t MIN_BLOCK =
    (sizeof(block_t) - HEADER + TLSF_ALIGN_SIZE - 1) & ~(TLSF_ALIGN_SIZE - 1);

struct control_t {
    size_t max_block_size;
    uint32_t fl_count;
    uint32_t fl_bitmap;
    uint32_t sl_bitmap[FL_INDEX_COUNT_MAX];
    block_t *first_pool;
    block_t *heads[];     // fl_count rows of TLSF_SL_INDEX_COUNT list heads
};

// ---- Bits and sizes --------------------------------------------------------

// Index of the highest set bit (x != 0).
inline unsigned fls_size(size_t x) {
    return 63u - unsigned(__builtin_clzll((unsigned long long)x));
}
inline unsigned ffs32(uint32_t x) { return unsigned(__builtin_ctz(x)); }

inline size_t align_up(size_t x) { return (x + TLSF_ALIGN_SIZE - 1) & ~(TLSF_ALIGN_SIZE - 1); }
inline size_t align_down(size_t x) { return x & ~(TLSF_ALIGN_SIZE - 1); }

inline size_t size_of(const block_t *b) { return b->size & ~FREE_BIT; }
inline bool is_free(const block_t *b) { return (b->size & FREE_BIT) != 0; }
inline void set_size(block_t *b, size_t size, bool free) { b->size = size | (free ? FREE_BIT : 0); }
inline void *payload(const block_t *b) { return (char *)b + HEADER; }
inline block_t *from_payload(const void *p) { return (block_t *)((char *)p - HEADER); }
inline block_t *next_phys(const block_t *b) { return (block_t *)((char *)payload(b) + size_of(b)); }
inline control_t *control(tlsf_t t) { return (control_t *)t; }

// The class (fl, sl) whose range holds `size`.
void mapping_insert(size_t size, unsigned *fl, unsigned *sl) {
    if (size < SMALL_BLOCK) {
        *fl = 0;
        *sl = unsigned(size / (SMALL_BLOCK / TLSF_SL_INDEX_COUNT));
    } else {
        unsigned f = fls_size(size);
        *sl = unsigned(size >> (f - TLSF_SL_INDEX_COUNT_LOG2)) ^ TLSF_SL_INDEX_COUNT;
        *fl = f - (FL_SHIFT - 1);
    }
}

// The class to search for a request: the request rounded up to the next
// class boundary, so every block of that class or above fits it.
void mapping_search(size_t size, unsigned *fl, unsigned *sl) {
    if (size >= SMALL_BLOCK)
        size += (size_t(1) << (fls_size(size) - TLSF_SL_INDEX_COUNT_LOG2)) - 1;
    mapping_insert(size, fl, sl);
}

// The smallest size of class (fl, sl).
size_t class_lower_bound(unsigned fl, unsigned sl) {
    if (fl == 0)
        return size_t(sl) * (SMALL_BLOCK / TLSF_SL_INDEX_COUNT);
    unsigned f = fl + FL_SHIFT - 1;
    return (size_t(1) << f) + (size_t(sl) << (f - TLSF_SL_INDEX_COUNT_LOG2));
}

// A request as a block size: aligned, at least the minimum; 0 when it cannot
// be satisfied at all.
size_t adjust_request(const control_t *c, size_t bytes) {
    if (bytes > c->max_block_size)
        return 0;
    size_t adj = align_up(bytes < MIN_BLOCK ? MIN_BLOCK : bytes);
    return adj > c->max_block_size ? 0 : adj;
}

// ---- Free lists ------------------------------------------------------------

inline block_t *&list_head(control_t *c, unsigned fl, unsigned sl) {
    return c->heads[fl * TLSF_SL_INDEX_COUNT + sl];
}

void insert_free(control_t *c, block_t *b) {
    unsigned fl, sl;
    mapping_insert(size_of(b), &fl, &sl);
    block_t *&head = list_head(c, fl, sl);
    b->next_free = head;
    b->prev_free = nullptr;
    if (head)
        head->prev_free = b;
    head = b;
    c->fl_bitmap |= 1u << fl;
    c->sl_bitmap[fl] |= 1u << sl;
}

void remove_free(control_t *c, block_t *b) {
    unsigned fl, sl;
    mapping_insert(size_of(b), &fl, &sl);
    if (b->next_free)
        b->next_free->prev_free = b->prev_free;
    if (b->prev_free)
        b->prev_free->next_free = b->next_free;
    block_t *&head = list_head(c, fl, sl);
    if (head == b) {
        head = b->next_free;
        if (!head) {
            c->sl_bitmap[fl] &= ~(1u << sl);
            if (!c->sl_bitmap[fl])
                c->fl_bitmap &= ~(1u << fl);
        }
    }
}

// The first free block of class (fl, sl) or above, or null.
block_t *find_suitable(control_t *c, unsigned fl, unsigned sl) {
    if (fl >= c->fl_count)
        return nullptr;
    uint32_t sl_map = c->sl_bitmap[fl] & (~0u << sl);
    if (!sl_map) {
        uint32_t fl_map = fl + 1 < 32 ? c->fl_bitmap & (~0u << (fl + 1)) : 0;
        if (!fl_map)
            return nullptr;
        fl = ffs32(fl_map);
        sl_map = c->sl_bitmap[fl];
    }
    return list_head(c, fl, ffs32(sl_map));
}

// ---- Block chain -----------------------------------------------------------

// Merges b's free physical successor into b (b is not in a list).
void absorb_next(control_t *c, block_t *b) {
    block_t *next = next_phys(b);
    remove_free(c, next);
    set_size(b, size_of(b) + HEADER + size_of(next), is_free(b));
    next_phys(b)->prev_phys = b;
}

// Frees a block that is in no list: merges it with free neighbours and
// files the result.
void release(control_t *c, block_t *b) {
    set_size(b, size_of(b), true);
    block_t *prev = b->prev_phys;
    if (prev && is_free(prev)) {
        remove_free(c, prev);
        set_size(prev, size_of(prev) + HEADER + size_of(b), true);
        next_phys(prev)->prev_phys = prev;
        b = prev;
    }
    if (is_free(next_phys(b)))
        absorb_next(c, b);
    insert_free(c, b);
}

// Cuts a used block down to `size` bytes when the rest can form a block of
// its own, and frees that rest.
void trim_used(control_t *c, block_t *b, size_t size) {
    size_t have = size_of(b);
    if (have < size + HEADER + MIN_BLOCK)
        return;
    set_size(b, size, false);
    block_t *rest = next_phys(b);
    set_size(rest, have - size - HEADER, false);
    rest->prev_phys = b;
    next_phys(rest)->prev_phys = rest;
    release(c, rest);
}

}  // namespace

// ---- Instances and pools ---------------------------------------------------

size_t tlsf_size(size_t max_block_size) {
    unsigned fl_count = max_block_size < SMALL_BLOCK ? 1 : fls_size(max_block_size) - FL_SHIFT + 2;
    return align_up(sizeof(control_t) + size_t(fl_count) * TLSF_SL_INDEX_COUNT * sizeof(block_t *));
}

size_t tlsf_pool_overhead(void) { return 2 * HEADER; }
size_t tlsf_alloc_overhead(void) { return HEADER; }

tlsf_t tlsf_create(void *mem, size_t max_block_size) {
    if (!mem || ((uintptr_t)mem % TLSF_ALIGN_SIZE) != 0)
        return nullptr;
    if (max_block_size < SMALL_BLOCK || fls_size(max_block_size) > FLS_MAX)
        return nullptr;
    size_t bytes = tlsf_size(max_block_size);
    memset(mem, 0, bytes);
    control_t *c = (control_t *)mem;
    c->max_block_size = align_down(max_block_size);
    c->fl_count = fls_size(max_block_size) - FL_SHIFT + 2;
    return c;
}

tlsf_t tlsf_create_with_pool(void *mem, size_t bytes, size_t max_block_size) {
    size_t control_bytes = tlsf_size(max_block_size);
    if (bytes <= control_bytes)
        return nullptr;
    tlsf_t t = tlsf_create(mem, max_block_size);
    if (!t)
        return nullptr;
    tlsf_pool_t pool = tlsf_add_pool(t, (char *)mem + control_bytes, bytes - control_bytes);
    if (!pool)
        return nullptr;
    control(t)->first_pool = (block_t *)pool;
    return t;
}

tlsf_pool_t tlsf_get_pool(tlsf_t tlsf) { return control(tlsf)->first_pool; }

tlsf_pool_t tlsf_add_pool(tlsf_t tlsf, void *mem, size_t bytes) {
    control_t *c = control(tlsf);
    uintptr_t start = align_up((uintptr_t)mem);
    uintptr_t end = align_down((uintptr_t)mem + bytes);
    if (end < start || end - start < 2 * HEADER + MIN_BLOCK)
        return nullptr;
    size_t size = end - start - 2 * HEADER;
    if (size > c->max_block_size)
        return nullptr;
    block_t *first = (block_t *)start;
    set_size(first, size, true);
    first->prev_phys = nullptr;
    block_t *marker = next_phys(first);
    set_size(marker, 0, false);
    marker->prev_phys = first;
    insert_free(c, first);
    return first;
}

void tlsf_remove_pool(tlsf_t tlsf, tlsf_pool_t pool) {
    block_t *first = (block_t *)pool;
    if (is_free(first) && size_of(next_phys(first)) == 0)
        remove_free(control(tlsf), first);
}

// ---- Allocation ------------------------------------------------------------

void *tlsf_malloc(tlsf_t tlsf, size_t bytes) {
    control_t *c = control(tlsf);
    size_t size = adjust_request(c, bytes);
    if (!size)
        return nullptr;
    unsigned fl, sl;
    mapping_search(size, &fl, &sl);
    block_t *b = find_suitable(c, fl, sl);
    if (!b)
        return nullptr;
    remove_free(c, b);
    set_size(b, size_of(b), false);
    trim_used(c, b, size);
    return payload(b);
}

void tlsf_free(tlsf_t tlsf, void *ptr) {
    if (ptr)
        release(control(tlsf), from_payload(ptr));
}

void *tlsf_realloc(tlsf_t tlsf, void *ptr, size_t bytes) {
    control_t *c = control(tlsf);
    if (!ptr)
        return tlsf_malloc(tlsf, bytes);
    if (bytes == 0) {
        tlsf_free(tlsf, ptr);
        return nullptr;
    }
    size_t size = adjust_request(c, bytes);
    if (!size)
        return nullptr;
    block_t *b = from_payload(ptr);
    size_t have = size_of(b);
    if (size > have) {
        block_t *next = next_phys(b);
        if (!is_free(next) || have + HEADER + size_of(next) < size) {
            void *moved = tlsf_malloc(tlsf, bytes);
            if (!moved)
                return nullptr;
            memcpy(moved, ptr, have);   // have < bytes here
            tlsf_free(tlsf, ptr);
            return moved;
        }
        absorb_next(c, b);
    }
    trim_used(c, b, size);
    return ptr;
}

size_t tlsf_block_size(const void *ptr) { return ptr ? size_of(from_payload(ptr)) : 0; }

size_t tlsf_fit_size(tlsf_t tlsf, size_t block_size) {
    const control_t *c = control(tlsf);
    if (block_size > c->max_block_size)
        block_size = c->max_block_size;
    block_size = align_down(block_size);
    if (block_size < MIN_BLOCK)
        return 0;
    unsigned fl, sl;
    mapping_insert(block_size, &fl, &sl);
    // A request equal to the class's lower bound rounds up to that same
    // bound; one alignment unit more rounds into the next class.
    return class_lower_bound(fl, sl);
}

// ---- Walking and checking --------------------------------------------------

void tlsf_walk_pool(tlsf_pool_t pool, tlsf_walker walker, void *user) {
    for (block_t *b = (block_t *)pool; size_of(b) != 0; b = next_phys(b))
        walker(payload(b), size_of(b), !is_free(b), user);
}

int tlsf_check(tlsf_t tlsf) {
    control_t *c = control(tlsf);
    int faults = 0;
    for (unsigned fl = 0; fl < FL_INDEX_COUNT_MAX; ++fl) {
        bool fl_bit = (c->fl_bitmap >> fl) & 1;
        if (fl >= c->fl_count) {
            faults += fl_bit || c->sl_bitmap[fl] != 0;
            continue;
        }
        faults += fl_bit != (c->sl_bitmap[fl] != 0);
        for (unsigned sl = 0; sl < TLSF_SL_INDEX_COUNT; ++sl) {
            bool sl_bit = (c->sl_bitmap[fl] >> sl) & 1;
            block_t *head = list_head(c, fl, sl);
            faults += sl_bit != (head != nullptr);
            block_t *prev = nullptr;
            for (block_t *b = head; b; prev = b, b = b->next_free) {
                unsigned bfl, bsl;
                mapping_insert(size_of(b), &bfl, &bsl);
                faults += !is_free(b);
                faults += b->prev_free != prev;
                faults += bfl != fl || bsl != sl;
                faults += is_free(next_phys(b));                        // not merged
                faults += b->prev_phys && is_free(b->prev_phys);        // not merged
                faults += next_phys(b)->prev_phys != b;
            }
        }
    }
    return faults;
}

int tlsf_check_pool(tlsf_pool_t pool) {
    int faults = 0;
    block_t *prev = nullptr;
    block_t *b = (block_t *)pool;
    for (;;) {
        faults += b->prev_phys != prev;
        faults += ((uintptr_t)payload(b) % TLSF_ALIGN_SIZE) != 0;
        faults += (size_of(b) % TLSF_ALIGN_SIZE) != 0;
        if (size_of(b) == 0) {
            faults += is_free(b);   // the end marker is always used
            break;
        }
        faults += size_of(b) < MIN_BLOCK;
        faults += prev && is_free(prev) && is_free(b);
        prev = b;
        b = next_phys(b);
    }
    return faults;
}
