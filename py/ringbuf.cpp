// Byte ring buffer. See py/ringbuf.h.
#include "py/ringbuf.h"

namespace {

// Indices wrap with a comparison: size need not be a power of two.
uint32_t advance(const ringbuf_t *r, uint32_t index) {
    index++;
    return index == r->size ? 0 : index;
}

}  // namespace

bool ringbuf_init(ringbuf_t *r, uint8_t *storage, uint32_t size) {
    r->buf = storage;
    // Null storage forces size 0, so later puts and gets return -1 without touching buf.
    r->size = storage != nullptr ? size : 0;
    ringbuf_clear(r);
    return storage != nullptr;
}

int ringbuf_get(ringbuf_t *r) {
    if (r->used == 0) {
        return -1;
    }
    // Unsigned, so a stored 0xFF comes back as 255, distinct from the -1 of an empty ring.
    uint8_t value = r->buf[r->next_read];
    r->next_read = advance(r, r->next_read);
    r->used--;
    return value;
}

int ringbuf_put(ringbuf_t *r, int value) {
    if (r->used >= r->size) {
        return -1;
    }
    r->buf[r->next_write] = (uint8_t)value;
    // With size 3, a write at index 2 moves next_write to 0.
    r->next_write = advance(r, r->next_write);
    r->used++;
    return 0;
}

void ringbuf_clear(ringbuf_t *r) {
    r->next_read = 0;
    r->next_write = 0;
    r->used = 0;
}

// The unsigned difference can't wrap, since put refuses once used reaches size.
uint32_t ringbuf_num_empty(const ringbuf_t *r) { return r->size - r->used; }

uint32_t ringbuf_num_filled(const ringbuf_t *r) { return r->used; }
