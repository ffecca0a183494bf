// RTOS kernel services used by the port: threads and priorities, uptime,
// timeouts, timers, events, mutexes, semaphores, message queues, the
// scheduler lock and interrupt masking.
//
// On the simulated board these are provided by the project itself over POSIX
// (ports/zephyr-ks/rtos/*.cpp). Port code includes this header exactly as it
// would include the RTOS's own, so the code above it does not change between
// the simulation and the board.
//
// Contexts. Every RTOS thread is a host thread whose stack the layer
// allocates itself. Interrupt context is emulated: code run through
// ks_irq_run() (the 1 ms timer expiry and the simulated devices' interrupt
// handlers) holds the critical section while it runs and sees
// k_is_in_isr() == true. irq_lock()/k_sched_lock() take the same recursive
// lock, so a thread that holds it excludes every emulated interrupt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#define CONFIG_SYS_CLOCK_TICKS_PER_SEC 10000

// ---- Time ------------------------------------------------------------------

typedef int64_t k_ticks_t;

// A timeout: a relative tick count (>= 0), K_FOREVER, or an absolute uptime
// encoded as K_TIMEOUT_ABS_TICKS(t).
typedef struct {
    k_ticks_t ticks;
} k_timeout_t;

#define K_TICKS_FOREVER ((k_ticks_t)-1)
#define K_NO_WAIT (k_timeout_t{0})
#define K_FOREVER (k_timeout_t{K_TICKS_FOREVER})
#define K_TICKS(t) (k_timeout_t{(k_ticks_t)(t)})
#define K_MSEC(ms) (k_timeout_t{(k_ticks_t)(ms) * (CONFIG_SYS_CLOCK_TICKS_PER_SEC / 1000)})
#define K_USEC(us) (k_timeout_t{((k_ticks_t)(us) * CONFIG_SYS_CLOCK_TICKS_PER_SEC + 999999) / 1000000})
#define K_SECONDS(s) K_MSEC((s) * 1000)
#define K_TIMEOUT_ABS_TICKS(t) (k_timeout_t{(k_ticks_t)(-2 - (k_ticks_t)(t))})
#define K_TIMEOUT_EQ(a, b) ((a).ticks == (b).ticks)

// An absolute point in uptime ticks; K_TICKS_FOREVER for "never".
typedef struct {
    k_ticks_t tick;
} k_timepoint_t;

// Uptime in ticks (10,000 per second) from the host's monotonic clock,
// starting near 0 when the kernel starts.
int64_t k_uptime_ticks(void);
// Uptime in milliseconds.
int64_t k_uptime_get(void);
// The absolute point at which a timeout started now expires.
k_timepoint_t sys_timepoint_calc(k_timeout_t timeout);
// The timeout left until a time point (K_NO_WAIT once it has passed).
k_timeout_t sys_timepoint_timeout(k_timepoint_t timepoint);

// ---- Threads ---------------------------------------------------------------

struct k_thread;
typedef struct k_thread *k_tid_t;
typedef void (*k_thread_entry_t)(void *p1, void *p2, void *p3);

// Stack description of a thread, as the RTOS reports it: the usable stack is
// [start, start + size - delta).
struct _thread_stack_info {
    uintptr_t start;
    size_t size;
    size_t delta;
};

// Opaque thread record; callers allocate it and read only stack_info.
struct k_thread {
    struct _thread_stack_info stack_info;
    void *impl;   // the layer's own record
};

// A stack the caller owns; on the host any suitably aligned buffer serves.
typedef uint8_t k_thread_stack_t;
#define K_THREAD_STACK_DEFINE(sym, size) alignas(16) k_thread_stack_t sym[size]
#define K_THREAD_STACK_SIZEOF(sym) sizeof(sym)

// Creates and starts a thread running entry(p1, p2, p3) on the given stack.
// Priorities are recorded (lower number = more urgent); the host scheduler
// does not enforce them. delay other than K_NO_WAIT postpones the start.
k_tid_t k_thread_create(struct k_thread *thread, k_thread_stack_t *stack, size_t stack_size,
                        k_thread_entry_t entry, void *p1, void *p2, void *p3, int prio,
                        uint32_t options, k_timeout_t delay);
// Waits for a thread to end; 0 on success, -EAGAIN on timeout.
int k_thread_join(struct k_thread *thread, k_timeout_t timeout);
// The calling RTOS thread (the main thread's record for the thread that runs
// main), or null when called from a host thread the layer did not create.
k_tid_t k_current_get(void);
void k_thread_priority_set(k_tid_t thread, int prio);
int k_thread_priority_get(k_tid_t thread);
int k_thread_name_set(k_tid_t thread, const char *name);
// The name set with k_thread_name_set, "" when none.
const char *k_thread_name_get(k_tid_t thread);

// Sleeps; returns 0 (the host never wakes a sleeper early).
int32_t k_sleep(k_timeout_t timeout);
int32_t k_msleep(int32_t ms);
int32_t k_usleep(int32_t us);
void k_yield(void);

// ---- Interrupt context and the critical section ----------------------------

// True while the calling thread runs emulated interrupt code.
bool k_is_in_isr(void);
// Masks interrupts: takes the recursive critical-section lock. Returns a key
// for irq_unlock.
unsigned int irq_lock(void);
void irq_unlock(unsigned int key);
// Locks the scheduler: on the host the same recursive lock as irq_lock, so
// the two nest in any order.
void k_sched_lock(void);
void k_sched_unlock(void);
// Waits for an interrupt (used by idle loops): sleeps until the next
// emulated interrupt has run, or 1 ms.
void arch_cpu_idle(void);

// Runs fn(arg) as interrupt code on the calling thread: takes the critical
// section, marks the thread as in interrupt context, runs, and releases.
// The simulated devices and the timer thread deliver their interrupts this way.
void ks_irq_run(void (*fn)(void *arg), void *arg);

// ---- Timers ----------------------------------------------------------------

struct k_timer;
typedef void (*k_timer_expiry_t)(struct k_timer *timer);
typedef void (*k_timer_stop_t)(struct k_timer *timer);

struct k_timer {
    k_timer_expiry_t expiry_fn;
    k_timer_stop_t stop_fn;
    void *user_data;
    void *impl;   // the layer's own record
};

void k_timer_init(struct k_timer *timer, k_timer_expiry_t expiry_fn, k_timer_stop_t stop_fn);
// Starts (or restarts) the timer: the first expiry after `duration`, then
// every `period` (K_NO_WAIT period: one-shot). Expiry functions run in
// interrupt context on the layer's timer thread.
void k_timer_start(struct k_timer *timer, k_timeout_t duration, k_timeout_t period);
void k_timer_stop(struct k_timer *timer);
uint32_t k_timer_status_get(struct k_timer *timer);
static inline void k_timer_user_data_set(struct k_timer *t, void *d) { t->user_data = d; }
static inline void *k_timer_user_data_get(const struct k_timer *t) { return t->user_data; }

// ---- Events ----------------------------------------------------------------

struct k_event {
    void *impl;
};

void k_event_init(struct k_event *event);
// Sets bits (OR) and wakes waiters; callable from any context. Returns the
// previous bits.
uint32_t k_event_set(struct k_event *event, uint32_t events);
uint32_t k_event_post(struct k_event *event, uint32_t events);
uint32_t k_event_clear(struct k_event *event, uint32_t events);
// Waits until any of `events` is set. With `reset` the event's bits are
// cleared before waiting. Returns the matching bits, 0 on timeout. Matching
// bits stay set until cleared.
uint32_t k_event_wait(struct k_event *event, uint32_t events, bool reset, k_timeout_t timeout);

// ---- Mutexes ---------------------------------------------------------------

// Recursive for the owning thread.
struct k_mutex {
    void *impl;
};

int k_mutex_init(struct k_mutex *mutex);
// 0 on success, -EBUSY (K_NO_WAIT) or -EAGAIN (timeout) when not taken.
int k_mutex_lock(struct k_mutex *mutex, k_timeout_t timeout);
// 0 on success, -EPERM when the caller does not own it.
int k_mutex_unlock(struct k_mutex *mutex);

// ---- Semaphores ------------------------------------------------------------

struct k_sem {
    void *impl;
};

int k_sem_init(struct k_sem *sem, unsigned int initial_count, unsigned int limit);
// Callable from any context.
void k_sem_give(struct k_sem *sem);
// 0 on success, -EBUSY (K_NO_WAIT) or -EAGAIN (timeout).
int k_sem_take(struct k_sem *sem, k_timeout_t timeout);
unsigned int k_sem_count_get(struct k_sem *sem);
void k_sem_reset(struct k_sem *sem);

// ---- Message queues --------------------------------------------------------

struct k_msgq {
    void *impl;
};

// A queue of max_msgs messages of msg_size bytes each, stored in `buffer`.
void k_msgq_init(struct k_msgq *msgq, char *buffer, size_t msg_size, uint32_t max_msgs);
// 0 on success, -ENOMSG when full with K_NO_WAIT, -EAGAIN on timeout.
// Callable from any context (with K_NO_WAIT in interrupt context).
int k_msgq_put(struct k_msgq *msgq, const void *data, k_timeout_t timeout);
// 0 on success, -ENOMSG when empty with K_NO_WAIT, -EAGAIN on timeout.
int k_msgq_get(struct k_msgq *msgq, void *data, k_timeout_t timeout);
int k_msgq_peek(struct k_msgq *msgq, void *data);
void k_msgq_purge(struct k_msgq *msgq);
uint32_t k_msgq_num_used_get(struct k_msgq *msgq);
uint32_t k_msgq_num_free_get(struct k_msgq *msgq);

// ---- FIFOs -------------------------------------------------------------------

// A queue of caller-owned items; each item's first word is the FIFO's link
// while the item is queued. The list lives in the k_fifo itself, so a
// collector that scans the FIFO's owner sees the queued items.
struct k_fifo {
    void *head;
    void *tail;
};

void k_fifo_init(struct k_fifo *fifo);
// Any context; never blocks.
void k_fifo_put(struct k_fifo *fifo, void *data);
// The first item, or null when none came within timeout.
void *k_fifo_get(struct k_fifo *fifo, k_timeout_t timeout);
bool k_fifo_is_empty(struct k_fifo *fifo);

// ---- Polling -------------------------------------------------------------------

// A completion flag with a result, raised by a driver (from any context,
// interrupts included) and checked or polled by the waiting thread; it stays
// raised until reset.
struct k_poll_signal {
    unsigned int signaled;
    int result;
};

void k_poll_signal_init(struct k_poll_signal *sig);
void k_poll_signal_reset(struct k_poll_signal *sig);
void k_poll_signal_check(struct k_poll_signal *sig, unsigned int *signaled, int *result);
// Sets the result and the signaled flag and wakes k_poll. Returns 0.
int k_poll_signal_raise(struct k_poll_signal *sig, int result);

#define K_POLL_TYPE_IGNORE 0
#define K_POLL_TYPE_SIGNAL 1
#define K_POLL_TYPE_SEM_AVAILABLE 2
#define K_POLL_TYPE_DATA_AVAILABLE 4   // a k_fifo holds an item
#define K_POLL_TYPE_FIFO_DATA_AVAILABLE K_POLL_TYPE_DATA_AVAILABLE
#define K_POLL_TYPE_MSGQ_DATA_AVAILABLE 8

#define K_POLL_MODE_NOTIFY_ONLY 0

#define K_POLL_STATE_NOT_READY 0
#define K_POLL_STATE_SIGNALED 1
#define K_POLL_STATE_SEM_AVAILABLE 2
#define K_POLL_STATE_FIFO_DATA_AVAILABLE 4
#define K_POLL_STATE_MSGQ_DATA_AVAILABLE 8

struct k_poll_event {
    uint32_t type;
    uint32_t state;
    int mode;
    union {
        void *obj;
        struct k_poll_signal *signal;
        struct k_sem *sem;
        struct k_fifo *fifo;
        struct k_msgq *msgq;
    };
};

void k_poll_event_init(struct k_poll_event *event, uint32_t type, int mode, void *obj);
// Waits until at least one event's object is ready: sets each event's
// state and returns 0, or -EAGAIN when none became ready within timeout.
// Polling takes nothing: a semaphore keeps its count, a queue its data.
int k_poll(struct k_poll_event *events, int num_events, k_timeout_t timeout);
