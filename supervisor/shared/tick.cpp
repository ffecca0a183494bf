// The 1 ms tick entry.
//
// The port's periodic timer calls supervisor_tick() in interrupt context. The
// work it drives (drive-flush tick accounting and queueing the background
// tick) belongs to the modules that own that work; until they register it the
// tick does nothing, so an expiry is always harmless.
#include "supervisor/shared/tick.h"

void supervisor_tick(void) {}
