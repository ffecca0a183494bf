// The reload request: stops the running program at its next pending-work
// check with the pre-allocated ReloadException (the script runner turns it
// into its reload result code).
#include "supervisor/shared/reload.h"

#include "py/omstate.h"
#include "py/scheduler.h"
#include "supervisor/port.h"

void reload_initiate(supervisor_run_reason_t run_reason) {
    supervisor_set_run_reason(run_reason);
    om_sched_exception(om_obj_from_ptr(&OM_STATE_VM(om_reload_exception)));
    port_wake_main_task();
}
