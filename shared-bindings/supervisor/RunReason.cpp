// supervisor.RunReason: why the current run started. Members are constant
// records carrying the run cycle's reason number; the class's locals table
// maps each name to its member, in value order, and a member prints as
// module.Type.MEMBER.
#include "py/obj.h"
#include "py/omprint.h"
#include "shared-bindings/supervisor/__init__.h"

// Defines one member record: its type, the number that supervisor_run_reason_find compares, and
// the name that run_reason_print shows. Number and name are narrowed to int16_t, so both must fit
// in 16 bits.
#define RUN_REASON_MEMBER(sym, reason, qname) \
    static const supervisor_run_reason_obj_t sym = {{&supervisor_run_reason_type}, (int16_t)(reason), (int16_t)(qname)}

RUN_REASON_MEMBER(run_reason_startup_obj, RUN_REASON_STARTUP, OM_QSTR_STARTUP);
RUN_REASON_MEMBER(run_reason_auto_reload_obj, RUN_REASON_AUTO_RELOAD, OM_QSTR_AUTO_RELOAD);
RUN_REASON_MEMBER(run_reason_supervisor_reload_obj, RUN_REASON_SUPERVISOR_RELOAD, OM_QSTR_SUPERVISOR_RELOAD);
RUN_REASON_MEMBER(run_reason_repl_reload_obj, RUN_REASON_REPL_RELOAD, OM_QSTR_REPL_RELOAD);

// Serves both as the class's attributes and as the search list of supervisor_run_reason_find,
// which reads every value as a member record. So only members may be listed, and a new one needs a
// row here as well as its record above.
static const om_rom_map_elem_t run_reason_locals_table[] = {
    {OM_ROM_QSTR(OM_QSTR_STARTUP), OM_ROM_PTR(&run_reason_startup_obj)},
    {OM_ROM_QSTR(OM_QSTR_AUTO_RELOAD), OM_ROM_PTR(&run_reason_auto_reload_obj)},
    {OM_ROM_QSTR(OM_QSTR_SUPERVISOR_RELOAD), OM_ROM_PTR(&run_reason_supervisor_reload_obj)},
    {OM_ROM_QSTR(OM_QSTR_REPL_RELOAD), OM_ROM_PTR(&run_reason_repl_reload_obj)},
};
static OM_DEFINE_CONST_DICT(run_reason_locals_dict, run_reason_locals_table);

// The print kind is ignored, so str() and repr() give the same text, such as
// supervisor.RunReason.STARTUP.
static void run_reason_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    (void)kind;
    const auto *member = om_obj_to_ptr<const supervisor_run_reason_obj_t>(self);
    om_printf(print, "%q.%q.%q", (qstr)OM_QSTR_supervisor, (qstr)OM_QSTR_RunReason, (qstr)member->name);
}

OM_DEFINE_CONST_OBJ_TYPE(supervisor_run_reason_type, OM_QSTR_RunReason, OM_TYPE_FLAG_NONE,
                         OM_SLOT(print, run_reason_print), OM_SLOT(locals_dict, &run_reason_locals_dict));

// Walks the table and returns the constant member itself, not a copy, so scripts can compare
// results by identity. A number without a member gives None.
om_obj_t supervisor_run_reason_find(supervisor_run_reason_t reason) {
    for (const om_rom_map_elem_t &entry : run_reason_locals_table) {
        if (om_obj_to_ptr<const supervisor_run_reason_obj_t>(entry.value)->value == (int16_t)reason) {
            return entry.value;
        }
    }
    return om_const_none;
}
