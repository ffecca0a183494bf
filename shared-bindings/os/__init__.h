// The os module's operations used outside the interpreter.
#pragma once

// Current directory := the absolute path; the current-directory mount :=
// the mount holding it. Raises on failure (a Python exception).
void common_hal_os_chdir(const char *path);
