// Build-time options of the interpreter, each defined once with its value for
// this firmware and a line on what it does. Code tests them with `if constexpr`
// or as 0/1 constants; an #if that remains sits in a small helper.
#pragma once

// Bytes per heap block; the allocation table keeps two bits per block.
#define OMBREL_BYTES_PER_GC_BLOCK (16)

// Entries of the collector's mark stack; deeper structures are re-scanned.
#define OMBREL_GC_STACK_ENTRIES (64)

// A heap whose areas hold fewer pool bytes than this grows by a new area
// before it collects to make room (it collects when no area can be had): a
// small first area with little live data would otherwise be collected every
// few hundred allocations, each time scanning all the roots for a few
// blocks of room.
#define OMBREL_GC_COLLECT_MIN_HEAP_BYTES (32 * 1024)

// Test builds can collect before every allocation (see gc_stress_set).
#ifndef OMBREL_GC_STRESS
#define OMBREL_GC_STRESS (1)
#endif
