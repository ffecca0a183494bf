// The Wi-Fi management layer: requests to the radio (scan, connect,
// disconnect, status) and the events that answer them, and the operations a
// radio driver provides.
//
// Requests go through net_mgmt(); scan and connect only start the work and
// return 0, the driver's answers arrive as events on the network-management
// thread (zephyr/net/net_mgmt.h): one NET_EVENT_WIFI_SCAN_RESULT per access
// point (info: struct wifi_scan_result) then NET_EVENT_WIFI_SCAN_DONE
// (info: struct wifi_status), and NET_EVENT_WIFI_CONNECT_RESULT (info:
// struct wifi_status, a wifi_conn_status). A scan or connect request while
// one is in progress gives -EBUSY (-16); any request on an interface that is
// down gives -ENETDOWN (-115); without a driver -134 (ENOTSUP).
#pragma once

#include <cstddef>
#include <cstdint>

#include <zephyr/device.h>
#include <zephyr/net/net_mgmt.h>
#include <zephyr/net/wifi.h>

// Wi-Fi events (layer 2, code 0x156).
#define _NET_WIFI_EVENT \
    (NET_MGMT_EVENT_MASK | NET_MGMT_ON_IFACE_MASK | NET_MGMT_LAYER(NET_MGMT_LAYER_L2) | NET_MGMT_LAYER_CODE(0x156))
enum net_event_wifi_cmd {
    NET_EVENT_WIFI_CMD_SCAN_RESULT = 1,
    NET_EVENT_WIFI_CMD_SCAN_DONE,
    NET_EVENT_WIFI_CMD_CONNECT_RESULT,
    NET_EVENT_WIFI_CMD_DISCONNECT_RESULT,
    NET_EVENT_WIFI_CMD_IFACE_STATUS,
    NET_EVENT_WIFI_CMD_TWT,
    NET_EVENT_WIFI_CMD_TWT_SLEEP_STATE,
    NET_EVENT_WIFI_CMD_RAW_SCAN_RESULT,
    NET_EVENT_WIFI_CMD_DISCONNECT_COMPLETE,
    NET_EVENT_WIFI_CMD_AP_ENABLE_RESULT,
    NET_EVENT_WIFI_CMD_AP_DISABLE_RESULT,
    NET_EVENT_WIFI_CMD_AP_STA_CONNECTED,
    NET_EVENT_WIFI_CMD_AP_STA_DISCONNECTED,
};
#define NET_EVENT_WIFI_SCAN_RESULT (_NET_WIFI_EVENT | NET_EVENT_WIFI_CMD_SCAN_RESULT)
#define NET_EVENT_WIFI_SCAN_DONE (_NET_WIFI_EVENT | NET_EVENT_WIFI_CMD_SCAN_DONE)
#define NET_EVENT_WIFI_CONNECT_RESULT (_NET_WIFI_EVENT | NET_EVENT_WIFI_CMD_CONNECT_RESULT)
#define NET_EVENT_WIFI_DISCONNECT_RESULT (_NET_WIFI_EVENT | NET_EVENT_WIFI_CMD_DISCONNECT_RESULT)
#define NET_EVENT_WIFI_TWT (_NET_WIFI_EVENT | NET_EVENT_WIFI_CMD_TWT)
#define NET_EVENT_WIFI_RAW_SCAN_RESULT (_NET_WIFI_EVENT | NET_EVENT_WIFI_CMD_RAW_SCAN_RESULT)
#define NET_EVENT_WIFI_AP_ENABLE_RESULT (_NET_WIFI_EVENT | NET_EVENT_WIFI_CMD_AP_ENABLE_RESULT)
#define NET_EVENT_WIFI_AP_DISABLE_RESULT (_NET_WIFI_EVENT | NET_EVENT_WIFI_CMD_AP_DISABLE_RESULT)
#define NET_EVENT_WIFI_AP_STA_CONNECTED (_NET_WIFI_EVENT | NET_EVENT_WIFI_CMD_AP_STA_CONNECTED)
#define NET_EVENT_WIFI_AP_STA_DISCONNECTED (_NET_WIFI_EVENT | NET_EVENT_WIFI_CMD_AP_STA_DISCONNECTED)

// Requests (the numbers are the layer's own).
#define NET_REQUEST_WIFI_SCAN 0x56000001u
#define NET_REQUEST_WIFI_CONNECT 0x56000002u
#define NET_REQUEST_WIFI_DISCONNECT 0x56000003u
#define NET_REQUEST_WIFI_IFACE_STATUS 0x56000004u

#define WIFI_MGMT_SCAN_CHAN_MAX_MANUAL 3

enum wifi_scan_type {
    WIFI_SCAN_TYPE_ACTIVE = 0,
    WIFI_SCAN_TYPE_PASSIVE,
};

struct wifi_band_channel {
    uint8_t band;
    uint8_t channel;   // 0 ends the list
};

// Zero means the driver's default for every field; with band_chan[0] set
// only the listed channels are scanned.
struct wifi_scan_params {
    enum wifi_scan_type scan_type;
    uint8_t bands;
    uint16_t dwell_time_active;   // ms per channel
    uint16_t dwell_time_passive;
    uint16_t max_bss_cnt;
    struct wifi_band_channel band_chan[WIFI_MGMT_SCAN_CHAN_MAX_MANUAL];
};

struct wifi_scan_result {
    uint8_t ssid[WIFI_SSID_MAX_LEN + 1];
    uint8_t ssid_length;
    uint8_t band;
    uint8_t channel;
    uint8_t security;   // enum wifi_security_type
    uint8_t wpa3_ent_type;
    uint8_t mfp;   // enum wifi_mfp_options
    int8_t rssi;
    uint8_t mac[WIFI_MAC_ADDR_LEN];
    uint8_t mac_length;
};

struct wifi_connect_req_params {
    const uint8_t *ssid;
    uint8_t ssid_length;
    const uint8_t *psk;
    uint8_t psk_length;
    uint8_t band;
    uint8_t channel;   // WIFI_CHANNEL_ANY or 1..14
    enum wifi_security_type security;
    enum wifi_mfp_options mfp;
    uint8_t bssid[WIFI_MAC_ADDR_LEN];   // all zero: any access point
    int timeout;                        // seconds, 0 or SYS_FOREVER_MS-like -1: the driver's own
};

struct wifi_status {
    int status;
};

struct wifi_iface_status {
    int state;   // enum wifi_iface_state
    unsigned int ssid_len;
    char ssid[WIFI_SSID_MAX_LEN + 1];
    uint8_t bssid[WIFI_MAC_ADDR_LEN];
    uint8_t band;
    unsigned int channel;
    uint8_t security;
    uint8_t mfp;
    int rssi;
};

// The driver's answer to a scan: called once per access point with `entry`,
// then once with entry null (status 0 or a negative errno) when done.
typedef void (*scan_result_cb_t)(struct net_if *iface, int status, struct wifi_scan_result *entry);

// What a radio driver provides. Each returns 0 or a negative errno; scan
// and connect only start the work.
struct wifi_mgmt_ops {
    int (*scan)(const struct device *dev, struct net_if *iface, struct wifi_scan_params *params, scan_result_cb_t cb);
    int (*connect)(const struct device *dev, struct net_if *iface, struct wifi_connect_req_params *params);
    int (*disconnect)(const struct device *dev, struct net_if *iface);
    int (*iface_status)(const struct device *dev, struct net_if *iface, struct wifi_iface_status *status);
};

// Attaches the radio's driver to the station interface (the board's
// start-up does this once). Null detaches it.
void ks_wifi_driver_register(const struct device *dev, const struct wifi_mgmt_ops *ops);

// Called by the driver when a connect attempt ends and when an association
// is lost (status 0 for a disconnect the station asked for).
void wifi_mgmt_raise_connect_result_event(struct net_if *iface, int status);
void wifi_mgmt_raise_disconnect_result_event(struct net_if *iface, int status);
