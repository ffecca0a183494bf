// Work queued by interrupt handlers and other threads, run on the main thread.
#pragma once

typedef void (*background_callback_fun)(void *data);

struct background_callback_t {
    background_callback_fun fun;
    void *data;
    background_callback_t *next;
    background_callback_t *prev;
};

// Sets fun and data, then queues cb (once: queuing a queued record does nothing).
void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data);
void background_callback_add_core(background_callback_t *cb);
// Runs every queued record once, in order; never nests.
void background_callback_run_all(void);
// After a run: drops records (or data) that lie on the interpreter heap.
void background_callback_reset(void);
// True while at least one record is queued.
bool background_callback_pending(void);
// Marks the data of every queued record.
void background_callback_gc_collect(void);
