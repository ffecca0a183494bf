// Verification of bytecode that did not come from this compiler (functions
// loaded from precompiled files), so that the interpreter loop, which trusts
// its code, never reads or writes outside the function data, the module's
// tables or the frame.
//
// A function is accepted when:
//  - the prelude decodes within the data: signature and size bytes end in
//    time, the state size S is 1..65535 and the handler count E at most
//    65535, the code info (simple name, A + K argument names, line table)
//    and the C cell bytes fit, every name index is below the qstr table's
//    length and every cell slot below S;
//  - every instruction is an assigned opcode whose argument bytes end
//    within the data; qstr, constant and child arguments index within the
//    qstr table, the object table and the function's children; local and
//    cell slots (the _N, DEREF and DELETE forms and the multi-opcode local
//    forms) lie below S;
//  - every jump target lies inside the instruction stream on the first byte
//    of an instruction.
// Not checked yet, though the .omb loader (py/persistentcode.h) runs every
// loaded function through these checks: a walk over the control flow that
// tracks the value-stack depth (with the marker and data words a finally
// entry adds) against S minus the highest local slot used, and the handler
// nesting of SETUP_*, POP_EXCEPT_JUMP and END_FINALLY against E. Until
// then a crafted .omb file can overrun its frame; files made by
// kestrun-cross (the compiler's own output) cannot.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/emitglue.h"
#include "py/runtime.h"

// Null when fun_data (len bytes, n_children children) is acceptable against
// the module's tables, else the reason.
om_rom_error_text_t om_bc_verify_fun(const uint8_t *fun_data, size_t len, size_t n_children,
                                     const om_module_constants_t *constants);
// The same for a raw code and, depth first, all its children.
om_rom_error_text_t om_bc_verify_raw_code(const om_raw_code_t *rc, const om_module_constants_t *constants);
