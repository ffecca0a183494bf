// The __future__ module: the compiler handles future statements itself, so
// the module only answers for the one feature name that programs test.
#include "py/objmodule.h"

static const om_rom_map_elem_t future_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR___future__)},
    {OM_ROM_QSTR(OM_QSTR_annotations), om_const_true},
};
static OM_DEFINE_CONST_DICT(future_module_globals, future_module_globals_table);
extern const om_obj_module_t om_module___future__;
OM_DEFINE_CONST_MODULE(om_module___future__, future_module_globals);
