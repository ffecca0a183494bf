// The compiler: one parse tree to bytecode for every scope in it.
//
// om_compile walks the tree once per pass and per scope (scope pass, stack
// size, code size, emit) and drives the bytecode emitter of py/emit.h; names
// are resolved by py/scope.h between the scope pass and the others. The
// result is the module's top-level raw code and the module context that all
// of the module's raw codes index into.
//
// Running the result: the interpreter makes a bytecode function object from
// `rc` with `context` as its module context (whose globals are set here to
// the current globals dictionary) and calls it with no arguments; children of
// `rc` become function objects when their MAKE_FUNCTION/MAKE_CLOSURE runs.
#pragma once

#include "py/emitglue.h"
#include "py/parse.h"

// Compiles the tree into a new module context. The parse tree is always
// freed (also on error). Raises the first SyntaxError found, with a
// traceback entry at its line (source file, line, scope name); MemoryError
// when the heap runs out; RuntimeError when the source nests too deeply for
// the machine stack or a function's code exceeds the bytecode's limits.
// is_repl: expression statements at module level print their value through
// the built-in __repl_print__.
om_compiled_module_t om_compile(om_parse_tree_t *parse_tree, qstr source_file, bool is_repl);
