// The board's two Wi-Fi interfaces, the host name and the resolver's server
// list.
//
// Each interface keeps its flags, link-layer address and one IPv4 address
// with its netmask and gateway under one lock; address changes are
// announced as IPv4 events after the lock is released.
#include <errno.h>
#include <pthread.h>
#include <string.h>

#include <zephyr/net/dns_resolve.h>
#include <zephyr/net/hostname.h>
#include <zephyr/net/net_if.h>
#include <zephyr/net/net_mgmt.h>

// Backs the interface, host name and DNS server calls with plain memory guarded by a single mutex;
// nothing in here talks to a radio. The flags are independent switches: changing one neither
// alters the others nor raises an event. An address must be added before a netmask can be attached
// to it, and removing the address clears netmask and gateway too. The address search at the end of
// the interface part is what the socket layer uses to recognise the board's own addresses.
struct net_if {
    const char *name;
    bool up;
    bool carrier;
    bool dormant;
    uint8_t mac[6];
    // Points at mac in this same object once net_if_set_link_addr has run, so a struct copied by
    // value would still refer to the original's bytes.
    struct net_linkaddr link;
    bool has_addr;
    struct net_in_addr addr;
    struct net_in_addr netmask;
    struct net_in_addr gw;
};

namespace {

// A default mutex, not a recursive one: code that holds it must not call another function here
// that locks. It also guards the host name and the server list.
pthread_mutex_t if_lock = PTHREAD_MUTEX_INITIALIZER;

// Both interfaces start down, without carrier, dormant and with no address; link.addr stays null
// until a link address is set.
struct net_if sta_if = {"wlan0", false, false, true, {}, {nullptr, 0, 0}, false, {}, {}, {}};
struct net_if sap_if = {"wlan1", false, false, true, {}, {nullptr, 0, 0}, false, {}, {}, {}};

char hostname[NET_HOSTNAME_MAX_LEN + 1];

struct dns_resolve_context dns_context;

// The board C library's number, written out because the host's differs: EALREADY is 114 on Linux.
constexpr int BOARD_EALREADY = 120;

struct locked {
    locked() { pthread_mutex_lock(&if_lock); }
    ~locked() { pthread_mutex_unlock(&if_lock); }
};

}   // namespace

struct net_if *net_if_get_wifi_sta(void) {
    return &sta_if;
}
struct net_if *net_if_get_wifi_sap(void) {
    return &sap_if;
}
struct net_if *net_if_get_default(void) {
    return &sta_if;
}

// Taking up an interface that is already up changes nothing and returns -120; net_if_down mirrors
// this for one that is down.
int net_if_up(struct net_if *iface) {
    locked l;
    if (iface->up) {
        return -BOARD_EALREADY;
    }
    iface->up = true;
    return 0;
}

int net_if_down(struct net_if *iface) {
    locked l;
    if (!iface->up) {
        return -BOARD_EALREADY;
    }
    iface->up = false;
    return 0;
}

bool net_if_is_up(struct net_if *iface) {
    locked l;
    return iface->up;
}

bool net_if_is_carrier_ok(struct net_if *iface) {
    locked l;
    return iface->carrier;
}

bool net_if_is_dormant(struct net_if *iface) {
    locked l;
    return iface->dormant;
}

void net_if_carrier_on(struct net_if *iface) {
    locked l;
    iface->carrier = true;
}

void net_if_carrier_off(struct net_if *iface) {
    locked l;
    iface->carrier = false;
}

void net_if_dormant_on(struct net_if *iface) {
    locked l;
    iface->dormant = true;
}

void net_if_dormant_off(struct net_if *iface) {
    locked l;
    iface->dormant = false;
}

struct net_linkaddr *net_if_get_link_addr(struct net_if *iface) {
    return &iface->link;
}

int net_if_set_link_addr(struct net_if *iface, const uint8_t *addr, uint8_t len, uint8_t type) {
    // The length is checked before the copy, as mac has room for 6 bytes; a shorter address is
    // accepted and link.len tells how many bytes count.
    if (len > sizeof(iface->mac)) {
        return -EINVAL;
    }
    locked l;
    memcpy(iface->mac, addr, len);
    iface->link.addr = iface->mac;
    iface->link.len = len;
    iface->link.type = type;
    return 0;
}

struct net_in_addr *net_if_ipv4_get_global_addr(struct net_if *iface, enum net_addr_state state) {
    (void)state;
    locked l;
    return iface->has_addr ? &iface->addr : nullptr;
}

bool net_if_ipv4_addr_add(struct net_if *iface, const struct net_in_addr *addr, enum net_addr_type type,
                          uint32_t vlifetime) {
    (void)type;
    (void)vlifetime;
    {
        locked l;
        // An interface has one address slot, so a second add replaces the first. Netmask and
        // gateway keep their earlier values.
        iface->addr = *addr;
        iface->has_addr = true;
    }
    // Raised after the address is stored, so a handler that reads the interface finds the address
    // already in place.
    net_mgmt_event_notify_with_info(NET_EVENT_IPV4_ADDR_ADD, iface, addr, sizeof(*addr));
    return true;
}

bool net_if_ipv4_addr_rm(struct net_if *iface, const struct net_in_addr *addr) {
    {
        locked l;
        // Only an exact match is removed; for another address, or when none is set, the caller
        // gets false and no event is raised.
        if (!iface->has_addr || iface->addr.s_addr != addr->s_addr) {
            return false;
        }
        iface->has_addr = false;
        iface->addr.s_addr = 0;
        iface->netmask.s_addr = 0;
        iface->gw.s_addr = 0;
    }
    net_mgmt_event_notify_with_info(NET_EVENT_IPV4_ADDR_DEL, iface, addr, sizeof(*addr));
    return true;
}

struct net_in_addr net_if_ipv4_get_gw(struct net_if *iface) {
    locked l;
    return iface->gw;
}

void net_if_ipv4_set_gw(struct net_if *iface, const struct net_in_addr *gw) {
    locked l;
    iface->gw = *gw;
}

struct net_in_addr net_if_ipv4_get_netmask_by_addr(struct net_if *iface, const struct net_in_addr *addr) {
    locked l;
    struct net_in_addr none = {};
    return iface->has_addr && iface->addr.s_addr == addr->s_addr ? iface->netmask : none;
}

bool net_if_ipv4_set_netmask_by_addr(struct net_if *iface, const struct net_in_addr *addr,
                                     const struct net_in_addr *netmask) {
    locked l;
    // The address has to be added first; otherwise the netmask is refused and nothing is stored.
    if (!iface->has_addr || iface->addr.s_addr != addr->s_addr) {
        return false;
    }
    iface->netmask = *netmask;
    return true;
}

struct net_if *net_if_ipv4_select_src_iface_by_addr(const struct net_in_addr *addr) {
    locked l;
    // The station comes first, so it wins if both interfaces hold the same address.
    struct net_if *ifaces[] = {&sta_if, &sap_if};
    for (struct net_if *iface : ifaces) {
        if (iface->has_addr && iface->addr.s_addr == addr->s_addr) {
            return iface;
        }
    }
    return nullptr;
}

// ---- Host name ---------------------------------------------------------------------

const char *net_hostname_get(void) { return hostname; }

int net_hostname_set(const char *host, size_t len) {
    // len excludes the terminator, which is added here, so host need not be terminated. A name of
    // exactly NET_HOSTNAME_MAX_LEN still fits thanks to the extra byte in hostname.
    if (len > NET_HOSTNAME_MAX_LEN) {
        return -ENOMEM;
    }
    locked l;
    memcpy(hostname, host, len);
    hostname[len] = '\0';
    return 0;
}

// ---- Resolver servers --------------------------------------------------------------------

struct dns_resolve_context *dns_resolve_get_default(void) {
    return &dns_context;
}

// Reads servers_sa up to its first null entry or the maximum count; a null array clears the whole
// list. The text form of the servers is ignored.
int dns_resolve_reconfigure(struct dns_resolve_context *ctx, const char *servers_str[],
                            const struct net_sockaddr *servers_sa[]) {
    (void)servers_str;
    locked l;
    for (int i = 0; i < CONFIG_DNS_RESOLVER_MAX_SERVERS; i++) {
        const struct net_sockaddr *sa = servers_sa != nullptr ? servers_sa[i] : nullptr;
        if (sa == nullptr) {
            // Slots past the end of the list are zeroed, so old servers do not linger: with one
            // server and then null, slot 0 is set and slots from 1 up are cleared.
            for (int j = i; j < CONFIG_DNS_RESOLVER_MAX_SERVERS; j++) {
                memset(&ctx->servers[j].dns_server, 0, sizeof(ctx->servers[j].dns_server));
            }
            break;
        }
        if (sa->sa_family != NET_AF_INET) {
            return -EINVAL;
        }
        ctx->servers[i].dns_server = *sa;
    }
    return 0;
}
