// The gc module: collection on request and heap statistics.
//
// The module's function entries (collect, disable, enable, isenabled,
// mem_free, mem_alloc, in that order after __name__) are constant native
// function objects over the C functions below; they join the table when the
// native function types exist. Until then the table holds __name__ only.
#include "py/gc.h"
#include "py/obj.h"

om_obj_t gc_module_collect(void) {
    gc_collect();
    return om_const_none;
}

om_obj_t gc_module_disable(void) {
    OM_STATE_MEM(gc_auto_collect_enabled) = 0;
    return om_const_none;
}

om_obj_t gc_module_enable(void) {
    OM_STATE_MEM(gc_auto_collect_enabled) = 1;
    return om_const_none;
}

om_obj_t gc_module_isenabled(void) {
    return om_obj_new_bool(OM_STATE_MEM(gc_auto_collect_enabled) != 0);
}

// Free bytes in all areas plus what a new area could still add.
om_obj_t gc_module_mem_free(void) {
    gc_info_t info;
    gc_info(&info);
    return om_obj_new_small_int((om_int_t)(info.free + info.max_new_split));
}

om_obj_t gc_module_mem_alloc(void) {
    gc_info_t info;
    gc_info(&info);
    return om_obj_new_small_int((om_int_t)info.used);
}

static const om_rom_map_elem_t gc_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_gc)},
};
static OM_DEFINE_CONST_DICT(gc_module_globals, gc_module_globals_table);

extern const om_obj_module_t om_module_gc;
OM_DEFINE_CONST_MODULE(om_module_gc, gc_module_globals);
