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
//    every reachable instruction, one layout of the value stack whichever
//    path leads there (paths that agree on a word being an object join),
//    and one chain of handlers; no instruction takes more values than are
//    on the stack, the depth (with the words WITH_CLEANUP and UNWIND_JUMP
//    use above it) stays within S minus the slots the arguments, cells and
//    local instructions use, no path nests more than E handlers or leaves
//    one it did not enter, and no path runs off the end of the code.
//    Variable effects (calls, BUILD_*, UNPACK_*, closures, comprehension
//    stores) come from the operands; a handler starts at the depth its
//    SETUP saved plus the exception;
//  - words that are not objects go only where the interpreter expects
//    them: null (LOAD_NULL, the self of LOAD_METHOD) into stores, defaults,
//    method calls and the ** keys of starred calls; the four words of a
//    stack iterator only to FOR_ITER, or dropped whole or word by word; an
//    unwinding jump's destination nowhere;
//  - a finally or with handler is walked once for each way in: after its
//    block or an exception (None or the exception on top), from a return
//    (the value and -1) and from an unwinding jump (the destination and the
//    count), the last two in contexts of their own in which END_FINALLY
//    resumes the return or the jump as the interpreter does; END_FINALLY
//    and WITH_CLEANUP find one of these markers on top.
// The cells of free variables arrive as arguments and are checked by the
// interpreter when used.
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
