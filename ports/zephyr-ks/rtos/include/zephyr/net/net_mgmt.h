// Network management: requests to an interface's driver, and events that
// drivers and the stack raise and applications receive through callbacks.
//
// An event word is laid out as the RTOS lays it out: bit 31 marks an event,
// bit 30 one tied to an interface, bits 28-29 the layer, bits 16-27 the
// layer's code and bits 0-15 the command (a number, 1 upwards). A callback
// registered with a mask receives every event of the mask's layer and code;
// its handler tells the commands apart.
//
// Events are delivered on the layer's network-management thread (named
// "net_mgmt", priority -2), one at a time and in the order they were
// raised; cb->info points at a copy of the event's data during the call.
// Callbacks may be added and removed from any thread; a removal waits for
// a delivery in progress to finish, unless made from a handler.
#pragma once

#include <cstddef>
#include <cstdint>

struct net_if;

#define NET_MGMT_EVENT_MASK 0x80000000u
#define NET_MGMT_ON_IFACE_MASK 0x40000000u
#define NET_MGMT_LAYER_MASK 0x30000000u
#define NET_MGMT_LAYER_CODE_MASK 0x0fff0000u
#define NET_MGMT_COMMAND_MASK 0x0000ffffu

#define NET_MGMT_LAYER_L2 2u
#define NET_MGMT_LAYER_L3 3u
#define NET_MGMT_LAYER(layer) ((uint32_t)(layer) << 28)
#define NET_MGMT_LAYER_CODE(code) ((uint32_t)(code) << 16)
#define NET_MGMT_GET_COMMAND(event) ((event)&NET_MGMT_COMMAND_MASK)

// IPv4 events (layer 3, code 4).
#define _NET_IPV4_EVENT \
    (NET_MGMT_EVENT_MASK | NET_MGMT_ON_IFACE_MASK | NET_MGMT_LAYER(NET_MGMT_LAYER_L3) | NET_MGMT_LAYER_CODE(0x004))
#define NET_EVENT_IPV4_CMD_ADDR_ADD 1
#define NET_EVENT_IPV4_CMD_ADDR_DEL 2
#define NET_EVENT_IPV4_ADDR_ADD (_NET_IPV4_EVENT | NET_EVENT_IPV4_CMD_ADDR_ADD)
#define NET_EVENT_IPV4_ADDR_DEL (_NET_IPV4_EVENT | NET_EVENT_IPV4_CMD_ADDR_DEL)

struct net_mgmt_event_callback;
typedef void (*net_mgmt_event_handler_t)(struct net_mgmt_event_callback *cb, uint32_t mgmt_event, struct net_if *iface);

struct net_mgmt_event_callback {
    struct net_mgmt_event_callback *next;   // the layer's list
    net_mgmt_event_handler_t handler;
    const void *info;   // during a delivery: the event's data
    size_t info_length;
    uint32_t event_mask;
};

void net_mgmt_init_event_callback(struct net_mgmt_event_callback *cb, net_mgmt_event_handler_t handler,
                                  uint32_t mgmt_event_mask);
// Adding a callback that is already registered does nothing.
void net_mgmt_add_event_callback(struct net_mgmt_event_callback *cb);
void net_mgmt_del_event_callback(struct net_mgmt_event_callback *cb);

// Queues an event for delivery, with a copy of up to 96 bytes of info
// (longer info is cut). Any thread; never blocks (a full queue of 32
// events drops the event and logs it).
void net_mgmt_event_notify_with_info(uint32_t mgmt_event, struct net_if *iface, const void *info, size_t length);
void net_mgmt_event_notify(uint32_t mgmt_event, struct net_if *iface);

// A request to the interface's driver, answered at once: 0 or a negative
// errno of the board's C library (-134 ENOTSUP for a request the driver
// lacks, -22 EINVAL for a wrong data length). The requests are listed in
// the headers of the layers that define them (zephyr/net/wifi_mgmt.h).
int net_mgmt(uint32_t mgmt_request, struct net_if *iface, void *data, size_t len);
