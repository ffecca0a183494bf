// The socketpool module table.
#include "shared-bindings/socketpool/SocketPool.h"

// Publishes the SocketPool and Socket types to Python as a constant module; this extern
// declaration gives the module object external linkage, which a C++ const would otherwise lack.
extern const om_obj_module_t socketpool_module;

static const om_rom_map_elem_t socketpool_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_socketpool)},
    {OM_ROM_QSTR(OM_QSTR_SocketPool), OM_ROM_PTR(&socketpool_socketpool_type)},
    {OM_ROM_QSTR(OM_QSTR_Socket), OM_ROM_PTR(&socketpool_socket_type)},
};
static OM_DEFINE_CONST_DICT(socketpool_module_globals, socketpool_module_globals_table);

OM_DEFINE_CONST_MODULE(socketpool_module, socketpool_module_globals);
