// The workflows beside the serial console (the web workflow) and the file
// operations they share.
#pragma once

#include <cstdint>

#include "lib/fat/ff.h"

// Start-up: starts the web workflow when configured and schedules its task.
void supervisor_workflow_start(void);
// Each interpreter set-up and clean-up: (re)starts the server when possible
// and schedules its background task.
void supervisor_workflow_reset(void);

// File operations on absolute paths of a native FAT mount (else
// FR_NO_PATH), each under the supervisor's file lock (else
// FR_WRITE_PROTECTED: the USB host holds the drive). Each returns the FAT
// result.
// Makes the directory, stamped fattime; FR_EXIST when the path exists or
// names the volume's root.
FRESULT supervisor_workflow_mkdir(uint32_t fattime, const char *full_path);
// Makes every missing directory along the path, then the path itself (so
// FR_EXIST when it was there already).
FRESULT supervisor_workflow_mkdir_parents(uint32_t fattime, const char *path);
// Renames within one native FAT mount.
FRESULT supervisor_workflow_move(const char *old_path, const char *new_path);
// Deletes a file, or a directory with everything below it (deepest first).
// FR_INT_ERR when the tree is too deep for the machine stack: what was
// deleted until then is gone, the rest stays intact.
FRESULT supervisor_workflow_delete_recursive(const char *full_path);
