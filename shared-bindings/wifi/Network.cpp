// wifi.Network: read-only views of one scan record, and the scan iterator.

#include "py/enum.h"
#include "py/objlist.h"
#include "py/objfun.h"
#include "py/objproperty.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/wifi/__init__.h"

static const struct wifi_scan_result *record_of(om_obj_t self) {
    return &om_obj_to_ptr<wifi_network_obj_t>(self)->scan_result;
}

static om_obj_t wifi_network_get_ssid(om_obj_t self) {
    const struct wifi_scan_result *r = record_of(self);
    size_t len = r->ssid_length > WIFI_SSID_MAX_LEN ? WIFI_SSID_MAX_LEN : r->ssid_length;
    return om_obj_new_str(reinterpret_cast<const char *>(r->ssid), len);
}
static OM_DEFINE_CONST_FUN_OBJ_1(wifi_network_get_ssid_obj, wifi_network_get_ssid);
static OM_PROPERTY_GETTER(wifi_network_ssid_obj, &wifi_network_get_ssid_obj);

static om_obj_t wifi_network_get_bssid(om_obj_t self) {
    const struct wifi_scan_result *r = record_of(self);
    size_t len = r->mac_length > WIFI_MAC_ADDR_LEN ? WIFI_MAC_ADDR_LEN : r->mac_length;
    return om_obj_new_bytes(r->mac, len);
}
static OM_DEFINE_CONST_FUN_OBJ_1(wifi_network_get_bssid_obj, wifi_network_get_bssid);
static OM_PROPERTY_GETTER(wifi_network_bssid_obj, &wifi_network_get_bssid_obj);

static om_obj_t wifi_network_get_rssi(om_obj_t self) { return om_obj_new_small_int(record_of(self)->rssi); }
static OM_DEFINE_CONST_FUN_OBJ_1(wifi_network_get_rssi_obj, wifi_network_get_rssi);
static OM_PROPERTY_GETTER(wifi_network_rssi_obj, &wifi_network_get_rssi_obj);

static om_obj_t wifi_network_get_channel(om_obj_t self) { return om_obj_new_small_int(record_of(self)->channel); }
static OM_DEFINE_CONST_FUN_OBJ_1(wifi_network_get_channel_obj, wifi_network_get_channel);
static OM_PROPERTY_GETTER(wifi_network_channel_obj, &wifi_network_get_channel_obj);

static om_obj_t wifi_network_get_country(om_obj_t self) {
    (void)self;
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_1(wifi_network_get_country_obj, wifi_network_get_country);
static OM_PROPERTY_GETTER(wifi_network_country_obj, &wifi_network_get_country_obj);

// The access point's security as AuthMode members (their bit values).
static om_obj_t wifi_network_get_authmode(om_obj_t self) {
    int bits;
    switch (record_of(self)->security) {
        case WIFI_SECURITY_TYPE_NONE:
            bits = 1;
            break;
        case WIFI_SECURITY_TYPE_WEP:
            bits = 2;
            break;
        case WIFI_SECURITY_TYPE_WPA_PSK:
            bits = 4 | 32;
            break;
        case WIFI_SECURITY_TYPE_PSK:
        case WIFI_SECURITY_TYPE_PSK_SHA256:
            bits = 8 | 32;
            break;
        case WIFI_SECURITY_TYPE_WPA_AUTO_PERSONAL:
            bits = 4 | 8 | 32;
            break;
        case WIFI_SECURITY_TYPE_SAE:
        case WIFI_SECURITY_TYPE_SAE_H2E:
        case WIFI_SECURITY_TYPE_SAE_AUTO:
            bits = 16 | 32;
            break;
        case WIFI_SECURITY_TYPE_EAP:
            bits = 8 | 64;
            break;
        default:
            bits = 0;
            break;
    }
    om_obj_t list = om_obj_new_list(0, nullptr);
    for (int bit = 1; bit <= 64; bit <<= 1) {
        if (bits & bit) {
            om_obj_list_append(list, ks_enum_find(&wifi_authmode_type, bit));
        }
    }
    return list;
}
static OM_DEFINE_CONST_FUN_OBJ_1(wifi_network_get_authmode_obj, wifi_network_get_authmode);
static OM_PROPERTY_GETTER(wifi_network_authmode_obj, &wifi_network_get_authmode_obj);

static const om_rom_map_elem_t wifi_network_locals_table[] = {
    {OM_ROM_QSTR(OM_QSTR_ssid), OM_ROM_PTR(&wifi_network_ssid_obj)},
    {OM_ROM_QSTR(OM_QSTR_bssid), OM_ROM_PTR(&wifi_network_bssid_obj)},
    {OM_ROM_QSTR(OM_QSTR_rssi), OM_ROM_PTR(&wifi_network_rssi_obj)},
    {OM_ROM_QSTR(OM_QSTR_channel), OM_ROM_PTR(&wifi_network_channel_obj)},
    {OM_ROM_QSTR(OM_QSTR_country), OM_ROM_PTR(&wifi_network_country_obj)},
    {OM_ROM_QSTR(OM_QSTR_authmode), OM_ROM_PTR(&wifi_network_authmode_obj)},
};
static OM_DEFINE_CONST_DICT(wifi_network_locals, wifi_network_locals_table);
OM_DEFINE_CONST_OBJ_TYPE(wifi_network_type, OM_QSTR_Network, OM_TYPE_FLAG_HAS_SPECIAL_ACCESSORS,
                         OM_SLOT(locals_dict, &wifi_network_locals));

// ---- The scan iterator ------------------------------------------------------------

static om_obj_t wifi_scannednetworks_iternext(om_obj_t self_in) {
    int err = 0;
    om_obj_t next = common_hal_wifi_scannednetworks_next(om_obj_to_ptr<wifi_scannednetworks_obj_t>(self_in), &err);
    if (err != 0) {
        raise_zephyr_error(err);
    }
    return next == OM_OBJ_NULL ? OM_OBJ_STOP_ITERATION : next;
}

OM_DEFINE_CONST_OBJ_TYPE(wifi_scannednetworks_type, OM_QSTR_ScannedNetworks, OM_TYPE_FLAG_ITER_IS_ITERNEXT,
                         OM_SLOT_ITERNEXT(wifi_scannednetworks_iternext));
