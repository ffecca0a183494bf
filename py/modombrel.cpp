// The ombrel module: const(x), which the parser folds at compile time where
// it can; at run time it is the identity.
#include "py/objfun.h"
#include "py/objmodule.h"

static om_obj_t ombrel_const(om_obj_t value) { return value; }
static OM_DEFINE_CONST_FUN_OBJ_1(ombrel_const_obj, ombrel_const);

static const om_rom_map_elem_t ombrel_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_ombrel)},
    {OM_ROM_QSTR(OM_QSTR_const), OM_ROM_PTR(&ombrel_const_obj)},
};
static OM_DEFINE_CONST_DICT(ombrel_module_globals, ombrel_module_globals_table);
extern const om_obj_module_t om_module_ombrel;
OM_DEFINE_CONST_MODULE(om_module_ombrel, ombrel_module_globals);
