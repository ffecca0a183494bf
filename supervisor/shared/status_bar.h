// The one-line status (terminal window title and display title row).
#pragma once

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
