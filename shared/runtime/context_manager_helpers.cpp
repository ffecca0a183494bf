// __enter__ and __exit__ shared by the native context-manager classes.
#include "shared/runtime/context_manager_helpers.h"

#include "py/runtime.h"

OM_DEFINE_CONST_FUN_OBJ_1(om_identity_obj, om_identity);

static om_obj_t default___exit__(size_t n_args, const om_obj_t *args) {
    (void)n_args;
    om_obj_t dest[2];
    // Fills dest with the method and self, so the zero counts below leave self out.
    om_load_method(args[0], OM_QSTR_deinit, dest);
    om_call_method_n_kw(0, 0, dest);
    return om_const_none;
}
// Exactly 4 arguments: self plus the three exception values.
OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(default___exit___obj, 4, 4, default___exit__);
