// The collections module: the container types defined with the sequences
// and the dictionaries, gathered under one name.
#include "py/map.h"
#include "py/objiter.h"
#include "py/objmodule.h"

static const om_rom_map_elem_t collections_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_collections)},
    {OM_ROM_QSTR(OM_QSTR_deque), OM_ROM_PTR(&om_type_deque)},
    {OM_ROM_QSTR(OM_QSTR_namedtuple), OM_ROM_PTR(&om_namedtuple_obj)},
    {OM_ROM_QSTR(OM_QSTR_OrderedDict), OM_ROM_PTR(&om_type_ordereddict)},
};
static OM_DEFINE_CONST_DICT(collections_module_globals, collections_module_globals_table);
extern const om_obj_module_t om_module_collections;
OM_DEFINE_CONST_MODULE(om_module_collections, collections_module_globals);
