// The three standard stream objects (sys.stdin, sys.stdout, sys.stderr):
// constant text streams over the console, told apart by their descriptor.
#pragma once

#include "py/obj.h"

struct sys_stdio_obj_t {
    om_obj_base_t base;  // om_type_sys_stdio_textio
    int fd;              // 0 stdin, 1 stdout, 2 stderr
};

extern const om_obj_type_t om_type_sys_stdio_textio;
extern const sys_stdio_obj_t om_sys_stdin_obj;
extern const sys_stdio_obj_t om_sys_stdout_obj;
extern const sys_stdio_obj_t om_sys_stderr_obj;
