// ipaddress: IPv4Address and ip_address().
#include "py/objstr.h"
#include "py/objfun.h"
#include "py/runtime.h"
#include "shared-bindings/ipaddress/IPv4Address.h"

// Offers the address type and a stricter factory beside it: ip_address admits only ints and
// strings, converts them to four bytes and builds the address from those.
static om_obj_t ipaddress_ip_address(om_obj_t value) {
    // Small ints are encoded in the handle itself, so they are tested apart from other ints. Bytes
    // objects, which the IPv4Address constructor takes, are refused here.
    if (!om_obj_is_small_int(value) && om_obj_get_type(value) != &om_type_int && !om_obj_is_str(value)) {
        om_raise_ValueError(OM_ERROR_TEXT("Only IPv4 addresses supported"));
    }
    uint8_t ip[4];
    ipaddress_ipv4address_bytes_of(value, ip);
    return common_hal_ipaddress_new_ipv4address(ip);
}
static OM_DEFINE_CONST_FUN_OBJ_1(ipaddress_ip_address_obj, ipaddress_ip_address);

extern const om_obj_module_t ipaddress_module;

static const om_rom_map_elem_t ipaddress_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_ipaddress)},
    {OM_ROM_QSTR(OM_QSTR_ip_address), OM_ROM_PTR(&ipaddress_ip_address_obj)},
    {OM_ROM_QSTR(OM_QSTR_IPv4Address), OM_ROM_PTR(&ipaddress_ipv4address_type)},
};
static OM_DEFINE_CONST_DICT(ipaddress_module_globals, ipaddress_module_globals_table);

OM_DEFINE_CONST_MODULE(ipaddress_module, ipaddress_module_globals);
