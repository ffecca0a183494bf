// The simulated board's USB device controller: endpoint queues between the
// device stack (driver API, device side) and the simulated host.
//
// One lock guards the state; callbacks into the stack (events, control
// requests) run on the caller's thread with the lock released. OUT
// transfers wait in a queue until the device has read all of their bytes;
// IN transfers wait until the host reads them. A halted IN endpoint is a
// marker in its queue, after the transfers that were queued before it.
#include "sim/udc_sim.h"

#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <time.h>

#include <deque>
#include <vector>

#include <zephyr/device.h>
#include <zephyr/kernel.h>
#include <zephyr/logging/log.h>

// Bytes move between two sets of callers that block on one mutex and one condition variable.
// Device calls (udc_ep_*) and host calls (udc_sim_bulk_*) meet in the per-endpoint queues of ctl,
// and a state change that may unblock the other side is followed by a broadcast, after which
// waiters recheck their own condition. Control requests bypass the queues and go straight to the
// callbacks given to udc_init. Nothing moves until udc_enable has run and, with VBUS detection on,
// the cable is in. Unplug, disable and bus reset all go through end_session_locked, which empties
// the queues and makes blocked device calls return.
LOG_MODULE_REGISTER(udc_sim);

namespace {

constexpr size_t IN_QUEUE_LIMIT = 256 * 1024;   // bytes the device may queue ahead of the host

// OUT transfers live on the stack of the host call that sent them, while IN transfers and halt
// markers are heap objects owned by the queue. Code that removes an entry has to know which kind
// it holds.
struct transfer_t {
    std::vector<uint8_t> data;
    // Bytes already consumed from the front of data, so one transfer can be read in several calls.
    size_t taken = 0;
    bool stall = false;   // IN only: the halt marker
    bool aborted = false; // OUT only: dropped before the device took it all
};

struct endpoint_t {
    std::deque<transfer_t *> queue;   // OUT: the host's transfers; IN: the device's
    // Kept for IN queues only. A transfer counts with its full size until its last byte is read,
    // so a partly read one still fills the queue, and udc_ep_flush can subtract data.size()
    // whatever taken is.
    size_t queued_bytes = 0;
    bool halted = false;              // OUT halt
    uint32_t flushes = 0;             // OUT: a flush ends the device's read in progress
};

// The arrays are indexed by the low four bits of the endpoint address, and the direction picks the
// array: 0x81 is in[1], 0x01 is out[1].
struct controller_t {
    pthread_mutex_t lock;
    pthread_cond_t changed;
    const struct udc_callbacks *cb;
    void *cb_ctx;
    bool vbus_detect;
    bool plugged;
    bool enabled;
    uint32_t session;   // changes when the device leaves the bus or is reset
    endpoint_t out[16];
    endpoint_t in[16];
};

controller_t ctl = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, nullptr, nullptr, true, false, false, 0, {}, {}};
pthread_once_t cond_once = PTHREAD_ONCE_INIT;

// Deadlines come from CLOCK_MONOTONIC, but a statically initialised condition variable measures
// against the realtime clock. It is therefore rebuilt once, from lock(), before a thread can wait
// on it.
void init_cond(void) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_destroy(&ctl.changed);
    pthread_cond_init(&ctl.changed, &attr);
    pthread_condattr_destroy(&attr);
}

void lock(void) {
    pthread_once(&cond_once, init_cond);
    pthread_mutex_lock(&ctl.lock);
}
void unlock(void) { pthread_mutex_unlock(&ctl.lock); }

struct timespec deadline_ms(int timeout_ms) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += timeout_ms / 1000;
    // For 1500 ms this adds 1 s and 500,000,000 ns. Both nanosecond parts are below one second, so
    // a single carry is enough.
    ts.tv_nsec += (long)(timeout_ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec++;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

// Waits for a change; false once the deadline (null: none) has passed.
bool wait_change(const struct timespec *deadline) {
    if (deadline == nullptr) {
        pthread_cond_wait(&ctl.changed, &ctl.lock);
        return true;
    }
    // True also covers spurious wakeups and changes on other endpoints, so callers test their
    // condition again in a loop. The lock is held again on return, timed out or not.
    return pthread_cond_timedwait(&ctl.changed, &ctl.lock, deadline) != ETIMEDOUT;
}

// Without VBUS detection the cable state is ignored, and enabling alone connects the device.
bool connected_locked(void) { return ctl.enabled && (ctl.plugged || !ctl.vbus_detect); }

// For OUT queues only: the entries are marked, not deleted, because each belongs to a
// udc_sim_bulk_out call that still looks at it. The caller broadcasts afterwards so that those
// calls see the mark.
void drop_queue(endpoint_t *ep) {
    for (transfer_t *t : ep->queue) {
        t->aborted = true;   // OUT transfers belong to the waiting host; IN ones to the queue
    }
    ep->queue.clear();
    ep->queued_bytes = 0;
}

// Everything queued is dropped (lock held): the bus went away or was reset.
void end_session_locked(void) {
    // Blocked device calls compare this number with the one they saw on entry. They thus notice
    // the end of the session even if the device is connected again before they wake.
    ctl.session++;
    for (int i = 0; i < 16; i++) {
        drop_queue(&ctl.out[i]);
        // Halt markers are deleted along with the data, so IN halts end here just as the OUT flags
        // do.
        for (transfer_t *t : ctl.in[i].queue) {
            delete t;
        }
        ctl.in[i].queue.clear();
        ctl.in[i].queued_bytes = 0;
        ctl.out[i].halted = false;
    }
    pthread_cond_broadcast(&ctl.changed);
}

void send_event(enum udc_event_type type) {
    lock();
    // The callback pointers are copied so that the lock can be released first. The handler may
    // call back into the driver API, which would deadlock on this non-recursive mutex.
    const struct udc_callbacks *cb = ctl.cb;
    void *cb_ctx = ctl.cb_ctx;
    unlock();
    if (cb != nullptr && cb->event != nullptr) {
        cb->event(cb_ctx, type);
    }
}

int64_t timeout_deadline_ms(k_timeout_t timeout, struct timespec *ts) {
    // A wait without limit returns -1 and leaves ts unset, and the callers then pass a null
    // deadline. Other timeouts are converted from ticks to whole milliseconds, rounding down.
    if (K_TIMEOUT_EQ(timeout, K_FOREVER)) {
        return -1;
    }
    *ts = deadline_ms((int)(timeout.ticks / (CONFIG_SYS_CLOCK_TICKS_PER_SEC / 1000)));
    return 0;
}

}  // namespace

// ---- Driver API (device side) ----------------------------------------------

int udc_init(const struct device *dev, const struct udc_callbacks *cb, void *ctx) {
    if (dev != &ks_device_zephyr_udc0) {
        return -ENODEV;
    }
    lock();
    ctl.cb = cb;
    ctl.cb_ctx = ctx;
    // If the cable went in before the stack registered its callbacks, the event had no receiver
    // then, so it is delivered now.
    bool plugged = ctl.plugged && ctl.vbus_detect;
    unlock();
    if (plugged) {
        send_event(UDC_EVT_VBUS_READY);
    }
    return 0;
}

int udc_enable(const struct device *dev) {
    if (dev != &ks_device_zephyr_udc0) {
        return -ENODEV;
    }
    lock();
    ctl.enabled = true;
    pthread_cond_broadcast(&ctl.changed);
    unlock();
    return 0;
}

int udc_disable(const struct device *dev) {
    if (dev != &ks_device_zephyr_udc0) {
        return -ENODEV;
    }
    lock();
    // Cleared before the session ends, so that woken host calls find the device off the bus and
    // return -ENODEV.
    ctl.enabled = false;
    end_session_locked();
    unlock();
    return 0;
}

bool udc_can_detect_vbus(const struct device *dev) {
    if (dev != &ks_device_zephyr_udc0) {
        return false;
    }
    lock();
    bool detect = ctl.vbus_detect;
    unlock();
    return detect;
}

int udc_ep_read(const struct device *dev, uint8_t ep, void *buf, size_t len, k_timeout_t timeout) {
    if (dev != &ks_device_zephyr_udc0) {
        return -ENODEV;
    }
    struct timespec ts;
    const struct timespec *deadline = timeout_deadline_ms(timeout, &ts) < 0 ? nullptr : &ts;
    endpoint_t *e = &ctl.out[ep & 0x0F];
    lock();
    uint32_t session = ctl.session;
    uint32_t flushes = e->flushes;
    for (;;) {
        // The end of the session is tested first, then a flush, and only then data. A read that
        // slept through a flush returns -ECONNRESET even if the host has queued a new transfer
        // since.
        if (ctl.session != session || !connected_locked()) {
            unlock();
            return -ESHUTDOWN;
        }
        if (e->flushes != flushes) {
            unlock();
            return -ECONNRESET;
        }
        if (!e->halted && !e->queue.empty()) {
            break;
        }
        if (!wait_change(deadline)) {
            unlock();
            return -EAGAIN;
        }
    }
    transfer_t *t = e->queue.front();
    // One read never crosses into the next transfer. With 600 bytes queued and len 512, the first
    // call returns 512 and leaves the transfer at the front; the second returns 88 and removes it,
    // which releases the host. An empty transfer reads as 0.
    size_t n = t->data.size() - t->taken;
    if (n > len) {
        n = len;
    }
    memcpy(buf, t->data.data() + t->taken, n);
    t->taken += n;
    if (t->taken == t->data.size()) {
        e->queue.pop_front();   // the host's transfer is complete
        pthread_cond_broadcast(&ctl.changed);
    }
    unlock();
    return (int)n;
}

int udc_ep_write(const struct device *dev, uint8_t ep, const void *buf, size_t len, k_timeout_t timeout) {
    if (dev != &ks_device_zephyr_udc0) {
        return -ENODEV;
    }
    struct timespec ts;
    const struct timespec *deadline = timeout_deadline_ms(timeout, &ts) < 0 ? nullptr : &ts;
    endpoint_t *e = &ctl.in[ep & 0x0F];
    lock();
    uint32_t session = ctl.session;
    for (;;) {
        if (ctl.session != session || !connected_locked()) {
            unlock();
            return -ESHUTDOWN;
        }
        // The limit is checked before the new data is added, so it is a threshold and not a hard
        // cap: with 262,143 bytes queued, a 4,096-byte write is still accepted and brings the
        // total to 266,239.
        if (e->queued_bytes < IN_QUEUE_LIMIT) {
            break;
        }
        if (!wait_change(deadline)) {
            unlock();
            return -EAGAIN;
        }
    }
    transfer_t *t = new transfer_t;
    // The bytes are copied, so the caller may reuse buf on return. Success means queued, not read
    // by the host.
    t->data.assign(static_cast<const uint8_t *>(buf), static_cast<const uint8_t *>(buf) + len);
    e->queue.push_back(t);
    e->queued_bytes += len;
    pthread_cond_broadcast(&ctl.changed);
    unlock();
    return (int)len;
}

int udc_ep_set_halt(const struct device *dev, uint8_t ep) {
    if (dev != &ks_device_zephyr_udc0) {
        return -ENODEV;
    }
    lock();
    if (USB_EP_IS_IN(ep)) {
        transfer_t *t = new transfer_t;
        t->stall = true;
        // The marker adds nothing to queued_bytes. The host first reads the data queued ahead of
        // it, then gets -EPIPE.
        ctl.in[ep & 0x0F].queue.push_back(t);
    } else {
        ctl.out[ep & 0x0F].halted = true;
        // The flag is set before the queue is dropped, so the waiting host calls report -EPIPE.
        // Later OUT transfers are refused until the halt is cleared, while a device read keeps
        // waiting.
        drop_queue(&ctl.out[ep & 0x0F]);
    }
    pthread_cond_broadcast(&ctl.changed);
    unlock();
    return 0;
}

int udc_ep_clear_halt(const struct device *dev, uint8_t ep) {
    if (dev != &ks_device_zephyr_udc0) {
        return -ENODEV;
    }
    lock();
    if (USB_EP_IS_IN(ep)) {
        endpoint_t *e = &ctl.in[ep & 0x0F];
        for (auto it = e->queue.begin(); it != e->queue.end(); ++it) {
            if ((*it)->stall) {
                delete *it;
                // Data on both sides of the marker stays queued. The loop has to stop here because
                // erase invalidates the iterator.
                e->queue.erase(it);
                break;
            }
        }
    } else {
        ctl.out[ep & 0x0F].halted = false;
    }
    pthread_cond_broadcast(&ctl.changed);
    unlock();
    return 0;
}

int udc_ep_flush(const struct device *dev, uint8_t ep) {
    if (dev != &ks_device_zephyr_udc0) {
        return -ENODEV;
    }
    lock();
    if (USB_EP_IS_IN(ep)) {
        endpoint_t *e = &ctl.in[ep & 0x0F];
        // Data goes; a halt stays until the host clears it.
        for (auto it = e->queue.begin(); it != e->queue.end();) {
            if (!(*it)->stall) {
                e->queued_bytes -= (*it)->data.size();
                delete *it;
                it = e->queue.erase(it);
            } else {
                ++it;
            }
        }
    } else {
        drop_queue(&ctl.out[ep & 0x0F]);
        // Wakes device reads that are already waiting with -ECONNRESET. Reads started afterwards
        // take the new count and are unaffected.
        ctl.out[ep & 0x0F].flushes++;
    }
    pthread_cond_broadcast(&ctl.changed);
    unlock();
    return 0;
}


// ---- Host side ------------------------------------------------------------------

void udc_sim_plug(void) {
    lock();
    bool was = ctl.plugged;
    ctl.plugged = true;
    // Only the change from unplugged to plugged is reported; plugging in twice sends one event.
    bool report = !was && ctl.vbus_detect;
    pthread_cond_broadcast(&ctl.changed);
    unlock();
    if (report) {
        send_event(UDC_EVT_VBUS_READY);
    }
}

void udc_sim_unplug(void) {
    lock();
    bool was = ctl.plugged;
    ctl.plugged = false;
    if (was) {
        // The queues are emptied before the stack hears of the removal, so its handler finds no
        // old transfers. With VBUS detection off no event is sent.
        end_session_locked();
    }
    bool report = was && ctl.vbus_detect;
    unlock();
    if (report) {
        send_event(UDC_EVT_VBUS_REMOVED);
    }
}

bool udc_sim_plugged(void) {
    lock();
    bool p = ctl.plugged;
    unlock();
    return p;
}

void udc_sim_set_vbus_detect(bool detect) {
    lock();
    ctl.vbus_detect = detect;
    unlock();
}

int udc_sim_wait_connected(int timeout_ms) {
    struct timespec ts = deadline_ms(timeout_ms);
    lock();
    while (!connected_locked()) {
        if (!wait_change(&ts)) {
            // The state may have changed between the timeout and regaining the lock, so it is
            // tested once more before failing.
            bool c = connected_locked();
            unlock();
            return c ? 0 : -ETIMEDOUT;
        }
    }
    unlock();
    return 0;
}

bool udc_sim_connected(void) {
    lock();
    bool c = connected_locked();
    unlock();
    return c;
}

int udc_sim_bus_reset(void) {
    lock();
    if (!connected_locked()) {
        unlock();
        return -ENODEV;
    }
    // The enabled and plugged flags stay as they are, so the device remains connected and aborted
    // OUT transfers return -ECONNRESET instead of -ENODEV.
    end_session_locked();
    unlock();
    send_event(UDC_EVT_RESET);
    return 0;
}

int udc_sim_control(uint8_t request_type, uint8_t request, uint16_t value, uint16_t index, void *data,
                    uint16_t length) {
    lock();
    bool connected = connected_locked();
    const struct udc_callbacks *cb = ctl.cb;
    void *cb_ctx = ctl.cb_ctx;
    unlock();
    if (!connected || cb == nullptr) {
        return -ENODEV;
    }
    struct usb_setup_packet setup = {request_type, request, value, index, length};
    std::vector<uint8_t> buf(length);
    // Bit 7 of the request type gives the direction: set means device to host. Only host-to-device
    // data is copied in beforehand; otherwise the callback starts with a zeroed buffer.
    if ((request_type & 0x80) == 0 && length > 0) {
        memcpy(buf.data(), data, length);
    }
    // Runs on the host's thread with the lock released, so the stack can call halt or flush
    // functions from it. No timeout applies, and any negative result becomes a stall.
    int rc = cb->control(cb_ctx, &setup, buf.data(), length);
    if (rc < 0) {
        return -EPIPE;
    }
    if ((request_type & 0x80) != 0) {
        memcpy(data, buf.data(), (size_t)rc);
        return rc;
    }
    return 0;
}

int udc_sim_bulk_out(uint8_t ep, const void *data, size_t len, int timeout_ms) {
    struct timespec ts = deadline_ms(timeout_ms);
    endpoint_t *e = &ctl.out[ep & 0x0F];
    lock();
    if (!connected_locked()) {
        unlock();
        return -ENODEV;
    }
    if (e->halted) {
        unlock();
        return -EPIPE;
    }
    transfer_t t;
    t.data.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + len);
    // The queue gets the address of a local object, and the device advances its taken count under
    // the lock while this call waits.
    e->queue.push_back(&t);
    pthread_cond_broadcast(&ctl.changed);
    int rc = (int)len;
    for (;;) {
        if (t.aborted) {
            // The order picks the most specific cause: off the bus, then halted, and what remains
            // is a flush or a bus reset.
            rc = !connected_locked() ? -ENODEV : e->halted ? -EPIPE : -ECONNRESET;
            break;
        }
        if (t.taken == t.data.size() && (e->queue.empty() || e->queue.front() != &t)) {
            break;
        }
        if (!wait_change(&ts)) {
            // Nobody took it in time: withdraw what is left.
            for (auto it = e->queue.begin(); it != e->queue.end(); ++it) {
                if (*it == &t) {
                    e->queue.erase(it);
                    break;
                }
            }
            // The device may take the last bytes just as the deadline passes, which still counts
            // as delivered. After a timeout, bytes it had already read are not taken back, and the
            // count is not reported.
            rc = t.taken == t.data.size() ? (int)len : -ETIMEDOUT;
            break;
        }
    }
    unlock();
    return rc;
}

int udc_sim_bulk_in(uint8_t ep, void *buf, size_t len, int timeout_ms) {
    struct timespec ts = deadline_ms(timeout_ms);
    endpoint_t *e = &ctl.in[ep & 0x0F];
    lock();
    for (;;) {
        if (!connected_locked()) {
            unlock();
            return -ENODEV;
        }
        if (!e->queue.empty()) {
            break;
        }
        if (!wait_change(&ts)) {
            unlock();
            return -ETIMEDOUT;
        }
    }
    transfer_t *t = e->queue.front();
    // The marker stays at the front, so further reads also return -EPIPE until udc_ep_clear_halt
    // removes it or the session ends.
    if (t->stall) {
        unlock();
        return -EPIPE;
    }
    // A transfer longer than len is handed over in parts: 1,000 bytes read with len 512 give 512,
    // then 488. Its space in the queue is released only with the last part.
    size_t n = t->data.size() - t->taken;
    if (n > len) {
        n = len;
    }
    memcpy(buf, t->data.data() + t->taken, n);
    t->taken += n;
    if (t->taken == t->data.size()) {
        e->queue.pop_front();
        e->queued_bytes -= t->data.size();
        delete t;
    }
    // Wakes udc_ep_write calls that wait for the queue to fall below its limit.
    pthread_cond_broadcast(&ctl.changed);
    unlock();
    return (int)n;
}

// 0x02 addresses an endpoint, request 1 is CLEAR_FEATURE and value 0 selects the halt. No queue is
// touched here: the stack's control callback has to act on the request, and its refusal comes back
// as -EPIPE.
int udc_sim_clear_halt(uint8_t ep) { return udc_sim_control(0x02, 1, 0, ep, nullptr, 0); }
