// Network interfaces of the RTOS's IP stack: the Wi-Fi station and soft
// access point, their state (up, carrier, dormant), link-layer address and
// IPv4 configuration.
//
// The interface records belong to the layer; callers hold pointers. State
// changes come from two sides: the application brings an interface up and
// down; the driver (on the simulated board the radio in sim/wifi_sim.cpp)
// reports carrier and dormancy and, once associated, the addresses it got.
// Address changes are announced as IPv4 management events. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include <zephyr/net/net_ip.h>

struct net_if;

struct net_linkaddr {
    uint8_t *addr;
    uint8_t len;
    uint8_t type;
};

#define NET_LINK_ETHERNET 1

enum net_addr_state {
    NET_ADDR_ANY_STATE = -1,
    NET_ADDR_TENTATIVE = 0,
    NET_ADDR_PREFERRED,
    NET_ADDR_DEPRECATED,
};

enum net_addr_type {
    NET_ADDR_ANY = 0,
    NET_ADDR_AUTOCONF,
    NET_ADDR_DHCP,
    NET_ADDR_MANUAL,
    NET_ADDR_OVERRIDABLE,
};

// The board's Wi-Fi interfaces (never null on this board).
struct net_if *net_if_get_wifi_sta(void);
struct net_if *net_if_get_wifi_sap(void);
struct net_if *net_if_get_default(void);

// Administrative state. 0, or -120 (EALREADY) when already in that state.
int net_if_up(struct net_if *iface);
int net_if_down(struct net_if *iface);
bool net_if_is_up(struct net_if *iface);
// Operational state as the driver reports it.
bool net_if_is_carrier_ok(struct net_if *iface);
bool net_if_is_dormant(struct net_if *iface);
void net_if_carrier_on(struct net_if *iface);
void net_if_carrier_off(struct net_if *iface);
void net_if_dormant_on(struct net_if *iface);
void net_if_dormant_off(struct net_if *iface);

struct net_linkaddr *net_if_get_link_addr(struct net_if *iface);
// The driver sets the address (len bytes, kept by the layer). 0 or -EINVAL.
int net_if_set_link_addr(struct net_if *iface, const uint8_t *addr, uint8_t len, uint8_t type);

// ---- IPv4 ----------------------------------------------------------------------

// The interface's address in `state` (NET_ADDR_ANY_STATE: any), or null.
// The pointer stays valid until the address is removed.
struct net_in_addr *net_if_ipv4_get_global_addr(struct net_if *iface, enum net_addr_state state);
// One address per interface on this board: adding replaces it. Each change
// raises NET_EVENT_IPV4_ADDR_ADD or NET_EVENT_IPV4_ADDR_DEL.
bool net_if_ipv4_addr_add(struct net_if *iface, const struct net_in_addr *addr, enum net_addr_type type,
                          uint32_t vlifetime);
bool net_if_ipv4_addr_rm(struct net_if *iface, const struct net_in_addr *addr);
// The gateway and the netmask (0.0.0.0 when none).
struct net_in_addr net_if_ipv4_get_gw(struct net_if *iface);
void net_if_ipv4_set_gw(struct net_if *iface, const struct net_in_addr *gw);
struct net_in_addr net_if_ipv4_get_netmask_by_addr(struct net_if *iface, const struct net_in_addr *addr);
bool net_if_ipv4_set_netmask_by_addr(struct net_if *iface, const struct net_in_addr *addr,
                                     const struct net_in_addr *netmask);
// The interface that has addr as its own address, or null.
struct net_if *net_if_ipv4_select_src_iface_by_addr(const struct net_in_addr *addr);
