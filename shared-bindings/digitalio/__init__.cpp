// The digitalio module table.
#include "shared-bindings/digitalio/DigitalInOut.h"

// Maps the module's attribute names to the pin class and its three member types, and wraps that
// table as the module object. The extern declaration gives the const object external linkage,
// which C++ otherwise withholds at namespace scope.
extern const om_obj_module_t digitalio_module;

static const om_rom_map_elem_t digitalio_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_digitalio)},
    {OM_ROM_QSTR(OM_QSTR_DigitalInOut), OM_ROM_PTR(&digitalio_digitalinout_type)},
    {OM_ROM_QSTR(OM_QSTR_Direction), OM_ROM_PTR(&digitalio_direction_type)},
    {OM_ROM_QSTR(OM_QSTR_DriveMode), OM_ROM_PTR(&digitalio_drive_mode_type)},
    {OM_ROM_QSTR(OM_QSTR_Pull), OM_ROM_PTR(&digitalio_pull_type)},
};
static OM_DEFINE_CONST_DICT(digitalio_module_globals, digitalio_module_globals_table);

OM_DEFINE_CONST_MODULE(digitalio_module, digitalio_module_globals);
