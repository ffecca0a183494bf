// Stand-ins for the subsystems that are not built yet, so that the firmware
// links and boots. Each function gives the "absent" behaviour of its
// subsystem (no drive, no files, no prompt)
// and none of them pretends to do the real job. Each is deleted from here
// when its subsystem is built.
#include "common-hal/microcontroller/Pin.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/shared/display.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/workflow.h"

// ---- Console channels: no display terminal ---------------

// replaced when the display terminal is built
bool supervisor_terminal_started(void) { return false; }
// replaced when the display terminal is built: no terminal is made
void supervisor_start_terminal(uint16_t, uint16_t) {}
// replaced when the display terminal is built: there is none to stop
void supervisor_stop_terminal(void) {}
// replaced when the display terminal is built: without a terminal every byte counts as consumed
uint32_t supervisor_terminal_write(const char *, uint32_t length) { return length; }


// ---- Board modules: none -------------------------------------------------------------

// replaced when displays are built
void reset_displays(void) {}
// replaced when displays are built
void common_hal_displayio_auto_primary_display(void) {}
// replaced when displays are built: no e-paper display
uint32_t maybe_refresh_epaperdisplay(void) { return 0; }
