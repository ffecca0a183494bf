// The line editor of the friendly prompt.
#pragma once

// Clears the history (whenever an interpreter is built).
void readline_init0(void);
