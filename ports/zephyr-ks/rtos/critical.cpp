// The critical section and emulated interrupt context.
//
// One recursive host mutex stands for the interrupt mask and the scheduler
// lock together: irq_lock, k_sched_lock and ks_irq_run all take it, so any
// holder excludes every emulated interrupt and every other holder, and the
// calls nest in any order. Each thread counts its own depth so that a thread
// about to block can give the section away and take it back (see
// kernel_internal.h).
//
// Interrupt context is a per-thread flag set while ks_irq_run runs a handler.
// Every completed handler bumps a counter that arch_cpu_idle waits on.
#include "kernel_internal.h"

pthread_mutex_t ks_kernel_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

pthread_mutex_t crit_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
thread_local int crit_depth;
thread_local bool in_isr;

// Interrupts completed so far; guarded by ks_kernel_mutex.
uint64_t irq_count;
pthread_cond_t irq_cond;
pthread_once_t irq_cond_once = PTHREAD_ONCE_INIT;

void irq_cond_init(void) { ks_cond_init(&irq_cond); }

void crit_enter(void) {
    pthread_mutex_lock(&crit_mutex);
    crit_depth++;
}

void crit_exit(void) {
    if (crit_depth <= 0) {
        return;   // unbalanced unlock: ignore rather than corrupt the mutex
    }
    crit_depth--;
    pthread_mutex_unlock(&crit_mutex);
}

}  // namespace

int ks_crit_depth(void) { return crit_depth; }

int ks_crit_release(void) {
    int depth = crit_depth;
    while (crit_depth > 0) {
        crit_exit();
    }
    return depth;
}

void ks_crit_restore(int depth) {
    while (depth-- > 0) {
        crit_enter();
    }
}

bool k_is_in_isr(void) { return in_isr; }

unsigned int irq_lock(void) {
    crit_enter();
    return (unsigned int)crit_depth;
}

void irq_unlock(unsigned int key) {
    (void)key;   // the depth is tracked per thread; the key is informative
    crit_exit();
}

void k_sched_lock(void) { crit_enter(); }

void k_sched_unlock(void) { crit_exit(); }

void ks_irq_run(void (*fn)(void *arg), void *arg) {
    pthread_once(&irq_cond_once, irq_cond_init);
    crit_enter();
    bool was_in_isr = in_isr;
    in_isr = true;
    fn(arg);
    in_isr = was_in_isr;
    crit_exit();
    pthread_mutex_lock(&ks_kernel_mutex);
    irq_count++;
    pthread_cond_broadcast(&irq_cond);
    pthread_mutex_unlock(&ks_kernel_mutex);
}

void arch_cpu_idle(void) {
    pthread_once(&irq_cond_once, irq_cond_init);
    // Interrupts are enabled while the CPU idles.
    int released = ks_crit_release();
    int64_t deadline = k_uptime_ticks() + CONFIG_SYS_CLOCK_TICKS_PER_SEC / 1000;
    int none = 0;
    pthread_mutex_lock(&ks_kernel_mutex);
    uint64_t seen = irq_count;
    while (irq_count == seen && ks_cond_wait_until(&irq_cond, deadline, &none)) {
    }
    pthread_mutex_unlock(&ks_kernel_mutex);
    ks_crit_restore(released);
}
