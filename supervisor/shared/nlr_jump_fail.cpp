// An exception escaped every handler: nothing can report it, so the board
// restarts into safe mode. The run cycle may supply its own handler.
#include "py/nlr.h"
#include "supervisor/shared/safe_mode.h"

__attribute__((weak)) void nlr_jump_fail(om_obj_t val) {
    (void)val;
    reset_into_safe_mode(SAFE_MODE_NLR_JUMP_FAIL);
}
