// Supervisor hooks of the display system.
#pragma once

#include <cstdint>

// After each run: detaches displays from heap objects and shows the terminal again.
void reset_displays(void);
// Start-up: the display in the slot becomes the primary display when none is set.
void common_hal_displayio_auto_primary_display(void);
// 0 when no e-paper display shows the terminal or its refresh just started;
// otherwise the ticks to wait before trying again (at least 1).
uint32_t maybe_refresh_epaperdisplay(void);
