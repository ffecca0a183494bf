// A fixed-capacity FIFO of bytes over storage the caller supplies.
//
// Nothing is allocated and the ring never grows: a full ring refuses a byte
// instead of overwriting the oldest. Fullness is told by `used`, so all
// `size` bytes of the storage hold data. A ring of size 0 counts as not set
// up. Invariants: 0 <= used <= size; next_write == (next_read + used) % size.
//
// No locking: fill and drain a ring from one thread, or serialise access.
#pragma once

#include <cstdint>

struct ringbuf_t {
    uint8_t *buf;        // owned by the caller, alive while the ring is used
    uint32_t size;
    uint32_t used;
    uint32_t next_read;
    uint32_t next_write;
};

// Records the storage and empties the ring; true when storage is not null.
bool ringbuf_init(ringbuf_t *r, uint8_t *storage, uint32_t size);
// The oldest byte (0..255), removed; -1 when the ring is empty.
int ringbuf_get(ringbuf_t *r);
// Stores the low 8 bits of value; 0, or -1 when the ring is full.
int ringbuf_put(ringbuf_t *r, int value);
// Empties the ring; the storage is left as it is.
void ringbuf_clear(ringbuf_t *r);
uint32_t ringbuf_num_empty(const ringbuf_t *r);
uint32_t ringbuf_num_filled(const ringbuf_t *r);
