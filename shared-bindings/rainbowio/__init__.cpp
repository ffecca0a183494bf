// The rainbowio module: colorwheel(pos) -> 0xRRGGBB.
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-module/rainbowio/__init__.h"

// Exposes the colour wheel to Python: the argument is taken as a float, so integers work too, and
// the packed colour comes back as a small integer.
static om_obj_t rainbowio_colorwheel(om_obj_t pos) { return om_obj_new_small_int(colorwheel(om_obj_get_float(pos))); }
static OM_DEFINE_CONST_FUN_OBJ_1(rainbowio_colorwheel_obj, rainbowio_colorwheel);

// A const object has internal linkage in C++ by default; this declaration gives the module
// external linkage.
extern const om_obj_module_t rainbowio_module;

static const om_rom_map_elem_t rainbowio_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_rainbowio)},
    {OM_ROM_QSTR(OM_QSTR_colorwheel), OM_ROM_PTR(&rainbowio_colorwheel_obj)},
};
static OM_DEFINE_CONST_DICT(rainbowio_module_globals, rainbowio_module_globals_table);

OM_DEFINE_CONST_MODULE(rainbowio_module, rainbowio_module_globals);
