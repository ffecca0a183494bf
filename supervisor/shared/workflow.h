// The workflows beside the serial console (the web workflow).
#pragma once

// Start-up: starts the web workflow when configured and schedules its task.
void supervisor_workflow_start(void);
// Each interpreter set-up and clean-up: (re)starts the server when possible
// and schedules its background task.
void supervisor_workflow_reset(void);
