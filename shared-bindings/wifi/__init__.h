// The wifi module: its initialisation, reset and collector hook, and the
// port operations under wifi.Radio, wifi.Network and the scan iterator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common-hal/wifi/Radio.h"
#include "py/obj.h"

// Connection result codes of common_hal_wifi_radio_connect.
enum wifi_radio_error_t {
    WIFI_RADIO_ERROR_NONE = 0,
    WIFI_RADIO_ERROR_UNSPECIFIED = 1,
    WIFI_RADIO_ERROR_AUTH_EXPIRE = 2,
    WIFI_RADIO_ERROR_AUTH_LEAVE = 3,
    WIFI_RADIO_ERROR_ASSOC_EXPIRE = 4,
    WIFI_RADIO_ERROR_INVALID_PMKID = 53,
    WIFI_RADIO_ERROR_BEACON_TIMEOUT = 200,
    WIFI_RADIO_ERROR_NO_AP_FOUND = 201,
    WIFI_RADIO_ERROR_AUTH_FAIL = 202,
    WIFI_RADIO_ERROR_ASSOC_FAIL = 203,
    WIFI_RADIO_ERROR_HANDSHAKE_TIMEOUT = 204,
    WIFI_RADIO_ERROR_CONNECTION_FAIL = 205,
    WIFI_RADIO_ERROR_AP_TSF_RESET = 206,
    WIFI_RADIO_ERROR_ROAMING = 207,
    WIFI_RADIO_ERROR_ASSOC_COMEBACK_TIME_TOO_LONG = 208,
    WIFI_RADIO_ERROR_SA_QUERY_TIMEOUT = 209,
    WIFI_RADIO_ERROR_NO_AP_FOUND_W_COMPATIBLE_SECURITY = 210,
    WIFI_RADIO_ERROR_NO_AP_FOUND_IN_AUTHMODE_THRESHOLD = 211,
    WIFI_RADIO_ERROR_NO_AP_FOUND_IN_RSSI_THRESHOLD = 212,
};

// Scan start results besides 0 and negative errnos.
constexpr int WIFI_SCAN_ALREADY_SCANNING = 1;
constexpr int WIFI_SCAN_NOT_ENABLED = 2;

extern wifi_radio_obj_t common_hal_wifi_radio_obj;
extern const om_obj_type_t wifi_radio_type;
extern const om_obj_type_t wifi_network_type;
extern const om_obj_type_t wifi_scannednetworks_type;
extern const om_obj_type_t wifi_authmode_type;
extern const om_obj_type_t wifi_powermanagement_type;
extern const om_obj_type_t wifi_packet_type;
extern const om_obj_type_t wifi_monitor_type;
// A named tuple (mac_address, rssi, ipv4_address) printed as WifiRadioStation.
extern const om_obj_type_t wifi_radio_station_type;

// Raises OSError(-err) for a negative RTOS result after naming the errno on
// the kernel log; returns for 0.
void raise_zephyr_error(int err);

// 0, or a negative errno of the RTOS (interface status or host name).
int common_hal_wifi_init(bool user_initiated);
// After a run: a radio the program started is stopped.
void wifi_reset(void);
void common_hal_wifi_gc_collect(void);

bool common_hal_wifi_radio_get_enabled(wifi_radio_obj_t *self);
int common_hal_wifi_radio_set_enabled(wifi_radio_obj_t *self, bool enabled);
const char *common_hal_wifi_radio_get_hostname(wifi_radio_obj_t *self);
// 0, or a negative errno when the RTOS refuses the name.
int common_hal_wifi_radio_set_hostname(wifi_radio_obj_t *self, const char *hostname, size_t len);
// False when the interface has no 6-byte address.
bool common_hal_wifi_radio_get_mac_address(wifi_radio_obj_t *self, uint8_t mac[6]);

// Starts a scan into `scan` (allocated by the caller): 0, a WIFI_SCAN_ code
// or a negative errno.
int common_hal_wifi_radio_start_scanning_networks(wifi_radio_obj_t *self, uint8_t start_channel, uint8_t stop_channel,
                                                  wifi_scannednetworks_obj_t *scan);
void common_hal_wifi_radio_stop_scanning_networks(wifi_radio_obj_t *self);
// The next Network, null when the scan is over; *err gets a negative errno
// when the next channel's scan could not start.
om_obj_t common_hal_wifi_scannednetworks_next(wifi_scannednetworks_obj_t *self, int *err);

// Associates; waits for the answer running the background callbacks.
// timeout_s 0: the radio's own limit. A keyboard interrupt ends the wait
// with WIFI_RADIO_ERROR_UNSPECIFIED (the caller raises the interrupt).
wifi_radio_error_t common_hal_wifi_radio_connect(wifi_radio_obj_t *self, const uint8_t *ssid, size_t ssid_len,
                                                 const uint8_t *password, size_t password_len, uint8_t channel,
                                                 om_float_t timeout_s, const uint8_t *bssid, size_t bssid_len);
bool common_hal_wifi_radio_get_connected(wifi_radio_obj_t *self);
// The associated access point as a scan record; false when not associated.
bool common_hal_wifi_radio_get_ap_info(wifi_radio_obj_t *self, struct wifi_scan_result *out);
// Addresses of the station interface, first octet first; false when none.
bool common_hal_wifi_radio_get_ipv4_address(wifi_radio_obj_t *self, uint8_t out[4]);
bool common_hal_wifi_radio_get_ipv4_gateway(wifi_radio_obj_t *self, uint8_t out[4]);
bool common_hal_wifi_radio_get_ipv4_subnet(wifi_radio_obj_t *self, uint8_t out[4]);
bool common_hal_wifi_radio_get_ipv4_dns(wifi_radio_obj_t *self, uint8_t out[4]);
void common_hal_wifi_radio_set_ipv4_dns(wifi_radio_obj_t *self, const uint8_t ip[4]);
// The station's IPv4 address as a 32-bit number (first octet in the low
// byte), 0 when none. For the web workflow.
uint32_t wifi_radio_get_ipv4_address(wifi_radio_obj_t *self);
// Round trip in milliseconds, -1 when no answer came in time (or a
// keyboard interrupt ended the wait).
int common_hal_wifi_radio_ping(wifi_radio_obj_t *self, const uint8_t ip[4], om_float_t timeout_s);
