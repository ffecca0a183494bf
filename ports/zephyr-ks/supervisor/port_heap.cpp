// The port heap: one TLSF heap over the RAM after the firmware's static
// image, with the system (C library) allocator as a fallback.
//
// Ownership rule: a block belongs to the TLSF heap exactly when its address
// lies inside the TLSF pool's region; every other block (fallback blocks,
// blocks taken while there is no pool, blocks in a region the system
// allocator already uses) came from the system allocator and goes back to it.
// TLSF never hands out memory outside its pool and the system allocator
// never inside it, so the address alone routes free and realloc.
#include <cstdlib>
#include <cstring>

#include <zephyr/sys/printk.h>

#include "ports/zephyr-ks/supervisor/port_internal.h"
#include "supervisor/port.h"

namespace {

// Stands for "end of static RAM to end of SRAM": on the board the linker
// provides these bounds; here the region is part of the port's own .bss.
alignas(8) uint8_t heap_region[PORT_HEAP_REGION_SIZE];

struct ram_region {
    uint8_t *start;
    size_t size;
};
const ram_region regions[] = {{heap_region, sizeof(heap_region)}};
constexpr int MAX_POOLS = sizeof(regions) / sizeof(regions[0]);

tlsf_t heap;
int valid_pool_count;
tlsf_pool_t pools[MAX_POOLS];
uintptr_t zephyr_malloc_bottom;
uintptr_t zephyr_malloc_top;

// Regions backing the pools, for the ownership rule.
ram_region pool_regions[MAX_POOLS];

// Without a pool, the size the interpreter heap may ask for in one piece.
constexpr size_t NO_POOL_LARGEST_FREE = 65536;

bool in_system_region(uintptr_t p) { return p >= zephyr_malloc_bottom && p < zephyr_malloc_top; }

void track_largest_free(void *ptr, size_t size, bool used, void *user) {
    (void)ptr;
    size_t *largest = (size_t *)user;
    if (!used && size > *largest) {
        *largest = size;
    }
}

}   // namespace

tlsf_t port_heap_tlsf(void) { return valid_pool_count > 0 ? heap : nullptr; }
tlsf_pool_t port_heap_pool(void) { return valid_pool_count > 0 ? pools[0] : nullptr; }

bool port_heap_owns(const void *ptr) {
    uintptr_t p = (uintptr_t)ptr;
    if (in_system_region(p)) {
        return false;
    }
    for (int i = 0; i < valid_pool_count; ++i) {
        uintptr_t start = (uintptr_t)pool_regions[i].start;
        if (p >= start && p < start + pool_regions[i].size) {
            return true;
        }
    }
    return false;
}

// (Re)creates the heap from nothing: blocks of an earlier heap are forgotten.
void port_heap_init(void) {
    // Learn where the system allocator takes its memory from.
    void *probe = malloc(32);
    uintptr_t probe_addr = (uintptr_t)probe;
    free(probe);

    heap = nullptr;
    valid_pool_count = 0;
    zephyr_malloc_bottom = 0;
    zephyr_malloc_top = 0;
    for (const ram_region &r : regions) {
        uintptr_t start = (uintptr_t)r.start;
        uintptr_t end = start + r.size;
        if (r.size < 1024) {
            printk("Skipping region because the linker filled it up.\n");
            continue;
        }
        if (probe_addr >= start && probe_addr < end) {
            zephyr_malloc_bottom = start;
            zephyr_malloc_top = end;
            printk("Skipping region because Zephyr malloc is within bounds\n");
            continue;
        }
        printk("Init heap at %p - %p with size %d\n", (void *)start, (void *)end, (int)r.size);
        tlsf_pool_t pool;
        if (valid_pool_count == 0) {
            heap = tlsf_create_with_pool(r.start, r.size, PORT_HEAP_MAX_BLOCK_SIZE);
            pool = heap ? tlsf_get_pool(heap) : nullptr;
        } else {
            pool = tlsf_add_pool(heap, r.start + 4, r.size - 4);
        }
        if (!pool) {
            continue;
        }
        pools[valid_pool_count] = pool;
        pool_regions[valid_pool_count] = r;
        valid_pool_count++;
    }
}

void *port_malloc(size_t size, bool dma_capable) {
    (void)dma_capable;   // all RAM is DMA-capable on this board
    void *p = valid_pool_count > 0 ? tlsf_malloc(heap, size) : nullptr;
    return p ? p : malloc(size);
}

void port_free(void *ptr) {
    if (!ptr) {
        return;
    }
    if (port_heap_owns(ptr)) {
        tlsf_free(heap, ptr);
    } else {
        free(ptr);
    }
}

// A TLSF block that TLSF cannot grow moves to the system allocator, as a
// fresh port_malloc would; the old block stays valid when that fails too.
void *port_realloc(void *ptr, size_t size, bool dma_capable) {
    if (!ptr) {
        return port_malloc(size, dma_capable);
    }
    if (!port_heap_owns(ptr)) {
        return realloc(ptr, size);
    }
    void *p = tlsf_realloc(heap, ptr, size);
    if (p || size == 0) {
        return p;
    }
    p = malloc(size);
    if (!p) {
        return nullptr;
    }
    size_t have = tlsf_block_size(ptr);
    memcpy(p, ptr, have < size ? have : size);
    tlsf_free(heap, ptr);
    return p;
}

size_t port_heap_get_largest_free_size(void) {
    if (valid_pool_count == 0) {
        return NO_POOL_LARGEST_FREE;
    }
    size_t largest = 0;
    tlsf_walk_pool(pools[0], track_largest_free, &largest);
    return tlsf_fit_size(heap, largest);
}
