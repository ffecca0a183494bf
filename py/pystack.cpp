// The Python stack. See py/pystack.h.
#include "py/pystack.h"

#include <cstdlib>

#include "py/objexcept.h"
#include "py/omstate.h"
#include "py/runtime.h"

// The stack starts empty, with the top at start. The end is exclusive: om_pystack_alloc may fill
// the block right up to it.
void om_pystack_init(void *start, void *end) {
    OM_STATE_THREAD(pystack_start) = static_cast<uint8_t *>(start);
    OM_STATE_THREAD(pystack_end) = static_cast<uint8_t *>(end);
    OM_STATE_THREAD(pystack_cur) = static_cast<uint8_t *>(start);
}

void om_pystack_raise_exhausted(void) {
    om_obj_t arg = om_obj_new_qstr(OM_QSTR_pystack_space_exhausted);
    om_raise_obj(om_obj_new_exception_args(&om_type_RuntimeError, 1, &arg));
}

// Counts rounded sizes: a request for 5 bytes adds 8.
size_t om_pystack_usage(void) {
    return (size_t)(OM_STATE_THREAD(pystack_cur) - OM_STATE_THREAD(pystack_start));
}
