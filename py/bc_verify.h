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
//  - a walk over the control flow from the first instruction finds, at
//    every reachable instruction, one value-stack depth and one handler
//    depth whichever path leads there; no instruction takes more values
//    than are on the stack, the depth (with the peaks of WITH_CLEANUP and
//    UNWIND_JUMP) stays within S minus the slots the arguments, cells and
//    local instructions use, no path nests more than E handlers or leaves
//    one it did not enter, and no path runs off the end of the code.
//    Variable effects (calls, BUILD_*, UNPACK_*, closures, comprehension
//    stores) come from the operands; an except handler starts at the depth
//    its SETUP saved plus the exception.
// Not checked yet: the code of a finally or with handler is walked only
// where a normal exit falls into it (at the saved depth plus the None
// marker). Its other entries (an exception, a return's value and marker,
// an UNWIND_JUMP's destination and count above the jump's own depth)
// bring other depths that its code tells apart by the marker, so a crafted
// .omb file can still overrun its frame from inside a finally or with
// handler; files made by kestrun-cross (the compiler's own output) cannot.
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
