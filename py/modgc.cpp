// The gc module: collection on request and heap statistics.
//
// The module's globals: __name__, then collect, disable, enable, isenabled,
// mem_free and mem_alloc, each a constant native function object over the C
// function of the same name below.
#include "py/gc.h"
#include "py/obj.h"
#include "py/objfun.h"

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

static OM_DEFINE_CONST_FUN_OBJ_0(gc_collect_obj, gc_module_collect);
static OM_DEFINE_CONST_FUN_OBJ_0(gc_disable_obj, gc_module_disable);
static OM_DEFINE_CONST_FUN_OBJ_0(gc_enable_obj, gc_module_enable);
static OM_DEFINE_CONST_FUN_OBJ_0(gc_isenabled_obj, gc_module_isenabled);
static OM_DEFINE_CONST_FUN_OBJ_0(gc_mem_free_obj, gc_module_mem_free);
static OM_DEFINE_CONST_FUN_OBJ_0(gc_mem_alloc_obj, gc_module_mem_alloc);

static const om_rom_map_elem_t gc_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_gc)},
    {OM_ROM_QSTR(OM_QSTR_collect), OM_ROM_PTR(&gc_collect_obj)},
    {OM_ROM_QSTR(OM_QSTR_disable), OM_ROM_PTR(&gc_disable_obj)},
    {OM_ROM_QSTR(OM_QSTR_enable), OM_ROM_PTR(&gc_enable_obj)},
    {OM_ROM_QSTR(OM_QSTR_isenabled), OM_ROM_PTR(&gc_isenabled_obj)},
    {OM_ROM_QSTR(OM_QSTR_mem_free), OM_ROM_PTR(&gc_mem_free_obj)},
    {OM_ROM_QSTR(OM_QSTR_mem_alloc), OM_ROM_PTR(&gc_mem_alloc_obj)},
};
static OM_DEFINE_CONST_DICT(gc_module_globals, gc_module_globals_table);

extern const om_obj_module_t om_module_gc;
OM_DEFINE_CONST_MODULE(om_module_gc, gc_module_globals);
