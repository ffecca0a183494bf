// Interpreter start-up for one run: a fresh interned-string pool, the
// pre-allocated exceptions, the loaded-modules and __main__ dictionaries and
// the mutable parts of sys. Everything made here lives on the heap of this
// run (or in the interpreter state, which the collector scans) and vanishes
// with it.
#include "py/map.h"
#include "py/modsys.h"
#include "py/objexcept.h"
#include "py/omstate.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/scheduler.h"

void om_init(void) {
    qstr_init();
    om_sched_init();
    OM_STATE_THREAD(om_pending_exception) = OM_OBJ_NULL;
    om_obj_exception_initialize0(&OM_STATE_VM(om_kbd_exception), &om_type_KeyboardInterrupt);
    om_obj_exception_initialize0(&OM_STATE_VM(om_reload_exception), &om_type_ReloadException);
    OM_STATE_VM(om_optimise_value) = 0;

    om_obj_dict_init(&OM_STATE_VM(om_loaded_modules_dict), 3);
    om_obj_dict_init(&OM_STATE_VM(dict_main), 1);
    om_obj_dict_store(om_obj_from_ptr(&OM_STATE_VM(dict_main)), om_obj_new_qstr(OM_QSTR___name__),
                      om_obj_new_qstr(OM_QSTR___main__));
    OM_STATE_THREAD(dict_locals) = &OM_STATE_VM(dict_main);
    OM_STATE_THREAD(dict_globals) = &OM_STATE_VM(dict_main);
    OM_STATE_VM(om_module_builtins_override_dict) = nullptr;

    om_sys_init();
}

void om_deinit(void) {}
