// Network management: event callbacks, the network-management thread that
// delivers events, and the Wi-Fi requests passed to the radio's driver.
//
// Events are copied into a queue of 32 records when raised (any thread, no
// waiting) and delivered one at a time by the "net_mgmt" thread, which
// holds the callback list's (recursive) mutex during a delivery: a handler
// may add or remove callbacks, and a removal from another thread waits
// until the delivery is over, so a removed callback is never called again.
#include <errno.h>
#include <pthread.h>
#include <string.h>

#include <zephyr/kernel.h>
#include <zephyr/logging/log.h>
#include <zephyr/net/net_if.h>
#include <zephyr/net/net_mgmt.h>
#include <zephyr/net/wifi_mgmt.h>

// Carries events from whoever raises them to the registered callbacks, and requests from callers
// to the registered Wi-Fi driver. An event is copied into the queue, taken out by the delivering
// thread and offered to each callback whose mask fits. Requests take the other route: net_mgmt
// calls the driver directly in the caller's thread under driver_lock, and the outcome of a scan
// comes back later as events. Both routes initialise their locks and queue on first use, so no
// separate start call is needed.
LOG_MODULE_REGISTER(net_mgmt);

namespace {

// Payload limit of one event; longer data is cut to this size when the event is raised.
constexpr size_t MAX_INFO = 96;
constexpr uint32_t QUEUE_LENGTH = 32;
constexpr int THREAD_PRIORITY = -2;
constexpr size_t THREAD_STACK_SIZE = 256 * 1024;

struct event_record {
    uint32_t event;
    struct net_if *iface;
    size_t length;
    // Aligned to 8 so that a handler can read the payload in place as a struct.
    alignas(8) uint8_t info[MAX_INFO];
};

// Without this check a larger scan entry would be cut to 96 bytes and reach handlers incomplete.
static_assert(sizeof(struct wifi_scan_result) <= MAX_INFO, "scan results fit an event record");

// Board C library numbers, spelled out because the host's macros can differ: ENOTSUP is 95 on
// Linux but 134 here.
constexpr int BOARD_EBUSY = 16;
constexpr int BOARD_EINVAL = 22;
constexpr int BOARD_ENETDOWN = 115;
constexpr int BOARD_ENOTSUP = 134;

struct k_mutex callbacks_lock;
// Head of a singly linked list threaded through the callers' own structs, so a callback must stay
// alive until it is removed. Guarded by callbacks_lock.
struct net_mgmt_event_callback *callbacks;
struct k_msgq queue;
// Room for whole records: with 8-byte pointers a record takes 24 + 96 = 120 bytes, so the queue
// takes 3840.
char queue_buffer[QUEUE_LENGTH * sizeof(event_record)];
struct k_thread thread;
uint8_t *thread_stack;
// Two separate once-flags: the locks and queue can be set up without starting the thread, which
// registering a driver relies on.
pthread_once_t start_once = PTHREAD_ONCE_INIT;
pthread_once_t thread_once = PTHREAD_ONCE_INIT;

// The radio's driver on the station interface, and whether a scan runs.
struct k_mutex driver_lock;
const struct device *driver_dev;
const struct wifi_mgmt_ops *driver_ops;
// Set while a scan is under way; read and written under driver_lock.
bool scanning;

// Compares layer and layer code only and leaves the command bits out. A callback thus gets all
// events of its family, and its handler has to tell them apart by the event argument.
bool matches(uint32_t mask, uint32_t event) {
    uint32_t family = NET_MGMT_LAYER_MASK | NET_MGMT_LAYER_CODE_MASK;
    return (mask & family) == (event & family);
}

void deliver(void *, void *, void *) {
    // One static record is enough because start_thread runs once and creates a single delivering
    // thread.
    static event_record record;
    for (;;) {
        if (k_msgq_get(&queue, &record, K_FOREVER) != 0) {
            continue;
        }
        k_mutex_lock(&callbacks_lock, K_FOREVER);
        for (struct net_mgmt_event_callback *cb = callbacks; cb != nullptr; cb = cb->next) {
            if (matches(cb->event_mask, record.event)) {
                // Points into the shared record, which the next event overwrites. A handler that
                // needs the data later must copy it; the pointer is cleared as soon as the handler
                // returns.
                cb->info = record.length > 0 ? record.info : nullptr;
                cb->info_length = record.length;
                cb->handler(cb, record.event, record.iface);
                cb->info = nullptr;
                cb->info_length = 0;
            }
        }
        k_mutex_unlock(&callbacks_lock);
    }
}

void start(void) {
    k_mutex_init(&callbacks_lock);
    k_mutex_init(&driver_lock);
    k_msgq_init(&queue, queue_buffer, sizeof(event_record), QUEUE_LENGTH);
}

// The delivering thread starts with the first callback or event, so the
// driver can register before the kernel runs.
void start_thread(void) {
    // Never freed, as deliver loops forever.
    thread_stack = new uint8_t[THREAD_STACK_SIZE];
    k_thread_create(&thread, thread_stack, THREAD_STACK_SIZE, deliver, nullptr, nullptr, nullptr, THREAD_PRIORITY, 0,
                    K_NO_WAIT);
    k_thread_name_set(&thread, "net_mgmt");
}

void ensure_started(void) { pthread_once(&start_once, start); }

void ensure_thread(void) {
    ensure_started();
    pthread_once(&thread_once, start_thread);
}

// The layer's answer to each result of the driver's scan.
void scan_result(struct net_if *iface, int status, struct wifi_scan_result *entry) {
    if (entry != nullptr) {
        net_mgmt_event_notify_with_info(NET_EVENT_WIFI_SCAN_RESULT, iface, entry, sizeof(*entry));
        return;
    }
    // The flag is cleared before the done event is raised, so a handler of that event can ask for
    // a new scan without getting -EBUSY.
    k_mutex_lock(&driver_lock, K_FOREVER);
    scanning = false;
    k_mutex_unlock(&driver_lock);
    struct wifi_status done = {status};
    net_mgmt_event_notify_with_info(NET_EVENT_WIFI_SCAN_DONE, iface, &done, sizeof(done));
}

// Checks the request in a fixed order: driver and interface, then status, then whether the
// interface is up, then the rest. The lock is held across the driver's call, so requests reach the
// driver one at a time and its ops cannot be swapped midway.
int wifi_request(uint32_t request, struct net_if *iface, void *data, size_t len) {
    k_mutex_lock(&driver_lock, K_FOREVER);
    const struct wifi_mgmt_ops *ops = driver_ops;
    const struct device *dev = driver_dev;
    int rc;
    if (ops == nullptr || iface != net_if_get_wifi_sta()) {
        rc = -BOARD_ENOTSUP;
    } else if (request == NET_REQUEST_WIFI_IFACE_STATUS) {
        // Answered before the up check, so status can be read while the interface is down.
        rc = len != sizeof(struct wifi_iface_status) ? -BOARD_EINVAL
                                                     : ops->iface_status(dev, iface, (struct wifi_iface_status *)data);
    } else if (!net_if_is_up(iface)) {
        rc = -BOARD_ENETDOWN;
    } else if (request == NET_REQUEST_WIFI_SCAN) {
        if (len != sizeof(struct wifi_scan_params)) {
            rc = -BOARD_EINVAL;
        } else if (scanning) {
            rc = -BOARD_EBUSY;
        } else {
            scanning = true;
            // A scan the driver refuses clears the flag again, so that a failed start does not
            // block later requests; after a successful start it is scan_result that clears it.
            rc = ops->scan(dev, iface, (struct wifi_scan_params *)data, scan_result);
            scanning = rc == 0;
        }
    } else if (request == NET_REQUEST_WIFI_CONNECT) {
        rc = len != sizeof(struct wifi_connect_req_params)
                 ? -BOARD_EINVAL
                 : ops->connect(dev, iface, (struct wifi_connect_req_params *)data);
    } else if (request == NET_REQUEST_WIFI_DISCONNECT) {
        rc = ops->disconnect(dev, iface);
    } else {
        rc = -BOARD_ENOTSUP;
    }
    k_mutex_unlock(&driver_lock);
    return rc;
}

}   // namespace

void net_mgmt_init_event_callback(struct net_mgmt_event_callback *cb, net_mgmt_event_handler_t handler,
                                  uint32_t mgmt_event_mask) {
    // Also clears the next link, so this must not be called on a callback that is still in the
    // list: everything behind it would drop out.
    memset(cb, 0, sizeof(*cb));
    cb->handler = handler;
    cb->event_mask = mgmt_event_mask;
}

void net_mgmt_add_event_callback(struct net_mgmt_event_callback *cb) {
    ensure_thread();
    k_mutex_lock(&callbacks_lock, K_FOREVER);
    bool present = false;
    // Linking a callback twice would make the list loop; were it already the head, its next would
    // point to itself. A repeated add therefore does nothing.
    for (struct net_mgmt_event_callback *c = callbacks; c != nullptr; c = c->next) {
        present |= c == cb;
    }
    if (!present) {
        // New callbacks go to the front, so the latest one added is called first, and one added by
        // a handler does not see the event being delivered.
        cb->next = callbacks;
        callbacks = cb;
    }
    k_mutex_unlock(&callbacks_lock);
}

void net_mgmt_del_event_callback(struct net_mgmt_event_callback *cb) {
    ensure_started();
    k_mutex_lock(&callbacks_lock, K_FOREVER);
    // Walks the links rather than the nodes, so removing the head needs no special case. The
    // removed node keeps its own next, which lets deliver go on when a handler removes its own
    // callback.
    for (struct net_mgmt_event_callback **p = &callbacks; *p != nullptr; p = &(*p)->next) {
        if (*p == cb) {
            *p = cb->next;
            break;
        }
    }
    k_mutex_unlock(&callbacks_lock);
}

// Touches the queue but not callbacks_lock, so a driver may raise events from inside a request.
// The payload is copied, so the caller may reuse or drop it on return.
void net_mgmt_event_notify_with_info(uint32_t mgmt_event, struct net_if *iface, const void *info, size_t length) {
    ensure_thread();
    event_record record;
    record.event = mgmt_event;
    record.iface = iface;
    record.length = length < MAX_INFO ? length : MAX_INFO;
    if (info != nullptr && record.length > 0) {
        memcpy(record.info, info, record.length);
    } else {
        // A null info gives a length of 0 whatever length was passed, and handlers then see a null
        // info pointer.
        record.length = 0;
    }
    // Never waits: when 32 records are pending, the new event is dropped and logged while the
    // older ones stay.
    if (k_msgq_put(&queue, &record, K_NO_WAIT) != 0) {
        LOG_WRN("event queue full, event %x dropped", (unsigned)mgmt_event);
    }
}

void net_mgmt_event_notify(uint32_t mgmt_event, struct net_if *iface) {
    net_mgmt_event_notify_with_info(mgmt_event, iface, nullptr, 0);
}

int net_mgmt(uint32_t mgmt_request, struct net_if *iface, void *data, size_t len) {
    ensure_started();
    // Only the top byte is tested here; wifi_request sorts out the individual requests and refuses
    // those it does not know.
    if ((mgmt_request & 0xff000000u) == 0x56000000u) {
        return wifi_request(mgmt_request, iface, data, len);
    }
    return -BOARD_ENOTSUP;
}

void ks_wifi_driver_register(const struct device *dev, const struct wifi_mgmt_ops *ops) {
    ensure_started();
    // Device and ops change together under the lock, so a request never pairs one driver's ops
    // with another's device.
    k_mutex_lock(&driver_lock, K_FOREVER);
    driver_dev = dev;
    driver_ops = ops;
    k_mutex_unlock(&driver_lock);
}

void wifi_mgmt_raise_connect_result_event(struct net_if *iface, int status) {
    // The status travels as a struct in the payload; it may live on this stack because the notify
    // call copies it.
    struct wifi_status s = {status};
    net_mgmt_event_notify_with_info(NET_EVENT_WIFI_CONNECT_RESULT, iface, &s, sizeof(s));
}

void wifi_mgmt_raise_disconnect_result_event(struct net_if *iface, int status) {
    struct wifi_status s = {status};
    net_mgmt_event_notify_with_info(NET_EVENT_WIFI_DISCONNECT_RESULT, iface, &s, sizeof(s));
}
