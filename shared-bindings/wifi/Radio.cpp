// wifi.Radio: every argument check of the radio's members, over the port's
// common_hal_wifi_radio_ operations. The soft access point, DHCP control,
// static addresses, transmit power and power management take their
// arguments checked and do nothing on this board.
#include <cstdio>
#include <cstring>

#include "py/enum.h"
#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objfun.h"
#include "py/objproperty.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "shared-bindings/ipaddress/IPv4Address.h"
#include "shared-bindings/wifi/__init__.h"

static wifi_radio_obj_t *radio_of(om_obj_t self) { return om_obj_to_ptr<wifi_radio_obj_t>(self); }

static bool is_hex(const uint8_t *p, size_t len) {
    for (size_t i = 0; i < len; i++) {
        bool hex = (p[i] >= '0' && p[i] <= '9') || (p[i] >= 'a' && p[i] <= 'f') || (p[i] >= 'A' && p[i] <= 'F');
        if (!hex) {
            return false;
        }
    }
    return true;
}

// A password of 8 to 64 bytes, 64 only as hex digits.
static void validate_password(const om_buffer_info_t *pw) {
    om_arg_validate_length_range(pw->len, 8, 64, OM_QSTR_password);
    if (pw->len == 64 && !is_hex(static_cast<const uint8_t *>(pw->buf), pw->len)) {
        om_raise_ValueError(OM_ERROR_TEXT("Invalid hex password"));
    }
}

static om_obj_t address_text(const uint8_t ip[4]) {
    char text[16];
    int n = snprintf(text, sizeof(text), "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
    return om_obj_new_str(text, (size_t)n);
}

static om_obj_t address_or_none(bool present, const uint8_t ip[4]) {
    return present ? common_hal_ipaddress_new_ipv4address(ip) : om_const_none;
}

// ---- enabled, hostname, addresses of the link ---------------------------------------------

static om_obj_t wifi_radio_get_enabled(om_obj_t self) {
    return om_obj_new_bool(common_hal_wifi_radio_get_enabled(radio_of(self)));
}
static OM_DEFINE_CONST_FUN_OBJ_1(wifi_radio_get_enabled_obj, wifi_radio_get_enabled);
static om_obj_t wifi_radio_set_enabled(om_obj_t self, om_obj_t value) {
    raise_zephyr_error(common_hal_wifi_radio_set_enabled(radio_of(self), om_obj_is_true(value)));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(wifi_radio_set_enabled_obj, wifi_radio_set_enabled);
static OM_PROPERTY_GETSET(wifi_radio_enabled_obj, &wifi_radio_get_enabled_obj, &wifi_radio_set_enabled_obj);

static om_obj_t wifi_radio_get_hostname(om_obj_t self) {
    const char *name = common_hal_wifi_radio_get_hostname(radio_of(self));
    return om_obj_new_str(name, strlen(name));
}
static OM_DEFINE_CONST_FUN_OBJ_1(wifi_radio_get_hostname_obj, wifi_radio_get_hostname);

// Labels of 1 to 63 letters, digits and "-", not starting with "-",
// separated by "."; one trailing "." allowed.
static bool hostname_valid(const uint8_t *p, size_t len) {
    if (len > 0 && p[len - 1] == '.') {
        len--;
    }
    size_t label = 0;
    for (size_t i = 0; i <= len; i++) {
        if (i == len || p[i] == '.') {
            if (label == 0 || label > 63) {
                return false;
            }
            label = 0;
            continue;
        }
        uint8_t c = p[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok || (label == 0 && c == '-')) {
            return false;
        }
        label++;
    }
    return true;
}

static om_obj_t wifi_radio_set_hostname(om_obj_t self, om_obj_t value) {
    om_buffer_info_t buf;
    om_get_buffer(value, &buf, OM_BUFFER_READ | OM_BUFFER_RAISE_IF_UNSUPPORTED);
    om_arg_validate_length_range(buf.len, 1, 253, OM_QSTR_hostname);
    if (!hostname_valid(static_cast<const uint8_t *>(buf.buf), buf.len)) {
        om_raise_ValueError(OM_ERROR_TEXT("invalid hostname"));
    }
    if (common_hal_wifi_radio_set_hostname(radio_of(self), static_cast<const char *>(buf.buf), buf.len) != 0) {
        om_raise_RuntimeError(OM_ERROR_TEXT("Could not set hostname"));
    }
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(wifi_radio_set_hostname_obj, wifi_radio_set_hostname);
static OM_PROPERTY_GETSET(wifi_radio_hostname_obj, &wifi_radio_get_hostname_obj, &wifi_radio_set_hostname_obj);

static om_obj_t wifi_radio_get_mac_address(om_obj_t self) {
    uint8_t mac[6] = {0, 0, 0, 0, 0, 0};
    (void)common_hal_wifi_radio_get_mac_address(radio_of(self), mac);
    return om_obj_new_bytes(mac, 6);
}
static OM_DEFINE_CONST_FUN_OBJ_1(wifi_radio_get_mac_address_obj, wifi_radio_get_mac_address);
static OM_PROPERTY_GETTER(wifi_radio_mac_address_obj, &wifi_radio_get_mac_address_obj);

// The soft access point's address: the station's with the locally
// administered bit set.
static om_obj_t wifi_radio_get_mac_address_ap(om_obj_t self) {
    uint8_t mac[6] = {0, 0, 0, 0, 0, 0};
    if (common_hal_wifi_radio_get_mac_address(radio_of(self), mac)) {
        mac[0] |= 0x02;
    }
    return om_obj_new_bytes(mac, 6);
}
static OM_DEFINE_CONST_FUN_OBJ_1(wifi_radio_get_mac_address_ap_obj, wifi_radio_get_mac_address_ap);
static OM_PROPERTY_GETTER(wifi_radio_mac_address_ap_obj, &wifi_radio_get_mac_address_ap_obj);

static om_obj_t wifi_radio_get_tx_power(om_obj_t self) {
    (void)self;
    return om_obj_new_float(0.0f);
}
static OM_DEFINE_CONST_FUN_OBJ_1(wifi_radio_get_tx_power_obj, wifi_radio_get_tx_power);
static om_obj_t wifi_radio_set_tx_power(om_obj_t self, om_obj_t value) {
    (void)self;
    (void)om_obj_get_float(value);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(wifi_radio_set_tx_power_obj, wifi_radio_set_tx_power);
static OM_PROPERTY_GETSET(wifi_radio_tx_power_obj, &wifi_radio_get_tx_power_obj, &wifi_radio_set_tx_power_obj);

// ---- Scanning -----------------------------------------------------------------------

static om_obj_t wifi_radio_start_scanning_networks(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    enum { ARG_start_channel, ARG_stop_channel };
    static const om_arg_t allowed[] = {
        {OM_QSTR_start_channel, OM_ARG_INT | OM_ARG_KW_ONLY, {.u_int = 1}},
        {OM_QSTR_stop_channel, OM_ARG_INT | OM_ARG_KW_ONLY, {.u_int = 11}},
    };
    om_arg_val_t args[2];
    om_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 2, allowed, args);
    om_int_t a = om_arg_validate_int_range(args[ARG_start_channel].u_int, 1, 14, OM_QSTR_start_channel);
    om_int_t b = om_arg_validate_int_range(args[ARG_stop_channel].u_int, 1, 14, OM_QSTR_stop_channel);
    wifi_radio_obj_t *self = radio_of(pos_args[0]);
    // The port refuses a second scan and a radio that is off, naming the
    // reason on the kernel log; the unused iterator is left to the collector.
    wifi_scannednetworks_obj_t *scan = om_obj_malloc(wifi_scannednetworks_obj_t, &wifi_scannednetworks_type);
    int rc = common_hal_wifi_radio_start_scanning_networks(self, (uint8_t)(a < b ? a : b), (uint8_t)(a < b ? b : a),
                                                           scan);
    if (rc == WIFI_SCAN_ALREADY_SCANNING) {
        om_raise_RuntimeError(OM_ERROR_TEXT("Already scanning for wifi networks"));
    }
    if (rc == WIFI_SCAN_NOT_ENABLED) {
        om_raise_RuntimeError(OM_ERROR_TEXT("Wifi is not enabled"));
    }
    raise_zephyr_error(rc);
    return om_obj_from_ptr(scan);
}
static OM_DEFINE_CONST_FUN_OBJ_KW(wifi_radio_start_scanning_networks_obj, 1, wifi_radio_start_scanning_networks);

static om_obj_t wifi_radio_stop_scanning_networks(om_obj_t self) {
    common_hal_wifi_radio_stop_scanning_networks(radio_of(self));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_1(wifi_radio_stop_scanning_networks_obj, wifi_radio_stop_scanning_networks);

static om_obj_t wifi_radio_no_action(om_obj_t self) {
    (void)self;
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_1(wifi_radio_start_station_obj, wifi_radio_no_action);
static OM_DEFINE_CONST_FUN_OBJ_1(wifi_radio_stop_station_obj, wifi_radio_no_action);
static OM_DEFINE_CONST_FUN_OBJ_1(wifi_radio_stop_ap_obj, wifi_radio_no_action);
static OM_DEFINE_CONST_FUN_OBJ_1(wifi_radio_stop_dhcp_obj, wifi_radio_no_action);
static OM_DEFINE_CONST_FUN_OBJ_1(wifi_radio_start_dhcp_ap_obj, wifi_radio_no_action);
static OM_DEFINE_CONST_FUN_OBJ_1(wifi_radio_stop_dhcp_ap_obj, wifi_radio_no_action);

// ---- The soft access point (arguments checked; no action) -----------------------------------

static om_obj_t wifi_radio_start_ap(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    enum { ARG_ssid, ARG_password, ARG_channel, ARG_authmode, ARG_max_connections };
    static const om_arg_t allowed[] = {
        {OM_QSTR_ssid, OM_ARG_OBJ | OM_ARG_REQUIRED, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_password, OM_ARG_OBJ, {.u_rom_obj = OM_ROM_PTR(&om_const_empty_bytes_obj_)}},
        {OM_QSTR_channel, OM_ARG_INT | OM_ARG_KW_ONLY, {.u_int = 1}},
        {OM_QSTR_authmode, OM_ARG_OBJ | OM_ARG_KW_ONLY, {.u_rom_obj = OM_ROM_PTR(&om_const_empty_tuple_obj_)}},
        {OM_QSTR_max_connections, OM_ARG_INT | OM_ARG_KW_ONLY, {.u_int = 4}},
    };
    om_arg_val_t args[5];
    om_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 5, allowed, args);
    uint32_t authmode = 0;
    om_obj_t iter = om_getiter(args[ARG_authmode].u_obj, nullptr);
    om_obj_t item;
    while ((item = om_iternext(iter)) != OM_OBJ_STOP_ITERATION) {
        authmode |= (uint32_t)ks_enum_value(&wifi_authmode_type, item, OM_QSTR_authmode);
    }
    om_buffer_info_t ssid;
    om_get_buffer(args[ARG_ssid].u_obj, &ssid, OM_BUFFER_READ | OM_BUFFER_RAISE_IF_UNSUPPORTED);
    om_arg_validate_length_range(ssid.len, 1, 32, OM_QSTR_ssid);
    om_buffer_info_t password;
    om_get_buffer(args[ARG_password].u_obj, &password, OM_BUFFER_READ | OM_BUFFER_RAISE_IF_UNSUPPORTED);
    if (authmode == 0) {
        authmode = password.len > 0 ? (8 | 4 | 32) : 1;
    }
    om_arg_validate_int_range(args[ARG_channel].u_int, 1, 13, OM_QSTR_channel);
    if (authmode != 1) {
        validate_password(&password);
    } else if (password.len > 0) {
        om_raise_ValueError(OM_ERROR_TEXT("AuthMode.OPEN is not used with password"));
    }
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_KW(wifi_radio_start_ap_obj, 1, wifi_radio_start_ap);

static om_obj_t wifi_radio_get_false(om_obj_t self) {
    (void)self;
    return om_const_false;
}
static OM_DEFINE_CONST_FUN_OBJ_1(wifi_radio_get_ap_active_obj, wifi_radio_get_false);
static OM_PROPERTY_GETTER(wifi_radio_ap_active_obj, &wifi_radio_get_ap_active_obj);

static om_obj_t wifi_radio_get_stations_ap(om_obj_t self) {
    (void)self;
    return om_obj_new_list(0, nullptr);
}
static OM_DEFINE_CONST_FUN_OBJ_1(wifi_radio_get_stations_ap_obj, wifi_radio_get_stations_ap);
static OM_PROPERTY_GETTER(wifi_radio_stations_ap_obj, &wifi_radio_get_stations_ap_obj);

static om_obj_t wifi_radio_start_dhcp(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    static const om_arg_t allowed[] = {
        {OM_QSTR_ipv4, OM_ARG_BOOL | OM_ARG_KW_ONLY, {.u_bool = true}},
        {OM_QSTR_ipv6, OM_ARG_BOOL | OM_ARG_KW_ONLY, {.u_bool = false}},
    };
    om_arg_val_t args[2];
    om_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 2, allowed, args);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_KW(wifi_radio_start_dhcp_obj, 1, wifi_radio_start_dhcp);

// ---- Association --------------------------------------------------------------------

static om_obj_t wifi_radio_connect(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    enum { ARG_ssid, ARG_password, ARG_channel, ARG_bssid, ARG_timeout };
    static const om_arg_t allowed[] = {
        {OM_QSTR_ssid, OM_ARG_OBJ | OM_ARG_REQUIRED, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_password, OM_ARG_OBJ, {.u_rom_obj = OM_ROM_PTR(&om_const_empty_bytes_obj_)}},
        {OM_QSTR_channel, OM_ARG_INT | OM_ARG_KW_ONLY, {.u_int = 0}},
        {OM_QSTR_bssid, OM_ARG_OBJ | OM_ARG_KW_ONLY, {.u_rom_obj = om_const_none}},
        {OM_QSTR_timeout, OM_ARG_OBJ | OM_ARG_KW_ONLY, {.u_rom_obj = om_const_none}},
    };
    om_arg_val_t args[5];
    om_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 5, allowed, args);
    wifi_radio_obj_t *self = radio_of(pos_args[0]);
    om_float_t timeout = 0;
    if (args[ARG_timeout].u_obj != om_const_none) {
        timeout = om_obj_get_float(args[ARG_timeout].u_obj);
    }
    om_buffer_info_t ssid;
    om_get_buffer(args[ARG_ssid].u_obj, &ssid, OM_BUFFER_READ | OM_BUFFER_RAISE_IF_UNSUPPORTED);
    om_arg_validate_length_range(ssid.len, 1, 32, OM_QSTR_ssid);
    om_buffer_info_t password;
    om_get_buffer(args[ARG_password].u_obj, &password, OM_BUFFER_READ | OM_BUFFER_RAISE_IF_UNSUPPORTED);
    if (password.len > 0) {
        validate_password(&password);
    }
    om_buffer_info_t bssid = {nullptr, 0, 0};
    if (args[ARG_bssid].u_obj != om_const_none) {
        om_get_buffer(args[ARG_bssid].u_obj, &bssid, OM_BUFFER_READ | OM_BUFFER_RAISE_IF_UNSUPPORTED);
        om_arg_validate_length(bssid.len, 6, OM_QSTR_bssid);
    }
    om_int_t channel = om_arg_validate_int_range(args[ARG_channel].u_int, 0, 14, OM_QSTR_channel);
    if (!common_hal_wifi_radio_get_enabled(self)) {
        om_raise_RuntimeError(OM_ERROR_TEXT("Wifi is not enabled"));
    }
    wifi_radio_error_t result = common_hal_wifi_radio_connect(
        self, static_cast<const uint8_t *>(ssid.buf), ssid.len, static_cast<const uint8_t *>(password.buf),
        password.len, (uint8_t)channel, timeout, static_cast<const uint8_t *>(bssid.buf), bssid.len);
    om_handle_pending(OM_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    if (result == WIFI_RADIO_ERROR_NONE) {
        return om_const_none;
    }
    if (result == WIFI_RADIO_ERROR_NO_AP_FOUND) {
        om_raise_ConnectionError(OM_ERROR_TEXT("No network with that ssid"));
    }
    if (result == WIFI_RADIO_ERROR_AUTH_FAIL) {
        om_raise_ConnectionError(OM_ERROR_TEXT("Authentication failure"));
    }
    om_raise_msg_varg(&om_type_ConnectionError, OM_ERROR_TEXT("Unknown failure %d"), (int)result);
}
static OM_DEFINE_CONST_FUN_OBJ_KW(wifi_radio_connect_obj, 1, wifi_radio_connect);

static om_obj_t wifi_radio_get_connected(om_obj_t self) {
    return om_obj_new_bool(common_hal_wifi_radio_get_connected(radio_of(self)));
}
static OM_DEFINE_CONST_FUN_OBJ_1(wifi_radio_get_connected_obj, wifi_radio_get_connected);
static OM_PROPERTY_GETTER(wifi_radio_connected_obj, &wifi_radio_get_connected_obj);

static om_obj_t wifi_radio_get_ap_info(om_obj_t self) {
    wifi_network_obj_t *net = om_obj_malloc(wifi_network_obj_t, &wifi_network_type);
    if (!common_hal_wifi_radio_get_ap_info(radio_of(self), &net->scan_result)) {
        return om_const_none;
    }
    return om_obj_from_ptr(net);
}
static OM_DEFINE_CONST_FUN_OBJ_1(wifi_radio_get_ap_info_obj, wifi_radio_get_ap_info);
static OM_PROPERTY_GETTER(wifi_radio_ap_info_obj, &wifi_radio_get_ap_info_obj);

// ---- Addresses ------------------------------------------------------------------------

#define WIFI_RADIO_ADDRESS_GETTER(name)                                                   \
    static om_obj_t wifi_radio_get_##name(om_obj_t self) {                                \
        uint8_t ip[4];                                                                    \
        return address_or_none(common_hal_wifi_radio_get_##name(radio_of(self), ip), ip); \
    }                                                                                     \
    static OM_DEFINE_CONST_FUN_OBJ_1(wifi_radio_get_##name##_obj, wifi_radio_get_##name)

WIFI_RADIO_ADDRESS_GETTER(ipv4_address);
WIFI_RADIO_ADDRESS_GETTER(ipv4_gateway);
WIFI_RADIO_ADDRESS_GETTER(ipv4_subnet);
WIFI_RADIO_ADDRESS_GETTER(ipv4_dns);
static OM_PROPERTY_GETTER(wifi_radio_ipv4_address_obj, &wifi_radio_get_ipv4_address_obj);
static OM_PROPERTY_GETTER(wifi_radio_ipv4_gateway_obj, &wifi_radio_get_ipv4_gateway_obj);
static OM_PROPERTY_GETTER(wifi_radio_ipv4_subnet_obj, &wifi_radio_get_ipv4_subnet_obj);

static om_obj_t wifi_radio_set_ipv4_dns(om_obj_t self, om_obj_t value) {
    uint8_t ip[4];
    ipaddress_ipv4address_bytes_of(om_obj_to_ptr<ipaddress_ipv4address_obj_t>(
                                       om_arg_validate_type(value, &ipaddress_ipv4address_type, OM_QSTR_ipv4_dns))
                                       ->ip_bytes,
                                   ip);
    common_hal_wifi_radio_set_ipv4_dns(radio_of(self), ip);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(wifi_radio_set_ipv4_dns_obj, wifi_radio_set_ipv4_dns);
static OM_PROPERTY_GETSET(wifi_radio_ipv4_dns_obj, &wifi_radio_get_ipv4_dns_obj, &wifi_radio_set_ipv4_dns_obj);

static om_obj_t wifi_radio_get_none(om_obj_t self) {
    (void)self;
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_1(wifi_radio_get_none_obj, wifi_radio_get_none);
static OM_PROPERTY_GETTER(wifi_radio_ipv4_gateway_ap_obj, &wifi_radio_get_none_obj);
static OM_PROPERTY_GETTER(wifi_radio_ipv4_subnet_ap_obj, &wifi_radio_get_none_obj);
static OM_PROPERTY_GETTER(wifi_radio_ipv4_address_ap_obj, &wifi_radio_get_none_obj);
static OM_PROPERTY_GETTER(wifi_radio_addresses_ap_obj, &wifi_radio_get_none_obj);

// The station's address as a tuple of address texts; None when it has none.
static om_obj_t wifi_radio_get_addresses(om_obj_t self) {
    uint8_t ip[4];
    if (!common_hal_wifi_radio_get_ipv4_address(radio_of(self), ip)) {
        return om_const_none;
    }
    om_obj_t text = address_text(ip);
    return om_obj_new_tuple(1, &text);
}
static OM_DEFINE_CONST_FUN_OBJ_1(wifi_radio_get_addresses_obj, wifi_radio_get_addresses);
static OM_PROPERTY_GETTER(wifi_radio_addresses_obj, &wifi_radio_get_addresses_obj);

static om_obj_t wifi_radio_get_dns(om_obj_t self) {
    uint8_t ip[4];
    if (!common_hal_wifi_radio_get_ipv4_dns(radio_of(self), ip)) {
        return om_const_empty_tuple_obj;
    }
    om_obj_t text = address_text(ip);
    return om_obj_new_tuple(1, &text);
}
static OM_DEFINE_CONST_FUN_OBJ_1(wifi_radio_get_dns_obj, wifi_radio_get_dns);
static om_obj_t wifi_radio_set_dns(om_obj_t self, om_obj_t value) {
    (void)self;
    (void)value;
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(wifi_radio_set_dns_obj, wifi_radio_set_dns);
static OM_PROPERTY_GETSET(wifi_radio_dns_obj, &wifi_radio_get_dns_obj, &wifi_radio_set_dns_obj);

static om_obj_t wifi_radio_get_power_management(om_obj_t self) {
    (void)self;
    return ks_enum_find(&wifi_powermanagement_type, 3);
}
static OM_DEFINE_CONST_FUN_OBJ_1(wifi_radio_get_power_management_obj, wifi_radio_get_power_management);
static om_obj_t wifi_radio_set_power_management(om_obj_t self, om_obj_t value) {
    (void)self;
    if (ks_enum_value(&wifi_powermanagement_type, value, OM_QSTR_power_management) == 3) {
        om_arg_error_invalid(OM_QSTR_power_management);
    }
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(wifi_radio_set_power_management_obj, wifi_radio_set_power_management);
static OM_PROPERTY_GETSET(wifi_radio_power_management_obj, &wifi_radio_get_power_management_obj,
                          &wifi_radio_set_power_management_obj);

static om_obj_t wifi_radio_set_ipv4_address(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    static const om_arg_t allowed[] = {
        {OM_QSTR_ipv4, OM_ARG_OBJ | OM_ARG_REQUIRED | OM_ARG_KW_ONLY, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_netmask, OM_ARG_OBJ | OM_ARG_REQUIRED | OM_ARG_KW_ONLY, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_gateway, OM_ARG_OBJ | OM_ARG_REQUIRED | OM_ARG_KW_ONLY, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_ipv4_dns, OM_ARG_OBJ | OM_ARG_KW_ONLY, {.u_rom_obj = om_const_none}},
    };
    om_arg_val_t args[4];
    om_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 4, allowed, args);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_KW(wifi_radio_set_ipv4_address_obj, 1, wifi_radio_set_ipv4_address);

static om_obj_t wifi_radio_set_ipv4_address_ap(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    static const om_arg_t allowed[] = {
        {OM_QSTR_ipv4, OM_ARG_OBJ | OM_ARG_REQUIRED | OM_ARG_KW_ONLY, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_netmask, OM_ARG_OBJ | OM_ARG_REQUIRED | OM_ARG_KW_ONLY, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_gateway, OM_ARG_OBJ | OM_ARG_REQUIRED | OM_ARG_KW_ONLY, {.u_obj = OM_OBJ_NULL}},
    };
    om_arg_val_t args[3];
    om_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 3, allowed, args);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_KW(wifi_radio_set_ipv4_address_ap_obj, 1, wifi_radio_set_ipv4_address_ap);

static om_obj_t wifi_radio_ping(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    enum { ARG_ip, ARG_timeout };
    static const om_arg_t allowed[] = {
        {OM_QSTR_ip, OM_ARG_OBJ | OM_ARG_REQUIRED, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_timeout, OM_ARG_OBJ | OM_ARG_KW_ONLY, {.u_rom_obj = om_const_none}},
    };
    om_arg_val_t args[2];
    om_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 2, allowed, args);
    om_float_t timeout = 0.5f;
    if (args[ARG_timeout].u_obj != om_const_none) {
        timeout = om_obj_get_float(args[ARG_timeout].u_obj);
    }
    om_obj_t ip_obj = om_arg_validate_type(args[ARG_ip].u_obj, &ipaddress_ipv4address_type, OM_QSTR_ip);
    uint8_t ip[4];
    ipaddress_ipv4address_bytes_of(om_obj_to_ptr<ipaddress_ipv4address_obj_t>(ip_obj)->ip_bytes, ip);
    int ms = common_hal_wifi_radio_ping(radio_of(pos_args[0]), ip, timeout);
    om_handle_pending(OM_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    if (ms < 0) {
        return om_const_none;
    }
    return om_obj_new_float((om_float_t)ms / 1000);
}
static OM_DEFINE_CONST_FUN_OBJ_KW(wifi_radio_ping_obj, 1, wifi_radio_ping);

// clang-format off
static const om_rom_map_elem_t wifi_radio_locals_table[] = {
    {OM_ROM_QSTR(OM_QSTR_enabled), OM_ROM_PTR(&wifi_radio_enabled_obj)},
    {OM_ROM_QSTR(OM_QSTR_hostname), OM_ROM_PTR(&wifi_radio_hostname_obj)},
    {OM_ROM_QSTR(OM_QSTR_mac_address), OM_ROM_PTR(&wifi_radio_mac_address_obj)},
    {OM_ROM_QSTR(OM_QSTR_mac_address_ap), OM_ROM_PTR(&wifi_radio_mac_address_ap_obj)},
    {OM_ROM_QSTR(OM_QSTR_tx_power), OM_ROM_PTR(&wifi_radio_tx_power_obj)},
    {OM_ROM_QSTR(OM_QSTR_start_scanning_networks), OM_ROM_PTR(&wifi_radio_start_scanning_networks_obj)},
    {OM_ROM_QSTR(OM_QSTR_stop_scanning_networks), OM_ROM_PTR(&wifi_radio_stop_scanning_networks_obj)},
    {OM_ROM_QSTR(OM_QSTR_start_station), OM_ROM_PTR(&wifi_radio_start_station_obj)},
    {OM_ROM_QSTR(OM_QSTR_stop_station), OM_ROM_PTR(&wifi_radio_stop_station_obj)},
    {OM_ROM_QSTR(OM_QSTR_start_ap), OM_ROM_PTR(&wifi_radio_start_ap_obj)},
    {OM_ROM_QSTR(OM_QSTR_stop_ap), OM_ROM_PTR(&wifi_radio_stop_ap_obj)},
    {OM_ROM_QSTR(OM_QSTR_ap_active), OM_ROM_PTR(&wifi_radio_ap_active_obj)},
    {OM_ROM_QSTR(OM_QSTR_stations_ap), OM_ROM_PTR(&wifi_radio_stations_ap_obj)},
    {OM_ROM_QSTR(OM_QSTR_start_dhcp), OM_ROM_PTR(&wifi_radio_start_dhcp_obj)},
    {OM_ROM_QSTR(OM_QSTR_stop_dhcp), OM_ROM_PTR(&wifi_radio_stop_dhcp_obj)},
    {OM_ROM_QSTR(OM_QSTR_start_dhcp_ap), OM_ROM_PTR(&wifi_radio_start_dhcp_ap_obj)},
    {OM_ROM_QSTR(OM_QSTR_stop_dhcp_ap), OM_ROM_PTR(&wifi_radio_stop_dhcp_ap_obj)},
    {OM_ROM_QSTR(OM_QSTR_connect), OM_ROM_PTR(&wifi_radio_connect_obj)},
    {OM_ROM_QSTR(OM_QSTR_connected), OM_ROM_PTR(&wifi_radio_connected_obj)},
    {OM_ROM_QSTR(OM_QSTR_ap_info), OM_ROM_PTR(&wifi_radio_ap_info_obj)},
    {OM_ROM_QSTR(OM_QSTR_ipv4_dns), OM_ROM_PTR(&wifi_radio_ipv4_dns_obj)},
    {OM_ROM_QSTR(OM_QSTR_ipv4_gateway), OM_ROM_PTR(&wifi_radio_ipv4_gateway_obj)},
    {OM_ROM_QSTR(OM_QSTR_ipv4_gateway_ap), OM_ROM_PTR(&wifi_radio_ipv4_gateway_ap_obj)},
    {OM_ROM_QSTR(OM_QSTR_ipv4_subnet), OM_ROM_PTR(&wifi_radio_ipv4_subnet_obj)},
    {OM_ROM_QSTR(OM_QSTR_ipv4_subnet_ap), OM_ROM_PTR(&wifi_radio_ipv4_subnet_ap_obj)},
    {OM_ROM_QSTR(OM_QSTR_ipv4_address), OM_ROM_PTR(&wifi_radio_ipv4_address_obj)},
    {OM_ROM_QSTR(OM_QSTR_ipv4_address_ap), OM_ROM_PTR(&wifi_radio_ipv4_address_ap_obj)},
    {OM_ROM_QSTR(OM_QSTR_power_management), OM_ROM_PTR(&wifi_radio_power_management_obj)},
    {OM_ROM_QSTR(OM_QSTR_set_ipv4_address), OM_ROM_PTR(&wifi_radio_set_ipv4_address_obj)},
    {OM_ROM_QSTR(OM_QSTR_set_ipv4_address_ap), OM_ROM_PTR(&wifi_radio_set_ipv4_address_ap_obj)},
    {OM_ROM_QSTR(OM_QSTR_addresses), OM_ROM_PTR(&wifi_radio_addresses_obj)},
    {OM_ROM_QSTR(OM_QSTR_addresses_ap), OM_ROM_PTR(&wifi_radio_addresses_ap_obj)},
    {OM_ROM_QSTR(OM_QSTR_dns), OM_ROM_PTR(&wifi_radio_dns_obj)},
    {OM_ROM_QSTR(OM_QSTR_ping), OM_ROM_PTR(&wifi_radio_ping_obj)},
};
// clang-format on
static OM_DEFINE_CONST_DICT(wifi_radio_locals, wifi_radio_locals_table);

OM_DEFINE_CONST_OBJ_TYPE(wifi_radio_type, OM_QSTR_Radio, OM_TYPE_FLAG_HAS_SPECIAL_ACCESSORS,
                         OM_SLOT(locals_dict, &wifi_radio_locals));
