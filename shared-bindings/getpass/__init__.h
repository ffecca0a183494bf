// The getpass module: a line read from the console without echo.
#pragma once

#include "py/obj.h"

extern const om_obj_module_t getpass_module;

// Reads console input up to a carriage return, echoing nothing, and returns
// it as a str; then writes CR LF to the console. Ctrl-C raises
// KeyboardInterrupt, Ctrl-D with nothing typed EOFError (otherwise it is
// ignored), backspace and DEL remove the last byte, other control
// characters are ignored. At the end of the input: EOFError with nothing
// typed, else what was typed.
om_obj_t common_hal_getpass_read(void);
