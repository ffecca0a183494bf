// The one-line status (terminal window title and display title row).
#pragma once

#include "py/obj.h"

// supervisor.status_bar: where the title goes, and whether one was written.
struct supervisor_status_bar_obj_t {
    om_obj_base_t base;
    bool console;   // to the serial consoles
    bool display;   // to the display terminal's title row
    bool updated;   // a title has been written since start-up
};

extern supervisor_status_bar_obj_t supervisor_status_bar_obj;

// Console and display on, nothing written yet.
void supervisor_status_bar_init(void);
// Writes the title now; while suspended only asks for a forced update.
void supervisor_status_bar_update(void);
// Queues an update; force makes it happen even when nothing changed.
void supervisor_status_bar_request_update(bool force);
void supervisor_status_bar_suspend(void);
// Ends a suspension and queues an update.
void supervisor_status_bar_resume(void);
// Writes an empty title (unless suspended).
void supervisor_status_bar_clear(void);
// supervisor.status_bar.console and .display: a change clears the title
// written before (on that side only), then writes it again.
void supervisor_status_bar_set_console(bool enabled);
void supervisor_status_bar_set_display(bool enabled);
