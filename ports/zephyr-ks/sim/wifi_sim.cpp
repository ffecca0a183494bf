// The simulated Wi-Fi radio: the station interface's driver, answering
// scans and connects from the list of access points (see wifi_sim.h).
//
// Each scan and connect runs on a short-lived thread of its own that
// sleeps the radio's time and then reports through the management layer's
// callbacks and events. A request generation count, bumped by every
// connect and disconnect, lets a late connect answer see that it was
// overtaken and drop its result.
#include "sim/wifi_sim.h"

#include "sim/bench/bench.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <ks_rtos/boot.h>
#include <zephyr/net/dns_resolve.h>
#include <zephyr/net/net_if.h>
#include <zephyr/net/wifi_mgmt.h>

namespace {

constexpr size_t MAX_NETWORKS = 32;
constexpr int SCAN_DWELL_MS = 5;
constexpr int CONNECT_MS = 10;

// One access point and what it hands to the board. The ssid is counted by ssid_len and has no
// terminator, while the password is a C string, empty for an open network.
struct network_t {
    uint8_t ssid[WIFI_SSID_MAX_LEN];
    uint8_t ssid_len;
    char password[WIFI_PSK_MAX_LEN + 1];
    uint8_t security;
    uint8_t channel;
    int8_t rssi;
    uint8_t bssid[WIFI_MAC_ADDR_LEN];
    struct net_in_addr address, gateway, subnet, dns;
};

// Guards the four variables below. The scan, connect and disconnect paths copy what they need
// under it and release it before they run callbacks, change the interface or raise events.
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
// Entries are only appended, never moved or removed, so an index such as the one in associated
// stays valid.
network_t networks[MAX_NETWORKS];
size_t network_count;
// The association: index into networks, or -1.
int associated = -1;
// Compared only for equality with the number a connect_job took, so wrapping is harmless.
unsigned generation;

const struct device radio_device = {"wifi", nullptr};

// When a signal interrupts it, nanosleep stores the time left in ts, so the loop sleeps just the
// remainder.
void sleep_ms(int ms) {
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

// Reads a table entry, so scan_thread calls it with the lock held. Fields not set here stay zero.
void to_result(const network_t &n, struct wifi_scan_result *r) {
    memset(r, 0, sizeof(*r));
    memcpy(r->ssid, n.ssid, n.ssid_len);
    r->ssid_length = n.ssid_len;
    r->band = WIFI_FREQ_BAND_2_4_GHZ;
    r->channel = n.channel;
    r->security = n.security;
    r->mfp = WIFI_MFP_OPTIONAL;
    r->rssi = n.rssi;
    memcpy(r->mac, n.bssid, WIFI_MAC_ADDR_LEN);
    r->mac_length = WIFI_MAC_ADDR_LEN;
}

// ---- Scans ----------------------------------------------------------------------------

struct scan_job {
    struct net_if *iface;
    scan_result_cb_t cb;
    // The channels in visiting order, of which the first n_channels are set; a full scan uses all
    // 14 places.
    uint8_t channels[14];
    int n_channels;
};

// Owns the job and frees it at the end. Results come grouped by channel in visiting order, and in
// table order within a channel; a full scan takes about 14 * 5 = 70 ms.
void *scan_thread(void *arg) {
    scan_job *job = static_cast<scan_job *>(arg);
    for (int i = 0; i < job->n_channels; i++) {
        sleep_ms(SCAN_DWELL_MS);
        struct wifi_scan_result found[MAX_NETWORKS];
        size_t n = 0;
        // Matches are copied to found under the lock and reported after it is released, so a
        // callback that calls back into the radio does not deadlock.
        pthread_mutex_lock(&lock);
        for (size_t k = 0; k < network_count; k++) {
            if (networks[k].channel == job->channels[i]) {
                to_result(networks[k], &found[n++]);
            }
        }
        pthread_mutex_unlock(&lock);
        for (size_t k = 0; k < n; k++) {
            job->cb(job->iface, 0, &found[k]);
        }
    }
    // A null result marks the end of the scan; it is sent even when nothing was found.
    job->cb(job->iface, 0, nullptr);
    delete job;
    return nullptr;
}

// The threads are detached because nothing joins them. On false, fn never ran and arg still
// belongs to the caller, which must free it.
bool start_thread(void *(*fn)(void *), void *arg) {
    pthread_t t;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    bool ok = pthread_create(&t, &attr, fn, arg) == 0;
    pthread_attr_destroy(&attr);
    return ok;
}

// Copies the request into a job, since the thread goes on after this call has returned and must
// not depend on params.
int radio_scan(const struct device *, struct net_if *iface, struct wifi_scan_params *params, scan_result_cb_t cb) {
    scan_job *job = new scan_job;
    job->iface = iface;
    job->cb = cb;
    job->n_channels = 0;
    // The channel list ends at its first zero entry or at its size limit, whichever comes first.
    for (int i = 0; i < WIFI_MGMT_SCAN_CHAN_MAX_MANUAL && params->band_chan[i].channel != 0; i++) {
        job->channels[job->n_channels++] = params->band_chan[i].channel;
    }
    // No channel named means a scan of all of them, 1 to 14.
    if (job->n_channels == 0) {
        for (uint8_t c = 1; c <= 14; c++) {
            job->channels[job->n_channels++] = c;
        }
    }
    if (!start_thread(scan_thread, job)) {
        delete job;
        return -12;   // ENOMEM
    }
    return 0;
}

// ---- Association ----------------------------------------------------------------------

struct connect_job {
    struct net_if *iface;
    // The value of the global count when this connect was made; connect_thread compares the two to
    // see whether it is still the latest request.
    unsigned generation;
    uint8_t ssid[WIFI_SSID_MAX_LEN];
    uint8_t ssid_len;
    char psk[WIFI_PSK_MAX_LEN + 1];
    uint8_t channel;
    uint8_t bssid[WIFI_MAC_ADDR_LEN];
};

// An all-zero BSSID stands for "any access point", so connect_thread compares the address only
// when some byte is set.
bool bssid_given(const uint8_t *b) {
    for (int i = 0; i < WIFI_MAC_ADDR_LEN; i++) {
        if (b[i] != 0) {
            return true;
        }
    }
    return false;
}

// Drops the association (lock held); returns the address to remove.
bool leave_locked(struct net_in_addr *addr) {
    // On false, *addr is left unset, so callers use it only after true. They take the address off
    // the interface themselves once they have released the lock.
    if (associated < 0) {
        return false;
    }
    *addr = networks[associated].address;
    associated = -1;
    return true;
}

// Undoes what connect_thread did to the interface: the address goes, the carrier drops and the
// interface is dormant again.
void remove_address(struct net_if *iface, const struct net_in_addr *addr) {
    net_if_ipv4_addr_rm(iface, addr);
    net_if_carrier_off(iface);
    net_if_dormant_on(iface);
}

// Waits, then decides the outcome under the lock and applies it to the interface after releasing
// it. Owns the job and frees it on both ways out.
void *connect_thread(void *arg) {
    connect_job *job = static_cast<connect_job *>(arg);
    sleep_ms(CONNECT_MS);
    int status = WIFI_STATUS_CONN_AP_NOT_FOUND;
    network_t net;
    pthread_mutex_lock(&lock);
    // False when a later connect or disconnect has moved the count on during the sleep. The table
    // is then not searched, and the job ends without touching the association or raising an event.
    bool current = job->generation == generation;
    for (size_t k = 0; k < network_count && current; k++) {
        const network_t &n = networks[k];
        // The ssid must match in length and bytes; channel and BSSID are compared only when the
        // request gives them.
        if (n.ssid_len != job->ssid_len || memcmp(n.ssid, job->ssid, n.ssid_len) != 0 ||
            (job->channel != WIFI_CHANNEL_ANY && job->channel != n.channel) ||
            (bssid_given(job->bssid) && memcmp(job->bssid, n.bssid, WIFI_MAC_ADDR_LEN) != 0)) {
            continue;
        }
        // The first matching entry decides. If two networks share an ssid but differ in password,
        // the password of the second fails against the first, unless the request's channel or
        // BSSID singles out the second.
        if (strcmp(n.password, job->psk) != 0) {
            status = WIFI_STATUS_CONN_WRONG_PASSWORD;
            break;
        }
        status = WIFI_STATUS_CONN_SUCCESS;
        associated = (int)k;
        // A copy, because the entry is used below without the lock.
        net = n;
        break;
    }
    pthread_mutex_unlock(&lock);
    if (!current) {
        delete job;
        return nullptr;
    }
    if (status == WIFI_STATUS_CONN_SUCCESS) {
        // The address goes in first, because the netmask call finds its entry by that address.
        net_if_ipv4_addr_add(job->iface, &net.address, NET_ADDR_DHCP, 0);
        net_if_ipv4_set_netmask_by_addr(job->iface, &net.address, &net.subnet);
        net_if_ipv4_set_gw(job->iface, &net.gateway);
        struct net_sockaddr dns;
        memset(&dns, 0, sizeof(dns));
        net_sin(&dns)->sin_family = NET_AF_INET;
        net_sin(&dns)->sin_port = net_htons(53);
        net_sin(&dns)->sin_addr = net.dns;
        // The resolver takes a list ended by a null pointer.
        const struct net_sockaddr *servers[] = {&dns, nullptr};
        dns_resolve_reconfigure(dns_resolve_get_default(), nullptr, servers);
        // The link is shown as up only now, so whoever reacts to it finds the address, gateway and
        // DNS server already set.
        net_if_carrier_on(job->iface);
        net_if_dormant_off(job->iface);
    }
    wifi_mgmt_raise_connect_result_event(job->iface, status);
    delete job;
    return nullptr;
}

// Leaves the current network at once, before the outcome of the new request is known, so a connect
// that then fails leaves the station unassociated. The 0 returned means only that the attempt has
// begun; its result comes as an event.
int radio_connect(const struct device *, struct net_if *iface, struct wifi_connect_req_params *params) {
    // These limits protect the copies into the job's fixed arrays below; psk has one byte more
    // than the maximum for its terminator.
    if (params->ssid_length == 0 || params->ssid_length > WIFI_SSID_MAX_LEN || params->psk_length > WIFI_PSK_MAX_LEN) {
        return -22;   // EINVAL
    }
    connect_job *job = new connect_job;
    job->iface = iface;
    memcpy(job->ssid, params->ssid, params->ssid_length);
    job->ssid_len = params->ssid_length;
    memcpy(job->psk, params->psk, params->psk_length);
    job->psk[params->psk_length] = '\0';
    job->channel = params->channel;
    memcpy(job->bssid, params->bssid, WIFI_MAC_ADDR_LEN);
    struct net_in_addr old;
    // Taking the new number and dropping the old association happen under one hold of the lock, so
    // an earlier connect either finished its association before this and is undone here, or sees
    // the new number and gives up.
    pthread_mutex_lock(&lock);
    job->generation = ++generation;
    bool had = leave_locked(&old);
    pthread_mutex_unlock(&lock);
    if (had) {
        remove_address(iface, &old);
    }
    if (!start_thread(connect_thread, job)) {
        delete job;
        return -12;
    }
    return 0;
}

// The count moves on even without an association, so a connect still waiting is cancelled. That
// case returns -120 and raises no event.
int radio_disconnect(const struct device *, struct net_if *iface) {
    struct net_in_addr old;
    pthread_mutex_lock(&lock);
    generation++;
    bool had = leave_locked(&old);
    pthread_mutex_unlock(&lock);
    if (!had) {
        return -120;   // EALREADY
    }
    remove_address(iface, &old);
    wifi_mgmt_raise_disconnect_result_event(iface, 0);
    return 0;
}

int radio_iface_status(const struct device *, struct net_if *iface, struct wifi_iface_status *status) {
    memset(status, 0, sizeof(*status));
    pthread_mutex_lock(&lock);
    // A disabled interface is reported as such even if an association is still recorded.
    if (!net_if_is_up(iface)) {
        status->state = WIFI_STATE_INTERFACE_DISABLED;
    } else if (associated < 0) {
        status->state = WIFI_STATE_DISCONNECTED;
    } else {
        const network_t &n = networks[associated];
        status->state = WIFI_STATE_COMPLETED;
        status->ssid_len = n.ssid_len;
        memcpy(status->ssid, n.ssid, n.ssid_len);
        memcpy(status->bssid, n.bssid, WIFI_MAC_ADDR_LEN);
        status->band = WIFI_FREQ_BAND_2_4_GHZ;
        status->channel = n.channel;
        status->security = n.security;
        status->mfp = WIFI_MFP_OPTIONAL;
        status->rssi = n.rssi;
    }
    pthread_mutex_unlock(&lock);
    return 0;
}

// The initialisers are positional, so their order must stay that of the members of wifi_mgmt_ops.
const struct wifi_mgmt_ops radio_ops = {radio_scan, radio_connect, radio_disconnect, radio_iface_status};

// ---- The wiring file's tables -------------------------------------------------------

uint32_t fnv1a(const uint8_t *p, size_t n) {
    // FNV-1a with its standard 32-bit offset basis and prime. It has no random seed, so the
    // hardware addresses made from it are the same on each run.
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; i++) {
        h = (h ^ p[i]) * 16777619u;
    }
    return h;
}

// Reads a dotted quad into network byte order. The fallback goes through the same parser, so it
// must be a valid address too.
bool get_address(const toml::table &t, const char *key, const char *fallback, struct net_in_addr *out,
                 bench_error *err) {
    const char *text = nullptr;
    if (!bench_get_string(t, key, fallback, &text, err)) {
        return false;
    }
    if (inet_pton(AF_INET, text, out->s4_addr) != 1) {
        // The error points at the key's own value if the table has it, else at the table.
        return bench_fail(err, t[key].node() != nullptr ? *t[key].node() : static_cast<const toml::node &>(t),
                          "'%s' must be a dotted quad such as 192.168.4.2", key);
    }
    return true;
}

struct security_name {
    const char *name;
    uint8_t security;
};

// clang-format off
const security_name security_names[] = {
    {"open", WIFI_SECURITY_TYPE_NONE}, {"wep", WIFI_SECURITY_TYPE_WEP}, {"wpa", WIFI_SECURITY_TYPE_WPA_PSK},
    {"wpa2", WIFI_SECURITY_TYPE_PSK}, {"wpa/wpa2", WIFI_SECURITY_TYPE_WPA_AUTO_PERSONAL},
    {"wpa3", WIFI_SECURITY_TYPE_SAE}, {"enterprise", WIFI_SECURITY_TYPE_EAP},
};
// clang-format on

const char *const network_keys[] = {"ssid",    "password", "security", "channel", "rssi", "bssid",
                                    "address", "gateway",  "subnet",   "dns",     nullptr};

// Builds the entry in a local and appends it only once each key has passed, so a rejected table
// leaves nothing behind in networks.
bool parse_network(const toml::table &t, bench_error *err) {
    if (!bench_check_keys(t, network_keys, err)) {
        return false;
    }
    network_t n;
    memset(&n, 0, sizeof(n));
    const char *ssid = nullptr;
    // The ssid is required, hence no fallback text.
    if (!bench_get_string(t, "ssid", nullptr, &ssid, err)) {
        return false;
    }
    size_t ssid_len = strlen(ssid);
    if (ssid_len == 0 || ssid_len > WIFI_SSID_MAX_LEN) {
        return bench_fail(err, *t.get("ssid"), "'ssid' must be 1 to 32 bytes");
    }
    memcpy(n.ssid, ssid, ssid_len);
    n.ssid_len = (uint8_t)ssid_len;
    const char *password = nullptr;
    if (!bench_get_string(t, "password", "", &password, err)) {
        return false;
    }
    size_t password_len = strlen(password);
    if (password_len != 0 && (password_len < WIFI_PSK_MIN_LEN || password_len > WIFI_PSK_MAX_LEN)) {
        return bench_fail(err, *t.get("password"), "'password' must be 8 to 64 bytes");
    }
    // No terminator is copied: the memset above left zeros, and the array has one byte more than
    // the longest password.
    memcpy(n.password, password, password_len);
    const char *security = nullptr;
    // The default follows the password, so a table with just an ssid is an open network and one
    // with a password is wpa2.
    if (!bench_get_string(t, "security", password_len == 0 ? "open" : "wpa2", &security, err)) {
        return false;
    }
    bool known = false;
    for (const security_name &s : security_names) {
        if (strcmp(security, s.name) == 0) {
            n.security = s.security;
            known = true;
        }
    }
    if (!known) {
        return bench_fail(err, *t.get("security"),
                          "'security' is one of open, wep, wpa, wpa2, wpa/wpa2, wpa3, enterprise");
    }
    // Both sides must agree: "wpa2" without a password compares false with true and is refused, as
    // is "open" with a password.
    if ((n.security == WIFI_SECURITY_TYPE_NONE) != (password_len == 0)) {
        return bench_fail(err, t, "network '%s': an open network has no 'password', a secured one needs one", ssid);
    }
    int64_t channel = 0;
    int64_t rssi = 0;
    // The ranges make the narrowing casts below lossless: -127 to 0 fits int8_t.
    if (!bench_get_int(t, "channel", 6, 1, 14, &channel, err) || !bench_get_int(t, "rssi", -50, -127, 0, &rssi, err)) {
        return false;
    }
    n.channel = (uint8_t)channel;
    n.rssi = (int8_t)rssi;
    const char *bssid = nullptr;
    if (!bench_get_string(t, "bssid", "", &bssid, err)) {
        return false;
    }
    if (bssid[0] != '\0') {
        unsigned v[6];
        char tail;
        // The trailing %c catches extra text: "02:00:00:00:00:01" converts 6 items, while the same
        // with an "x" after it converts 7 and is refused.
        if (sscanf(bssid, "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6) {
            return bench_fail(err, *t.get("bssid"), "'bssid' must look like 02:00:00:00:00:01");
        }
        for (int i = 0; i < 6; i++) {
            n.bssid[i] = (uint8_t)v[i];
        }
    } else {
        uint32_t h = fnv1a(n.ssid, n.ssid_len);
        // The first byte 0x02 marks a locally administered unicast address; the last three are the
        // low 24 bits of the hash, so 0x12345678 ends in 34:56:78. Entries with the same ssid and
        // no 'bssid' get the same address.
        const uint8_t made[6] = {0x02, 0x4b, 0x53, (uint8_t)(h >> 16), (uint8_t)(h >> 8), (uint8_t)h};
        memcpy(n.bssid, made, 6);
    }
    if (!get_address(t, "address", "192.168.4.2", &n.address, err) ||
        !get_address(t, "gateway", "192.168.4.1", &n.gateway, err) ||
        !get_address(t, "subnet", "255.255.255.0", &n.subnet, err)) {
        return false;
    }
    char gw[16];
    inet_ntop(AF_INET, n.gateway.s4_addr, gw, sizeof(gw));
    if (!get_address(t, "dns", gw, &n.dns, err)) {
        return false;
    }
    pthread_mutex_lock(&lock);
    bool room = network_count < MAX_NETWORKS;
    if (room) {
        networks[network_count++] = n;
    }
    pthread_mutex_unlock(&lock);
    // The error is raised only when the table was full, and after the lock has been released.
    return room || bench_fail(err, t, "more than %u networks", (unsigned)MAX_NETWORKS);
}

// The "wifi" section: `[[wifi.network]]` tables.
bool parse_wifi(const toml::node &node, bench_error *err) {
    const toml::table *t = node.as_table();
    static const char *const keys[] = {"network", nullptr};
    if (t == nullptr) {
        return bench_fail(err, node, "'wifi' holds [[wifi.network]] tables");
    }
    if (!bench_check_keys(*t, keys, err)) {
        return false;
    }
    const toml::node *networks_node = t->get("network");
    // A section without networks is valid and leaves the radio with nothing to find.
    return networks_node == nullptr || bench_each_table(*networks_node, parse_network, err);
}

// Attaches the radio and gives the station its link-layer address, made
// from the device ID.
void start_radio(void) {
    // Without the option the default ID is hashed, so there is always an address. One ID gives the
    // same address on each run; different IDs normally give different last three bytes.
    const char *id = ks_rtos_option("device-id");
    const char *text = id != nullptr ? id : KS_RTOS_DEFAULT_DEVICE_ID;
    uint32_t h = fnv1a(reinterpret_cast<const uint8_t *>(text), strlen(text));
    const uint8_t mac[6] = {0x28, 0xcd, 0xc1, (uint8_t)(h >> 16), (uint8_t)(h >> 8), (uint8_t)h};
    // The address is set before the driver is registered, so the station has it by the time
    // requests can reach the radio.
    net_if_set_link_addr(net_if_get_wifi_sta(), mac, 6, NET_LINK_ETHERNET);
    ks_wifi_driver_register(&radio_device, &radio_ops);
}

}   // namespace

// A const at namespace scope is private to its source file by default; this extern declaration
// gives the definition below external linkage, so the list of models can refer to it.
extern const bench_model bench_model_wifi;
const bench_model bench_model_wifi = {"wifi", parse_wifi, nullptr, start_radio, nullptr, nullptr};
