// wifi.AuthMode, wifi.PowerManagement and wifi.Packet: numbered members
// printed as wifi.<Class>.<member>.
#include "py/enum.h"
#include "shared-bindings/wifi/__init__.h"

// Defines three sets of numbered constants for scripts, built alike: KS_ENUM_VALUE creates the
// member objects, a locals table maps their names to them, and the type carries that table
// together with this print function. Printing is shared because only the module name is fixed
// here; the object being printed is passed on to the helper.
static void wifi_enum_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    ks_enum_obj_print_helper(OM_QSTR_wifi, print, self, kind);
}

// Each mode has its own bit, so several fit in one integer without clashing: WPA2 with PSK is 8 +
// 32 = 40. A further mode would need an unused power of two, such as 128.
KS_ENUM_VALUE(wifi_authmode, OPEN, OM_QSTR_OPEN, 1);
KS_ENUM_VALUE(wifi_authmode, WEP, OM_QSTR_WEP, 2);
KS_ENUM_VALUE(wifi_authmode, WPA, OM_QSTR_WPA, 4);
KS_ENUM_VALUE(wifi_authmode, WPA2, OM_QSTR_WPA2, 8);
KS_ENUM_VALUE(wifi_authmode, WPA3, OM_QSTR_WPA3, 16);
KS_ENUM_VALUE(wifi_authmode, PSK, OM_QSTR_PSK, 32);
KS_ENUM_VALUE(wifi_authmode, ENTERPRISE, OM_QSTR_ENTERPRISE, 64);

// A member is reached as a class attribute through this table, so a new KS_ENUM_VALUE also needs
// its entry here.
static const om_rom_map_elem_t wifi_authmode_locals_table[] = {
    KS_ENUM_MAP(wifi_authmode, OPEN, OM_QSTR_OPEN),
    KS_ENUM_MAP(wifi_authmode, WEP, OM_QSTR_WEP),
    KS_ENUM_MAP(wifi_authmode, WPA, OM_QSTR_WPA),
    KS_ENUM_MAP(wifi_authmode, WPA2, OM_QSTR_WPA2),
    KS_ENUM_MAP(wifi_authmode, WPA3, OM_QSTR_WPA3),
    KS_ENUM_MAP(wifi_authmode, PSK, OM_QSTR_PSK),
    KS_ENUM_MAP(wifi_authmode, ENTERPRISE, OM_QSTR_ENTERPRISE),
};
static OM_DEFINE_CONST_DICT(wifi_authmode_locals, wifi_authmode_locals_table);
OM_DEFINE_CONST_OBJ_TYPE(wifi_authmode_type, OM_QSTR_AuthMode, OM_TYPE_FLAG_NONE, OM_SLOT(print, wifi_enum_print),
                         OM_SLOT(locals_dict, &wifi_authmode_locals));

// Plain alternatives, not bits to combine: MIN | MAX would give 3, which is UNKNOWN.
KS_ENUM_VALUE(wifi_powermanagement, NONE, OM_QSTR_NONE, 0);
KS_ENUM_VALUE(wifi_powermanagement, MIN, OM_QSTR_MIN, 1);
KS_ENUM_VALUE(wifi_powermanagement, MAX, OM_QSTR_MAX, 2);
KS_ENUM_VALUE(wifi_powermanagement, UNKNOWN, OM_QSTR_UNKNOWN, 3);

static const om_rom_map_elem_t wifi_powermanagement_locals_table[] = {
    KS_ENUM_MAP(wifi_powermanagement, NONE, OM_QSTR_NONE),
    KS_ENUM_MAP(wifi_powermanagement, MIN, OM_QSTR_MIN),
    KS_ENUM_MAP(wifi_powermanagement, MAX, OM_QSTR_MAX),
    KS_ENUM_MAP(wifi_powermanagement, UNKNOWN, OM_QSTR_UNKNOWN),
};
static OM_DEFINE_CONST_DICT(wifi_powermanagement_locals, wifi_powermanagement_locals_table);
OM_DEFINE_CONST_OBJ_TYPE(wifi_powermanagement_type, OM_QSTR_PowerManagement, OM_TYPE_FLAG_NONE,
                         OM_SLOT(print, wifi_enum_print), OM_SLOT(locals_dict, &wifi_powermanagement_locals));

// Numbered from 0, so CH has the value 0 and a test for zero cannot stand for "no member".
KS_ENUM_VALUE(wifi_packet, CH, OM_QSTR_CH, 0);
KS_ENUM_VALUE(wifi_packet, LEN, OM_QSTR_LEN, 1);
KS_ENUM_VALUE(wifi_packet, RAW, OM_QSTR_RAW, 2);
KS_ENUM_VALUE(wifi_packet, RSSI, OM_QSTR_RSSI, 3);

static const om_rom_map_elem_t wifi_packet_locals_table[] = {
    KS_ENUM_MAP(wifi_packet, CH, OM_QSTR_CH),
    KS_ENUM_MAP(wifi_packet, LEN, OM_QSTR_LEN),
    KS_ENUM_MAP(wifi_packet, RAW, OM_QSTR_RAW),
    KS_ENUM_MAP(wifi_packet, RSSI, OM_QSTR_RSSI),
};
static OM_DEFINE_CONST_DICT(wifi_packet_locals, wifi_packet_locals_table);
OM_DEFINE_CONST_OBJ_TYPE(wifi_packet_type, OM_QSTR_Packet, OM_TYPE_FLAG_NONE, OM_SLOT(print, wifi_enum_print),
                         OM_SLOT(locals_dict, &wifi_packet_locals));
