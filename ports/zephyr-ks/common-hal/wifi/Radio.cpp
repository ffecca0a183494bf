// The Wi-Fi radio over the RTOS's station interface and Wi-Fi management
// layer: initialisation, enabling, host name, scans channel by channel,
// association and the addresses the network gives, and round trips.
//
// Events arrive on the RTOS's network-management thread. The handler
// touches only the active scan's queue and signal and the connect answer,
// always inside the critical section, which is also held wherever the main
// thread ends a scan: so the handler never writes into a scan object that
// is being dropped.
#include <stdio.h>
#include <string.h>

#include <zephyr/kernel.h>
#include <zephyr/net/dns_resolve.h>
#include <zephyr/net/hostname.h>
#include <zephyr/net/net_if.h>
#include <zephyr/net/net_mgmt.h>
#include <zephyr/net/socket.h>
#include <zephyr/net/wifi_mgmt.h>
#include <zephyr/sys/printk.h>

#include "main.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/moderrno.h"
#include "shared-bindings/wifi/__init__.h"
#include "shared-module/wifi/__init__.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/tick.h"
#include "supervisor/shared/workflow.h"
#include "ports/zephyr-ks/supervisor/port_internal.h"

// Turns requests on the station interface into results the main thread can wait for.
// Initialisation comes first: it finds the interfaces, prepares the connect semaphore, registers
// the event callbacks and brings the radio up. A scan then lives in current_scan: starting it
// requests one channel, the event handler queues the records, and each call for the next network
// drains that queue or, on the channel's done signal, requests the following channel. Association
// sends a single request and polls the semaphore that the handler gives. Disabling or resetting
// the radio ends a running scan before the interface goes down.
wifi_radio_obj_t common_hal_wifi_radio_obj;

namespace {

// The radio's answer to a scan request while its last channel scan runs.
constexpr int OM_EBUSY_RADIO = 16;

// Nothing here clears this, not even wifi_reset, so the semaphore, the callbacks and the host name
// are set up at most once; later calls of the init can only enable the radio again.
bool wifi_inited;
// Decides whether the end of a run takes the radio down: wifi_user_reset leaves it up when only a
// call with user_initiated false asked for it.
bool wifi_user_initiated;

// Two callback records because one net_mgmt mask can only cover events of a single layer. They are
// static since the management layer keeps them linked in its list after registration.
struct net_mgmt_event_callback wifi_cb;
struct net_mgmt_event_callback ipv4_cb;

// The answer to the last connect request: given when it arrives.
struct k_sem connect_sem;
// Written by the handler before it gives connect_sem and read by the connect loop after taking it,
// so the semaphore orders the two threads.
volatile int connect_status;

// clang-format off
const uint8_t channel_order[] = {6, 1, 11, 3, 9, 13, 2, 4, 8, 12, 5, 7, 10, 14, 0};
// clang-format on

const char *event_name(uint32_t event) {
    // The connect result has to stay in this table: event_handler returns early for an event
    // without a name, before the code that wakes the connect loop. IPv4 events have no entry, so
    // they are only logged by number.
    switch (event) {
        case NET_EVENT_WIFI_CONNECT_RESULT:
            return "NET_EVENT_WIFI_CONNECT_RESULT";
        case NET_EVENT_WIFI_DISCONNECT_RESULT:
            return "NET_EVENT_WIFI_DISCONNECT_RESULT";
        case NET_EVENT_WIFI_TWT:
            return "NET_EVENT_WIFI_TWT";
        case NET_EVENT_WIFI_RAW_SCAN_RESULT:
            return "NET_EVENT_WIFI_RAW_SCAN_RESULT";
        case NET_EVENT_WIFI_AP_ENABLE_RESULT:
            return "NET_EVENT_WIFI_AP_ENABLE_RESULT";
        case NET_EVENT_WIFI_AP_DISABLE_RESULT:
            return "NET_EVENT_WIFI_AP_DISABLE_RESULT";
        case NET_EVENT_WIFI_AP_STA_CONNECTED:
            return "NET_EVENT_WIFI_AP_STA_CONNECTED";
        case NET_EVENT_WIFI_AP_STA_DISCONNECTED:
            return "NET_EVENT_WIFI_AP_STA_DISCONNECTED";
        default:
            return nullptr;
    }
}

// Has to return quickly and without blocking, since other network events wait on the same thread.
// Scan events are dealt with first and return; the rest are logged, and only a connect result does
// more than that.
void event_handler(struct net_mgmt_event_callback *cb, uint32_t event, struct net_if *iface) {
    (void)iface;
    if (event == NET_EVENT_WIFI_SCAN_RESULT) {
        unsigned int key = irq_lock();
        wifi_scannednetworks_obj_t *scan = common_hal_wifi_radio_obj.current_scan;
        // The queue copies the record, so cb->info need not outlive the event. It holds 10
        // records; when it is full, a further one is dropped instead of waited for. Without an
        // active scan the result is ignored.
        if (scan != nullptr && cb->info != nullptr && k_msgq_put(&scan->msgq, cb->info, K_NO_WAIT) != 0) {
            printk("Dropping scan result!\n");
        }
        irq_unlock(key);
        return;
    }
    if (event == NET_EVENT_WIFI_SCAN_DONE) {
        k_tid_t t = k_current_get();
        printk("NET_EVENT_WIFI_SCAN_DONE (thread: %s prio=%d)\n", k_thread_name_get(t), k_thread_priority_get(t));
        unsigned int key = irq_lock();
        wifi_scannednetworks_obj_t *scan = common_hal_wifi_radio_obj.current_scan;
        if (scan != nullptr) {
            // Wakes whichever k_poll is waiting on this channel: the one in
            // common_hal_wifi_scannednetworks_next or the one in scan_stop.
            k_poll_signal_raise(&scan->channel_done, 0);
        }
        irq_unlock(key);
        return;
    }
    const char *name = event_name(event);
    if (name == nullptr) {
        printk("unhandled net event %x\n", (unsigned)event);
        return;
    }
    printk("%s\n", name);
    // An event with too short a payload gives no answer, and the connect loop goes on waiting for
    // a proper one or its deadline.
    if (event == NET_EVENT_WIFI_CONNECT_RESULT && cb->info_length >= sizeof(struct wifi_status)) {
        connect_status = static_cast<const struct wifi_status *>(cb->info)->status;
        k_sem_give(&connect_sem);
    }
}

void print_status(const char *which, struct net_if *iface) {
    printk("%s is %s\n", which, net_if_is_up(iface) ? "up" : "down");
    printk("%s carrier is %s\n", which, net_if_is_carrier_ok(iface) ? "ok" : "not ok");
    printk("%s is %s\n", which, net_if_is_dormant(iface) ? "dormant" : "not dormant");
}

void to_bytes(const struct net_in_addr *a, uint8_t out[4]) { memcpy(out, a->s4_addr, 4); }

// ---- Scans --------------------------------------------------------------------------

// Starts the next channel of the scan's range, or marks the scan done. 0 or
// a negative errno.
int scan_next_channel(wifi_scannednetworks_obj_t *self) {
    uint8_t channel = 0;
    // The index survives between calls, so each call resumes behind the last channel taken. For
    // the range 1 to 5 the calls skip 6, take 1, skip 11, take 3, and go on with 2, 4 and 5. The
    // closing 0 leaves channel at 0, which means nothing is left.
    while (self->current_channel_index < sizeof(channel_order)) {
        uint8_t c = channel_order[self->current_channel_index++];
        if (c == 0 || (c >= self->start_channel && c <= self->end_channel)) {
            channel = c;
            break;
        }
    }
    // Has to come before the request: a done event that arrived quickly would be wiped by a later
    // init. It also clears the previous channel's signal, which would otherwise be taken as the
    // end of this one.
    k_poll_signal_init(&self->channel_done);
    k_poll_event_init(&self->events[2], K_POLL_TYPE_SIGNAL, K_POLL_MODE_NOTIFY_ONLY, &self->channel_done);
    if (channel == 0) {
        // Only says that no channel follows; records may still sit in the queues, and the reader
        // hands those out before it reports the end.
        self->done = true;
        return 0;
    }
    struct wifi_scan_params params;
    memset(&params, 0, sizeof(params));
    params.band_chan[0].band = WIFI_FREQ_BAND_2_4_GHZ;
    params.band_chan[0].channel = channel;
    // A channel scan of a scan stopped just before may still be running in
    // the radio (a few ms): wait for it rather than fail.
    int rc = net_mgmt(NET_REQUEST_WIFI_SCAN, self->netif, &params, sizeof(params));
    // Bounded at 100 retries with 2 ms sleeps, so after roughly 200 ms a radio that is still busy
    // counts as a failure.
    for (int tries = 0; rc == -OM_EBUSY_RADIO && tries < 100; tries++) {
        k_msleep(2);
        rc = net_mgmt(NET_REQUEST_WIFI_SCAN, self->netif, &params, sizeof(params));
    }
    if (rc != 0) {
        printk("Failed to start wifi scan %d\n", rc);
        self->done = true;
        return rc;
    }
    // Set only once the radio has accepted the request, because scan_stop takes it as a promise
    // that a done event will come.
    self->channel_scan_in_progress = true;
    return 0;
}

// Ends the scan. A channel scan still running in the radio is waited for
// (its done event comes after all its results, at most a few ms), so that
// none of its results can reach the next scan.
void scan_stop(wifi_scannednetworks_obj_t *self) {
    // Done events are signalled to current_scan only, so waiting on any other scan object would
    // just use up the full second. If the signal is already raised, the poll returns at once.
    if (self->channel_scan_in_progress && common_hal_wifi_radio_obj.current_scan == self) {
        struct k_poll_event done;
        k_poll_event_init(&done, K_POLL_TYPE_SIGNAL, K_POLL_MODE_NOTIFY_ONLY, &self->channel_done);
        (void)k_poll(&done, 1, K_MSEC(1000));
    }
    self->channel_scan_in_progress = false;
    // Once current_scan is cleared under the lock, the handler can no longer reach this object, so
    // the queues below are emptied without holding it.
    unsigned int key = irq_lock();
    self->done = true;
    if (common_hal_wifi_radio_obj.current_scan == self) {
        common_hal_wifi_radio_obj.current_scan = nullptr;
    }
    irq_unlock(key);
    void *item;
    // These networks were made from records but never handed out. With both queues empty and done
    // set, a further call for the next network returns null without waiting.
    while ((item = k_fifo_get(&self->fifo, K_NO_WAIT)) != nullptr) {
        m_free(item);
    }
    k_msgq_purge(&self->msgq);
}

bool interrupted(void) { return om_hal_is_interrupted(); }

}   // namespace

// ---- Initialisation and enabling -------------------------------------------------

int common_hal_wifi_init(bool user_initiated) {
    wifi_radio_obj_t *self = &common_hal_wifi_radio_obj;
    printk("common_hal_wifi_init\n");
    // The first call may come with user_initiated false and a user's call follow later: that one
    // marks the radio as the user's and enables it. Further user calls return 0 and change
    // nothing, so a radio the user has disabled stays disabled.
    if (wifi_inited) {
        if (user_initiated && !wifi_user_initiated) {
            wifi_user_initiated = true;
            return common_hal_wifi_radio_set_enabled(self, true);
        }
        return 0;
    }
    wifi_inited = true;
    wifi_user_initiated = user_initiated;
    self->base.type = &wifi_radio_type;
    self->sta_netif = net_if_get_wifi_sta();
    self->ap_netif = net_if_get_wifi_sap();
    printk("sta_netif %p\n", (void *)self->sta_netif);
    printk("ap_netif %p\n", (void *)self->ap_netif);
    // Has to precede the callback registration, since the handler gives this semaphore. The limit
    // of 1 folds repeated answers into one.
    k_sem_init(&connect_sem, 0, 1);
    struct wifi_iface_status status;
    if (self->sta_netif != nullptr) {
        int rc = net_mgmt(NET_REQUEST_WIFI_IFACE_STATUS, self->sta_netif, &status, sizeof(status));
        if (rc != 0) {
            return rc;
        }
        print_status("STA", self->sta_netif);
    }
    if (self->ap_netif != nullptr) {
        print_status("AP", self->ap_netif);
    }
    net_mgmt_init_event_callback(&wifi_cb, event_handler, _NET_WIFI_EVENT);
    net_mgmt_add_event_callback(&wifi_cb);
    net_mgmt_init_event_callback(&ipv4_cb, event_handler, _NET_IPV4_EVENT);
    net_mgmt_add_event_callback(&ipv4_cb);

    char hostname[NET_HOSTNAME_MAX_LEN + 1];
    // A host name from the settings wins; a missing, unreadable or empty one leads to the default
    // built below.
    if (settings_get_str("KESTRUN_WIFI_HOSTNAME", hostname, sizeof(hostname)) != SETTINGS_OK || hostname[0] == 0) {
        const uint8_t *mac = nullptr;
        struct net_linkaddr *link = net_if_get_link_addr(self->sta_netif);
        if (link == nullptr || link->len < 6) {
            printk("MAC address too short\n");
        } else {
            mac = link->addr;
        }
        // "ks-<board id>-<MAC>": 46 characters, the board id's "_" as "-"
        // so that the default is a valid host name.
        int n = snprintf(hostname, 48, "ks-%s", KESTRUN_BOARD_ID);
        for (int i = 0; i < n; i++) {
            hostname[i] = hostname[i] == '_' ? '-' : hostname[i];
        }
        // The dash and 12 hex digits need 13 characters, and the 48 bytes include the terminator,
        // so the MAC fits whole while n is at most 34. A longer board id cuts its end off.
        if (mac != nullptr && n < 47) {
            snprintf(hostname + n, 48 - (size_t)n, "-%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                     mac[5]);
        }
    }
    int rc = net_hostname_set(hostname, strlen(hostname));
    if (rc != 0) {
        return rc;
    }
    rc = common_hal_wifi_radio_set_enabled(self, true);
    printk("common_hal_wifi_init done\n");
    return rc;
}

void wifi_user_reset(void) {
    // Clearing the flag afterwards lets the next run's user call enable the radio again through
    // the early path of the init.
    if (wifi_user_initiated) {
        wifi_reset();
    }
    wifi_user_initiated = false;
}

void wifi_reset(void) {
    printk("wifi_reset\n");
    wifi_radio_obj_t *self = &common_hal_wifi_radio_obj;
    // The scan ends while the interface is still up, because scan_stop may wait for a done event
    // from the radio.
    if (self->current_scan != nullptr) {
        scan_stop(self->current_scan);
    }
    if (self->sta_netif != nullptr) {
        net_mgmt(NET_REQUEST_WIFI_DISCONNECT, self->sta_netif, nullptr, 0);
    }
    (void)common_hal_wifi_radio_set_enabled(self, false);
    supervisor_workflow_reset();
}

void common_hal_wifi_gc_collect(void) {
    wifi_scannednetworks_obj_t *scan = common_hal_wifi_radio_obj.current_scan;
    // The radio object is not on the collected heap, so nothing else need refer to a running scan.
    // Without this root a scan that its user has dropped could be swept while the handler still
    // writes into its queue.
    if (scan != nullptr) {
        gc_collect_root(reinterpret_cast<void **>(&common_hal_wifi_radio_obj.current_scan), 1);
    }
}

bool common_hal_wifi_radio_get_enabled(wifi_radio_obj_t *self) { return self->started; }

// Asking for the state the radio is already in does nothing and returns 0.
int common_hal_wifi_radio_set_enabled(wifi_radio_obj_t *self, bool enabled) {
    if (enabled && !self->started) {
        int rc = net_if_up(self->sta_netif);
        // An interface that is already up is as good as one brought up here; the same goes for one
        // already down below.
        if (rc != 0 && rc != -OM_EALREADY) {
            return rc;
        }
        self->started = true;
        self->current_scan = nullptr;
    } else if (!enabled && self->started) {
        if (self->current_scan != nullptr) {
            scan_stop(self->current_scan);
        }
        net_mgmt(NET_REQUEST_WIFI_DISCONNECT, self->sta_netif, nullptr, 0);
        int rc = net_if_down(self->sta_netif);
        if (rc != 0 && rc != -OM_EALREADY) {
            // started stays true when the interface won't go down, so a later call tries again,
            // although the scan and the association have already been ended.
            return rc;
        }
        self->started = false;
    }
    return 0;
}

const char *common_hal_wifi_radio_get_hostname(wifi_radio_obj_t *self) {
    (void)self;
    return net_hostname_get();
}

int common_hal_wifi_radio_set_hostname(wifi_radio_obj_t *self, const char *hostname, size_t len) {
    (void)self;
    return net_hostname_set(hostname, len);
}

bool common_hal_wifi_radio_get_mac_address(wifi_radio_obj_t *self, uint8_t mac[6]) {
    struct net_linkaddr *link = net_if_get_link_addr(self->sta_netif);
    if (link == nullptr || link->len < 6) {
        return false;
    }
    memcpy(mac, link->addr, 6);
    return true;
}

// ---- Scans --------------------------------------------------------------------------

int common_hal_wifi_radio_start_scanning_networks(wifi_radio_obj_t *self, uint8_t start_channel, uint8_t stop_channel,
                                                  wifi_scannednetworks_obj_t *scan) {
    printk("common_hal_wifi_radio_start_scanning_networks\n");
    // Only one scan can run, as current_scan is the single place the handler delivers to.
    if (self->current_scan != nullptr) {
        printk("Already scanning for wifi networks\n");
        return WIFI_SCAN_ALREADY_SCANNING;
    }
    if (!self->started) {
        printk("WiFi is not enabled\n");
        return WIFI_SCAN_NOT_ENABLED;
    }
    scan->base.type = &wifi_scannednetworks_type;
    scan->start_channel = start_channel;
    scan->end_channel = stop_channel;
    scan->current_channel_index = 0;
    scan->done = false;
    scan->channel_scan_in_progress = false;
    scan->netif = self->sta_netif;
    k_msgq_init(&scan->msgq, scan->msgq_buffer, sizeof(struct wifi_scan_result), WIFI_SCAN_QUEUE_LENGTH);
    k_fifo_init(&scan->fifo);
    // The interrupt semaphore is among the events so that Ctrl-C can end a wait without a time
    // limit. The third event is prepared anew for each channel by scan_next_channel.
    k_poll_event_init(&scan->events[0], K_POLL_TYPE_SEM_AVAILABLE, K_POLL_MODE_NOTIFY_ONLY, &om_interrupt_sem);
    k_poll_event_init(&scan->events[1], K_POLL_TYPE_MSGQ_DATA_AVAILABLE, K_POLL_MODE_NOTIFY_ONLY, &scan->msgq);
    // The scan is published after its queue is ready and before the first request, because results
    // may arrive as soon as the radio has that request.
    unsigned int key = irq_lock();
    self->current_scan = scan;
    irq_unlock(key);
    int rc = scan_next_channel(scan);
    // Clears current_scan too, otherwise the failed scan would block later ones as already
    // running.
    if (rc != 0) {
        scan_stop(scan);
    }
    return rc;
}

void common_hal_wifi_radio_stop_scanning_networks(wifi_radio_obj_t *self) {
    if (self->current_scan != nullptr) {
        scan_stop(self->current_scan);
    }
}

// Returns one network per call and blocks until there is one. Null with *err at 0 means the scan
// has ended or was interrupted; null with a negative *err means the next channel could not be
// started.
om_obj_t common_hal_wifi_scannednetworks_next(wifi_scannednetworks_obj_t *self, int *err) {
    *err = 0;
    for (;;) {
        if (self->done && k_fifo_is_empty(&self->fifo) && k_msgq_num_used_get(&self->msgq) == 0) {
            return OM_OBJ_NULL;
        }
        if (!k_fifo_is_empty(&self->fifo) || k_msgq_num_used_get(&self->msgq) > 0) {
            break;
        }
        if (self->done) {
            return OM_OBJ_NULL;
        }
        // Wakes for an interrupt, a queued record or the end of the channel; the checks below sort
        // out which it was.
        k_poll(self->events, 3, K_FOREVER);
        if (interrupted()) {
            scan_stop(self);
            return OM_OBJ_NULL;
        }
        // Left untaken, the semaphore would make each following k_poll return at once and turn the
        // wait into a busy loop.
        if (self->events[0].state == K_POLL_STATE_SEM_AVAILABLE) {
            (void)k_sem_take(&om_interrupt_sem, K_NO_WAIT);   // a stale wake, no interrupt pending
        }
        // Records go before the done signal. The signal stays raised, so the next channel is
        // requested only when a later call finds both queues empty, and the records of several
        // channels do not pile up in the 10 slots.
        if (k_msgq_num_used_get(&self->msgq) > 0) {
            break;
        }
        unsigned int signaled = 0;
        int result = 0;
        k_poll_signal_check(&self->channel_done, &signaled, &result);
        if (signaled) {
            // Cleared before the next request, which sets it again if the radio accepts; after the
            // last channel it stays false and scan_stop has nothing to wait for.
            self->channel_scan_in_progress = false;
            int rc = scan_next_channel(self);
            if (rc != 0) {
                *err = rc;
                scan_stop(self);
                return OM_OBJ_NULL;
            }
        }
    }
    struct wifi_scan_result record;
    // Moves all waiting records into heap objects at once, which frees the queue's slots for the
    // handler; the extra networks wait in the fifo for later calls.
    while (k_msgq_get(&self->msgq, &record, K_NO_WAIT) == 0) {
        wifi_network_obj_t *net = om_obj_malloc(wifi_network_obj_t, &wifi_network_type);
        net->scan_result = record;
        // The kernel uses the first word of a fifo item as its link, which here overwrites the
        // object's type.
        k_fifo_put(&self->fifo, net);
    }
    wifi_network_obj_t *net = static_cast<wifi_network_obj_t *>(k_fifo_get(&self->fifo, K_NO_WAIT));
    if (net == nullptr) {
        return OM_OBJ_NULL;
    }
    // Restores the type word that the fifo used as its link; without it the object would not be
    // recognisable as a network.
    net->base.type = &wifi_network_type;
    return om_obj_from_ptr(net);
}

// ---- Association and addresses -------------------------------------------------------

wifi_radio_error_t common_hal_wifi_radio_connect(wifi_radio_obj_t *self, const uint8_t *ssid, size_t ssid_len,
                                                 const uint8_t *password, size_t password_len, uint8_t channel,
                                                 om_float_t timeout_s, const uint8_t *bssid, size_t bssid_len) {
    struct wifi_connect_req_params params;
    memset(&params, 0, sizeof(params));
    params.ssid = ssid;
    params.ssid_length = (uint8_t)ssid_len;
    params.psk = password;
    params.psk_length = (uint8_t)password_len;
    params.band = WIFI_FREQ_BAND_2_4_GHZ;
    params.channel = channel == 0 ? WIFI_CHANNEL_ANY : channel;
    // An empty password selects an open network, any other a pre-shared key.
    params.security = password_len == 0 ? WIFI_SECURITY_TYPE_NONE : WIFI_SECURITY_TYPE_PSK;
    params.mfp = WIFI_MFP_OPTIONAL;
    // A BSSID of any other length is ignored and the field stays zeroed, as it does when none is
    // given.
    if (bssid != nullptr && bssid_len == WIFI_MAC_ADDR_LEN) {
        memcpy(params.bssid, bssid, WIFI_MAC_ADDR_LEN);
    }
    // A timeout of zero or less becomes 0, which sets no deadline in the loop below.
    uint32_t timeout_ms = timeout_s > 0 ? (uint32_t)(timeout_s * 1000) : 0;
    // Rounded up to whole seconds so that the radio's limit is not shorter than the one kept here:
    // 2.5 s gives 2500 ms and then 3 s.
    params.timeout = (int)((timeout_ms + 999) / 1000);
    // Drops an answer left over from an earlier attempt that timed out or was interrupted; it
    // would otherwise be taken for the answer to this request.
    k_sem_reset(&connect_sem);
    int rc = net_mgmt(NET_REQUEST_WIFI_CONNECT, self->sta_netif, &params, sizeof(params));
    if (rc != 0) {
        return WIFI_RADIO_ERROR_CONNECTION_FAIL;
    }
    // The radio answers within its own limit; a timeout given here caps it.
    uint64_t start = supervisor_ticks_ms64();
    // Waits in slices of 10 ms so that background callbacks keep running and an interrupt is
    // noticed soon. Giving up either way sends a disconnect, so the attempt does not carry on in
    // the radio.
    for (;;) {
        background_callback_run_all();
        if (interrupted()) {
            net_mgmt(NET_REQUEST_WIFI_DISCONNECT, self->sta_netif, nullptr, 0);
            return WIFI_RADIO_ERROR_UNSPECIFIED;
        }
        if (k_sem_take(&connect_sem, K_MSEC(10)) == 0) {
            break;
        }
        // Checked after the semaphore, so an answer that arrives in the last slice still counts.
        if (timeout_ms != 0 && supervisor_ticks_ms64() - start >= timeout_ms) {
            net_mgmt(NET_REQUEST_WIFI_DISCONNECT, self->sta_netif, nullptr, 0);
            return WIFI_RADIO_ERROR_HANDSHAKE_TIMEOUT;
        }
    }
    // The radio's own timeout reads the same to the caller as the deadline above; a status without
    // a case becomes a plain connection failure.
    switch (connect_status) {
        case WIFI_STATUS_CONN_SUCCESS:
            return WIFI_RADIO_ERROR_NONE;
        case WIFI_STATUS_CONN_AP_NOT_FOUND:
            return WIFI_RADIO_ERROR_NO_AP_FOUND;
        case WIFI_STATUS_CONN_WRONG_PASSWORD:
            return WIFI_RADIO_ERROR_AUTH_FAIL;
        case WIFI_STATUS_CONN_TIMEOUT:
            return WIFI_RADIO_ERROR_HANDSHAKE_TIMEOUT;
        default:
            return WIFI_RADIO_ERROR_CONNECTION_FAIL;
    }
}

bool common_hal_wifi_radio_get_connected(wifi_radio_obj_t *self) {
    if (!self->started) {
        return false;
    }
    struct wifi_iface_status status;
    memset(&status, 0, sizeof(status));
    // Tells of the link only: an IPv4 address may still be missing when this is true.
    return net_mgmt(NET_REQUEST_WIFI_IFACE_STATUS, self->sta_netif, &status, sizeof(status)) == 0 &&
           status.state == WIFI_STATE_COMPLETED;
}

bool common_hal_wifi_radio_get_ap_info(wifi_radio_obj_t *self, struct wifi_scan_result *out) {
    struct wifi_iface_status status;
    memset(&status, 0, sizeof(status));
    if (!self->started || net_mgmt(NET_REQUEST_WIFI_IFACE_STATUS, self->sta_netif, &status, sizeof(status)) != 0 ||
        status.state != WIFI_STATE_COMPLETED) {
        return false;
    }
    // Fills the same record a scan delivers, so the current access point can be handled like a
    // scanned network. On failure out is left untouched.
    memset(out, 0, sizeof(*out));
    size_t len = status.ssid_len > WIFI_SSID_MAX_LEN ? WIFI_SSID_MAX_LEN : status.ssid_len;
    memcpy(out->ssid, status.ssid, len);
    out->ssid_length = (uint8_t)len;
    out->band = status.band;
    out->channel = (uint8_t)status.channel;
    out->security = status.security;
    out->mfp = status.mfp;
    out->rssi = (int8_t)status.rssi;
    memcpy(out->mac, status.bssid, WIFI_MAC_ADDR_LEN);
    out->mac_length = WIFI_MAC_ADDR_LEN;
    return true;
}

bool common_hal_wifi_radio_get_ipv4_address(wifi_radio_obj_t *self, uint8_t out[4]) {
    // Asking for the preferred state passes over an address that is still tentative; null means
    // there is no usable one yet.
    struct net_in_addr *a = net_if_ipv4_get_global_addr(self->sta_netif, NET_ADDR_PREFERRED);
    if (a == nullptr) {
        return false;
    }
    to_bytes(a, out);
    return true;
}

bool common_hal_wifi_radio_get_ipv4_gateway(wifi_radio_obj_t *self, uint8_t out[4]) {
    // The address decides whether there is an answer: without one, no gateway is reported.
    if (net_if_ipv4_get_global_addr(self->sta_netif, NET_ADDR_PREFERRED) == nullptr) {
        return false;
    }
    struct net_in_addr gw = net_if_ipv4_get_gw(self->sta_netif);
    to_bytes(&gw, out);
    return true;
}

bool common_hal_wifi_radio_get_ipv4_subnet(wifi_radio_obj_t *self, uint8_t out[4]) {
    struct net_in_addr *a = net_if_ipv4_get_global_addr(self->sta_netif, NET_ADDR_PREFERRED);
    if (a == nullptr) {
        return false;
    }
    struct net_in_addr mask = net_if_ipv4_get_netmask_by_addr(self->sta_netif, a);
    to_bytes(&mask, out);
    return true;
}

bool common_hal_wifi_radio_get_ipv4_dns(wifi_radio_obj_t *self, uint8_t out[4]) {
    (void)self;
    struct dns_resolve_context *ctx = dns_resolve_get_default();
    const struct net_sockaddr *sa = &ctx->servers[0].dns_server;
    // Only the first server is looked at; an entry that is unset or not IPv4 counts as none.
    if (sa->sa_family != NET_AF_INET) {
        return false;
    }
    to_bytes(&net_sin(sa)->sin_addr, out);
    return true;
}

void common_hal_wifi_radio_set_ipv4_dns(wifi_radio_obj_t *self, const uint8_t ip[4]) {
    (void)self;
    struct net_sockaddr sa;
    memset(&sa, 0, sizeof(sa));
    net_sin(&sa)->sin_family = NET_AF_INET;
    // 53 is the standard DNS port, stored in network byte order.
    net_sin(&sa)->sin_port = net_htons(53);
    memcpy(net_sin(&sa)->sin_addr.s4_addr, ip, 4);
    // The list ends with a null pointer, which is how the resolver finds its length.
    const struct net_sockaddr *servers[] = {&sa, nullptr};
    dns_resolve_reconfigure(dns_resolve_get_default(), nullptr, servers);
}

uint32_t wifi_radio_get_ipv4_address(wifi_radio_obj_t *self) {
    uint8_t ip[4];
    if (!common_hal_wifi_radio_get_ipv4_address(self, ip)) {
        return 0;
    }
    return (uint32_t)ip[0] | ((uint32_t)ip[1] << 8) | ((uint32_t)ip[2] << 16) | ((uint32_t)ip[3] << 24);
}

int common_hal_wifi_radio_ping(wifi_radio_obj_t *self, const uint8_t ip[4], om_float_t timeout_s) {
    (void)self;
    struct net_in_addr addr;
    memcpy(addr.s4_addr, ip, 4);
    // Zero and negative timeouts become 0, 0.5 s becomes 500 ms, and anything above 60 s is held
    // at 60000 ms, which also keeps the conversion to int in range.
    int timeout_ms = timeout_s <= 0 ? 0 : timeout_s > 60 ? 60000 : (int)(timeout_s * 1000);
    return net_ping_ipv4(&addr, timeout_ms, interrupted);
}
