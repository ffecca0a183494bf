// The wifi module table, its initialiser and the errno reporter of the
// radio's RTOS calls.
#include "shared-bindings/wifi/__init__.h"

#include "py/objfun.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "supervisor/port.h"

// Publishes the wifi module's names and turns RTOS result codes into Python exceptions. The
// __init__ entry of the globals table starts the radio's port layer and hands the result to the
// reporter, so a failed start reaches the script as OSError and a good one returns None. The
// reporter returns normally for 0, which lets callers wrap a port call in it directly.
void raise_zephyr_error(int err) {
    if (err == 0) {
        return;
    }
    // clang-format off
    static const struct { int err; const char *name; } names[] = {
        {-134, "ENOTSUP"}, {-128, "ENOTCONN"}, {-127, "EISCONN"}, {-126, "ENETRESET"},
        {-125, "EADDRNOTAVAIL"}, {-123, "EPROTONOSUPPORT"}, {-122, "EMSGSIZE"}, {-121, "EDESTADDRREQ"},
        {-120, "EALREADY"}, {-112, "EADDRINUSE"}, {-88, "ENOSYS"}, {-22, "EINVAL"}, {-5, "EIO"},
    };
    // clang-format on
    const char *name = nullptr;
    // The listed errnos are distinct, so at most one entry matches: -22 finds EINVAL, while an
    // unlisted -110 leaves name null and is logged as a number.
    for (const auto &n : names) {
        if (n.err == err) {
            name = n.name;
        }
    }
    if (name != nullptr) {
        port_log("%s\n", name);
    } else {
        port_log("Zephyr error %d\n", err);
    }
    // Python carries errnos as positive numbers, so -22 is raised as OSError(22). The raise does
    // not return, hence the logging before it.
    om_raise_OSError(-err);
}

static om_obj_t wifi___init__(void) {
    raise_zephyr_error(common_hal_wifi_init(true));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_0(wifi___init___obj, wifi___init__);

// wifi.Station: one station associated with the soft access point, as
// wifi.radio.stations_ap lists them.
OM_DEFINE_CONST_NAMEDTUPLE_TYPE(wifi_radio_station_type, OM_QSTR_WifiRadioStation, OM_QSTR_mac_address, OM_QSTR_rssi,
                                OM_QSTR_ipv4_address);

extern const om_obj_module_t wifi_module;

// Radio and radio differ only in case: the first is the type, the second the one shared radio
// object.
static const om_rom_map_elem_t wifi_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_wifi)},
    {OM_ROM_QSTR(OM_QSTR___init__), OM_ROM_PTR(&wifi___init___obj)},
    {OM_ROM_QSTR(OM_QSTR_AuthMode), OM_ROM_PTR(&wifi_authmode_type)},
    {OM_ROM_QSTR(OM_QSTR_Monitor), OM_ROM_PTR(&wifi_monitor_type)},
    {OM_ROM_QSTR(OM_QSTR_Network), OM_ROM_PTR(&wifi_network_type)},
    {OM_ROM_QSTR(OM_QSTR_Packet), OM_ROM_PTR(&wifi_packet_type)},
    {OM_ROM_QSTR(OM_QSTR_PowerManagement), OM_ROM_PTR(&wifi_powermanagement_type)},
    {OM_ROM_QSTR(OM_QSTR_Radio), OM_ROM_PTR(&wifi_radio_type)},
    {OM_ROM_QSTR(OM_QSTR_Station), OM_ROM_PTR(&wifi_radio_station_type)},
    {OM_ROM_QSTR(OM_QSTR_radio), OM_ROM_PTR(&common_hal_wifi_radio_obj)},
};
static OM_DEFINE_CONST_DICT(wifi_module_globals, wifi_module_globals_table);

OM_DEFINE_CONST_MODULE(wifi_module, wifi_module_globals);
