// The Wi-Fi radio's state, its scans and the networks they find, over the
// RTOS's network interfaces and Wi-Fi management layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include <zephyr/kernel.h>
#include <zephyr/net/wifi_mgmt.h>

#include "py/obj.h"

struct net_if;
struct wifi_scannednetworks_obj_t;

struct wifi_radio_obj_t {
    om_obj_base_t base;
    wifi_scannednetworks_obj_t *current_scan;   // on the heap; a collector root
    struct net_if *sta_netif;
    struct net_if *ap_netif;
    bool started;
};

// A network found by a scan: the type word, then the RTOS's scan record.
struct wifi_network_obj_t {
    om_obj_base_t base;
    struct wifi_scan_result scan_result;
};

constexpr size_t WIFI_SCAN_QUEUE_LENGTH = 10;

struct wifi_scannednetworks_obj_t {
    om_obj_base_t base;
    uint8_t current_channel_index;
    struct k_poll_signal channel_done;
    struct k_poll_event events[3];   // interrupt semaphore, msgq data, channel_done
    char msgq_buffer[WIFI_SCAN_QUEUE_LENGTH * sizeof(struct wifi_scan_result)];
    struct k_msgq msgq;
    struct k_fifo fifo;   // Network objects ready to hand out
    uint8_t start_channel;
    uint8_t end_channel;
    struct net_if *netif;
    bool done;
    bool channel_scan_in_progress;
};
