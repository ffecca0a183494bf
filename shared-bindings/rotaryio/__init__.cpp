// The rotaryio module table.
#include "py/objmodule.h"
#include "shared-bindings/rotaryio/IncrementalEncoder.h"

extern const om_obj_module_t rotaryio_module;

static const om_rom_map_elem_t rotaryio_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_rotaryio)},
    {OM_ROM_QSTR(OM_QSTR_IncrementalEncoder), OM_ROM_PTR(&rotaryio_incrementalencoder_type)},
};
static OM_DEFINE_CONST_DICT(rotaryio_module_globals, rotaryio_module_globals_table);

OM_DEFINE_CONST_MODULE(rotaryio_module, rotaryio_module_globals);
