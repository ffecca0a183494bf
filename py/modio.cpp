// The io module: open (over the virtual filesystem) and the in-memory
// stream types.
#include "py/omhooks.h"
#include "py/stream.h"

static const om_rom_map_elem_t io_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_io)},
    {OM_ROM_QSTR(OM_QSTR_open), OM_ROM_PTR(&om_builtin_open_obj)},
    {OM_ROM_QSTR(OM_QSTR_StringIO), OM_ROM_PTR(&om_type_stringio)},
    {OM_ROM_QSTR(OM_QSTR_BytesIO), OM_ROM_PTR(&om_type_bytesio)},
};
static OM_DEFINE_CONST_DICT(io_module_globals, io_module_globals_table);

OM_DEFINE_CONST_MODULE(om_module_io, io_module_globals);
