// Module objects, the two tables of built-in modules and the import layer's
// entry points.
//
// A module is a header and a pointer to its globals dict. Built-in modules
// are constant: their globals are constant dicts (fixed, ordered, first entry
// __name__) in flash, found by a linear scan of om_builtin_module_table or
// om_builtin_extensible_module_table; they are never entered into
// sys.modules. Modules made at run time (files) have a heap dict and are
// registered in the loaded-modules dict of the interpreter state, which is
// what Python sees as sys.modules.
#pragma once

#include <cstddef>

#include "py/obj.h"

extern const om_obj_type_t om_type_module;

// The two tables: name qstr -> module object, constant dicts in search
// order. Modules of the main table take precedence over files on sys.path;
// files take precedence over the extensible ones.
extern const om_obj_dict_t om_builtin_module_table;
extern const om_obj_dict_t om_builtin_extensible_module_table;

// The __main__ module: a constant module over the interpreter state's
// dict_main, where the prompt and the program run.
extern const om_obj_module_t om_module___main__;

// The module registered under name in sys.modules, or a new one (globals: a
// fresh dict holding only __name__) registered there now. May raise
// MemoryError.
om_obj_t om_obj_new_module(qstr module_name);

// The built-in module name from the extensible table (extensible) or the
// main table; "usys" also names sys. Null when there is none. A module whose
// globals hold __init__ has it called (no arguments) on every resolution.
om_obj_t om_module_get_builtin(qstr module_name, bool extensible);

// Attribute access for a module whose mutable attributes live outside its
// constant globals: keys is a list of qstrs ended by 0, values the parallel
// array of words. A load of a listed name gives its value; a store or delete
// (dest[0] == OM_OBJ_SENTINEL, dest[1] the value or null) replaces it, a
// delete leaving null, and clears dest[0] to say it was done. Other names
// are left alone.
void om_module_generic_attr(qstr attr, om_obj_t *dest, const uint16_t *keys, om_obj_t *values);

// __import__(name, globals=None, locals=None, fromlist=None, level=0): 1 to 5
// positional arguments. Returns the top-level package when fromlist is None,
// else the innermost module. ImportError for a module that cannot be found or
// a relative import above the top package; ValueError for a negative level
// or an empty name; TypeError for a globals argument that is not a dict.
om_obj_t om_builtin___import___default(size_t n_args, const om_obj_t *args);
extern const struct om_obj_fun_builtin_var_t om_builtin___import___obj;

// The operations behind the interpreter's import instructions.
// IMPORT_NAME: __import__ from the builtins override dict when set there,
// else the built-in one, with (name, current globals, None, fromlist, level).
om_obj_t om_import_name(qstr name, om_obj_t fromlist, om_obj_t level);
// IMPORT_FROM: the attribute name of module; for a package without it, the
// submodule module.__name__ + "." + name; else ImportError.
om_obj_t om_import_from(om_obj_t module, qstr name);
// IMPORT_STAR: every global of module not starting with '_' into the
// current locals.
void om_import_all(om_obj_t module);
