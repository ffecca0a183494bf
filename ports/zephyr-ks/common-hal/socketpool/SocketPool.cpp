// The socket pool's reset hook: sockets close through their finalisers
// when the heap is swept after a run, so nothing is left to do here.
#include "shared-module/socketpool/__init__.h"

void socketpool_user_reset(void) {}
