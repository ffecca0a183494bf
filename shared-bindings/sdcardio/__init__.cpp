// The sdcardio module table.
#include "py/objmodule.h"
#include "shared-module/sdcardio/SDCard.h"

extern const om_obj_module_t sdcardio_module;

static const om_rom_map_elem_t sdcardio_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_sdcardio)},
    {OM_ROM_QSTR(OM_QSTR_SDCard), OM_ROM_PTR(&sdcardio_sdcard_type)},
};
static OM_DEFINE_CONST_DICT(sdcardio_module_globals, sdcardio_module_globals_table);

OM_DEFINE_CONST_MODULE(sdcardio_module, sdcardio_module_globals);
