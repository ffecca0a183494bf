// The array module: the array type (py/objarray).
#include "py/objarray.h"

// The type object itself is the entry, so calling array.array goes straight to the type, with no
// wrapper function between.
static const om_rom_map_elem_t array_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_array)},
    {OM_ROM_QSTR(OM_QSTR_array), OM_ROM_PTR(&om_type_array)},
};
static OM_DEFINE_CONST_DICT(array_module_globals, array_module_globals_table);

OM_DEFINE_CONST_MODULE(om_module_array, array_module_globals);
