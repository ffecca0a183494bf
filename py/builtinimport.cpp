// Import: __import__, the search of sys.path and packages, loading a module
// from a source or precompiled file, and the interpreter's import operations.
//
// A dotted name is resolved one component at a time. The first component is
// a main-table built-in, else the first hit on sys.path, else an extensible
// built-in; later components are attributes of a constant outer module or
// files inside the outer package's __path__. A module loaded from a file is
// in sys.modules from the moment it is created (so circular imports see it),
// and is taken out again if its code raises, so a later import retries.
#include "py/objmodule.h"

#include <cstring>

#include "py/emitglue.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/map.h"
#include "py/nlr.h"
#include "py/objfun.h"
#include "py/objfun_bc.h"
#include "py/objstr.h"
#include "py/omhooks.h"
#include "py/omstate.h"
#include "py/parse.h"
#include "py/persistentcode.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/runtime_names.h"

// Candidate paths are built in a fixed buffer; a longer path raises
// RuntimeError (the fixed-buffer overflow of vstr).
#define IMPORT_PATH_MAX (96)

[[noreturn]] static void raise_no_module(qstr full) {
    om_raise_msg_varg(&om_type_ImportError, OM_ERROR_TEXT("no module named '%q'"), full);
}

// ---- File search ---------------------------------------------------------------------

static om_import_stat_t stat_path(vstr_t *path) { return om_vfs_import_stat(vstr_null_terminated_str(path)); }

// path + suffix when that is a file (path keeps the suffix); else path is
// left as it was.
static bool stat_with_suffix(vstr_t *path, const char *suffix) {
    size_t len = path->len;
    vstr_add_str(path, suffix);
    if (stat_path(path) == OM_IMPORT_STAT_FILE) {
        return true;
    }
    path->len = len;
    return false;
}

// Source first: the precompiled file counts only when there is no source.
static bool stat_file_py_or_omb(vstr_t *path) {
    return stat_with_suffix(path, ".py") || stat_with_suffix(path, ".omb");
}

// What the candidate path names: a directory (a package, with or without
// __init__; path unchanged), a module file (path now ends in its suffix), or
// nothing.
static om_import_stat_t stat_module(vstr_t *path) {
    if (stat_path(path) == OM_IMPORT_STAT_DIR) {
        size_t len = path->len;
        vstr_add_str(path, "/__init__");
        bool has_init = stat_file_py_or_omb(path);
        path->len = len;
        if (!has_init && stat_file_py_or_omb(path)) {
            return OM_IMPORT_STAT_FILE;
        }
        return OM_IMPORT_STAT_DIR;
    }
    return stat_file_py_or_omb(path) ? OM_IMPORT_STAT_FILE : OM_IMPORT_STAT_NO_EXIST;
}

// ---- Loading -------------------------------------------------------------------------

namespace {

struct half_loaded_t {
    nlr_jump_callback_node_t node;   // first
    qstr full;
};

// An exception left the loading: the module must not stay cached.
void forget_module(nlr_jump_callback_node_t *node) {
    qstr full = reinterpret_cast<half_loaded_t *>(node)->full;
    om_map_lookup(&OM_STATE_VM(om_loaded_modules_dict).map, om_obj_new_qstr(full), OM_MAP_LOOKUP_REMOVE_IF_FOUND);
}

}   // namespace

static bool ends_with(const vstr_t *path, const char *suffix) {
    size_t n = std::strlen(suffix);
    return path->len >= n && std::memcmp(path->buf + path->len - n, suffix, n) == 0;
}

static void run_precompiled(om_obj_module_t *module, qstr file) {
    om_compiled_module_t cm;
    cm.context = om_module_context_new(module->globals);
    cm.rc = nullptr;
    om_raw_code_load_file(file, &cm);
    om_obj_dict_store(om_obj_from_ptr(module->globals), om_obj_new_qstr(OM_QSTR___file__), om_obj_new_qstr(file));
    om_obj_t fun = om_make_function_from_proto_fun(cm.rc, cm.context, nullptr);
    om_dicts_swap_t swap;
    om_dicts_swap_enter(&swap, module->globals, module->globals);
    om_call_function_0(fun);
    om_dicts_swap_leave();
}

// Runs the file at path in the module: source is compiled, a .omb file is
// loaded; __file__ is set first.
static void do_load(om_obj_module_t *module, vstr_t *path) {
    qstr file = qstr_from_strn(path->buf, path->len);
    if (ends_with(path, ".omb")) {
        run_precompiled(module, file);
        return;
    }
    om_lexer_t *lex = om_lexer_new_from_file(file);
    om_obj_dict_store(om_obj_from_ptr(module->globals), om_obj_new_qstr(OM_QSTR___file__),
                      om_obj_new_qstr(lex->source_name));
    om_parse_compile_execute(lex, OM_PARSE_FILE_INPUT, module->globals, module->globals);
}

// Loads the module full from what stat_module found at path and binds it in
// outer (when there is one) under level_name.
static om_obj_t load_module(qstr full, qstr level_name, vstr_t *path, om_import_stat_t stat, om_obj_t outer) {
    om_obj_t module_obj = om_obj_new_module(full);
    om_obj_module_t *module = om_obj_to_ptr<om_obj_module_t>(module_obj);
    half_loaded_t guard;
    guard.full = full;
    nlr_push_jump_callback(&guard.node, forget_module);
    if (stat == OM_IMPORT_STAT_DIR) {
        om_obj_dict_store(om_obj_from_ptr(module->globals), om_obj_new_qstr(OM_QSTR___path__),
                          om_obj_new_str_via_qstr(path->buf, path->len));
        vstr_add_str(path, "/__init__");
        if (stat_file_py_or_omb(path)) {
            do_load(module, path);
        }
    } else {
        do_load(module, path);
    }
    // The compiler's temporary memory goes before the importer allocates more.
    gc_collect();
    if (outer != OM_OBJ_NULL) {
        om_store_attr(outer, level_name, module_obj);
    }
    nlr_pop_jump_callback(false);
    return module_obj;
}

// ---- Resolving one component ------------------------------------------------------------------

// sys.path as an array (empty when it was deleted).
static void sys_path_items(size_t *len, om_obj_t **items) {
    om_obj_t path = OM_STATE_VM(sys_mutable)[0];
    if (path == OM_OBJ_NULL) {
        *len = 0;
        *items = nullptr;
        return;
    }
    om_obj_get_array(path, len, items);
}

// The first component: main table, then every sys.path entry, then the
// extensible table.
static om_obj_t find_top_level(qstr full, qstr level_name) {
    om_obj_t module = om_module_get_builtin(level_name, false);
    if (module != OM_OBJ_NULL) {
        return module;
    }
    char buf[IMPORT_PATH_MAX];
    for (size_t i = 0;; i++) {
        // Read again each time: loading may have changed sys.path.
        size_t n_path;
        om_obj_t *entries;
        sys_path_items(&n_path, &entries);
        if (i >= n_path) {
            break;
        }
        size_t entry_len;
        const char *entry = om_obj_str_get_data(entries[i], &entry_len);
        vstr_t path;
        vstr_init_fixed_buf(&path, sizeof(buf), buf);
        // "" is the current directory; an entry ending in '/' ("/") gets
        // no second separator.
        if (entry_len > 0) {
            vstr_add_strn(&path, entry, entry_len);
            if (entry[entry_len - 1] != '/') {
                vstr_add_byte(&path, '/');
            }
        }
        vstr_add_str(&path, qstr_str(level_name));
        om_import_stat_t stat = stat_module(&path);
        if (stat != OM_IMPORT_STAT_NO_EXIST) {
            return load_module(full, level_name, &path, stat, OM_OBJ_NULL);
        }
    }
    module = om_module_get_builtin(level_name, true);
    if (module == OM_OBJ_NULL) {
        raise_no_module(full);
    }
    return module;
}

// A later component: a module bound in a constant outer module, else a file
// or directory inside the outer package.
static om_obj_t find_in_package(qstr full, qstr level_name, om_obj_t outer) {
    om_obj_module_t *outer_module = om_obj_to_ptr<om_obj_module_t>(outer);
    om_map_t *outer_globals = &outer_module->globals->map;
    if (outer_globals->is_fixed) {
        om_map_elem_t *elem = om_map_lookup(outer_globals, om_obj_new_qstr(level_name), OM_MAP_LOOKUP);
        if (elem != nullptr && om_obj_get_type(elem->value) == &om_type_module) {
            return elem->value;
        }
    }
    om_map_elem_t *pkg_path = om_map_lookup(outer_globals, om_obj_new_qstr(OM_QSTR___path__), OM_MAP_LOOKUP);
    if (pkg_path == nullptr) {
        raise_no_module(full);
    }
    char buf[IMPORT_PATH_MAX];
    vstr_t path;
    vstr_init_fixed_buf(&path, sizeof(buf), buf);
    size_t dir_len;
    const char *dir = om_obj_str_get_data(pkg_path->value, &dir_len);
    vstr_add_strn(&path, dir, dir_len);
    vstr_add_byte(&path, '/');
    vstr_add_str(&path, qstr_str(level_name));
    om_import_stat_t stat = stat_module(&path);
    if (stat == OM_IMPORT_STAT_NO_EXIST) {
        raise_no_module(full);
    }
    return load_module(full, level_name, &path, stat, outer);
}

// ---- __import__ ---------------------------------------------------------------------------

// The absolute name of a relative import of name (name_len bytes, possibly
// empty) at level > 0 from the module whose globals are given.
static qstr resolve_relative(const char *name, size_t name_len, om_obj_t globals_arg, om_int_t level) {
    om_obj_dict_t *globals = om_globals_get();
    if (globals_arg != OM_OBJ_NULL && globals_arg != om_const_none) {
        if (om_obj_get_type(globals_arg) != &om_type_dict) {
            om_raise_type(&om_type_TypeError);
        }
        globals = om_obj_to_ptr<om_obj_dict_t>(globals_arg);
    }
    om_map_elem_t *this_name_elem = om_map_lookup(&globals->map, om_obj_new_qstr(OM_QSTR___name__), OM_MAP_LOOKUP);
    size_t this_len = 0;
    const char *this_name = "";
    if (this_name_elem != nullptr) {
        this_name = om_obj_str_get_data(this_name_elem->value, &this_len);
    }
    // A package's own name is the first level.
    if (om_map_lookup(&globals->map, om_obj_new_qstr(OM_QSTR___path__), OM_MAP_LOOKUP) != nullptr) {
        level--;
    }
    size_t p = this_len;
    for (; level > 0; level--) {
        while (p > 0 && this_name[p - 1] != '.') {
            p--;
        }
        if (p == 0) {
            break;
        }
        p--;   // the dot itself
    }
    if (p == 0) {
        om_raise_msg(&om_type_ImportError, OM_ERROR_TEXT("can't perform relative import"));
    }
    size_t abs_len = p + (name_len > 0 ? 1 + name_len : 0);
    char *buf = static_cast<char *>(om_pystack_alloc(abs_len));
    std::memcpy(buf, this_name, p);
    if (name_len > 0) {
        buf[p] = '.';
        std::memcpy(buf + p + 1, name, name_len);
    }
    qstr q = qstr_from_strn(buf, abs_len);
    om_pystack_free(buf);
    return q;
}

om_obj_t om_builtin___import___default(size_t n_args, const om_obj_t *args) {
    if (!om_obj_is_str(args[0])) {
        om_raise_TypeError(OM_ERROR_TEXT("module name must be a str"));
    }
    om_obj_t fromlist = n_args > 3 ? args[3] : om_const_none;
    om_int_t level = n_args > 4 ? om_obj_get_int(args[4]) : 0;
    if (level < 0) {
        om_raise_type(&om_type_ValueError);
    }
    size_t name_len;
    const char *name = om_obj_str_get_data(args[0], &name_len);
    qstr full_name = level > 0 ? resolve_relative(name, name_len, n_args > 1 ? args[1] : OM_OBJ_NULL, level)
                               : qstr_from_strn(name, name_len);
    name = qstr_data(full_name, &name_len);
    if (name_len == 0) {
        om_raise_type(&om_type_ValueError);
    }

    om_obj_t top = OM_OBJ_NULL;
    om_obj_t outer = OM_OBJ_NULL;
    size_t start = 0;
    for (size_t i = 0; i <= name_len; i++) {
        if (i < name_len && name[i] != '.') {
            continue;
        }
        qstr full = qstr_from_strn(name, i);
        if (i == start) {
            raise_no_module(full);   // an empty component ("a..b")
        }
        qstr level_name = qstr_from_strn(name + start, i - start);
        size_t n_path;
        om_obj_t *entries;
        sys_path_items(&n_path, &entries);
        om_map_elem_t *cached = n_path == 0 ? nullptr
                                            : om_map_lookup(&OM_STATE_VM(om_loaded_modules_dict).map,
                                                            om_obj_new_qstr(full), OM_MAP_LOOKUP);
        om_obj_t module;
        if (cached != nullptr) {
            module = cached->value;
        } else if (outer == OM_OBJ_NULL) {
            module = find_top_level(full, level_name);
        } else {
            module = find_in_package(full, level_name, outer);
        }
        if (top == OM_OBJ_NULL) {
            top = module;
        }
        outer = module;
        start = i + 1;
    }
    return fromlist == om_const_none ? top : outer;
}
OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(om_builtin___import___obj, 1, 5, om_builtin___import___default);

// ---- The interpreter's import operations --------------------------------------------------------

om_obj_t om_import_name(qstr name, om_obj_t fromlist, om_obj_t level) {
    om_obj_t args[5] = {om_obj_new_qstr(name), om_obj_from_ptr(om_globals_get()), om_const_none, fromlist, level};
    om_obj_dict_t *override = OM_STATE_VM(om_module_builtins_override_dict);
    if (override != nullptr) {
        om_map_elem_t *elem = om_map_lookup(&override->map, om_obj_new_qstr(OM_QSTR___import__), OM_MAP_LOOKUP);
        if (elem != nullptr) {
            return om_call_function_n_kw(elem->value, 5, 0, args);
        }
    }
    return om_builtin___import___default(5, args);
}

om_obj_t om_import_from(om_obj_t module, qstr name) {
    om_obj_t dest[2];
    om_load_method_maybe(module, name, dest);
    if (dest[1] != OM_OBJ_NULL) {
        return om_obj_new_bound_meth(dest[0], dest[1]);
    }
    if (dest[0] != OM_OBJ_NULL) {
        return dest[0];
    }
    // A submodule of a package that is not loaded yet.
    om_load_method_maybe(module, OM_QSTR___path__, dest);
    if (dest[0] == OM_OBJ_NULL) {
        om_raise_msg_varg(&om_type_ImportError, OM_ERROR_TEXT("can't import name %q"), name);
    }
    om_obj_t pkg_name_obj = om_load_attr(module, OM_QSTR___name__);
    size_t pkg_len;
    const char *pkg_name = om_obj_str_get_data(pkg_name_obj, &pkg_len);
    size_t name_len = qstr_len(name);
    size_t len = pkg_len + 1 + name_len;
    char *buf = static_cast<char *>(om_pystack_alloc(len));
    std::memcpy(buf, pkg_name, pkg_len);
    buf[pkg_len] = '.';
    std::memcpy(buf + pkg_len + 1, qstr_str(name), name_len);
    qstr dotted = qstr_from_strn(buf, len);
    om_pystack_free(buf);
    om_obj_t args[5] = {om_obj_new_qstr(dotted), om_const_none, om_const_none, om_const_true, om_obj_new_small_int(0)};
    return om_builtin___import___default(5, args);
}

void om_import_all(om_obj_t module) {
    if (om_obj_get_type(module) != &om_type_module) {
        om_raise_TypeError(OM_ERROR_TEXT("import * needs a module"));
    }
    om_map_t *globals = &om_obj_to_ptr<om_obj_module_t>(module)->globals->map;
    for (size_t i = 0; i < globals->alloc; i++) {
        if (!om_map_slot_is_filled(globals, i)) {
            continue;
        }
        om_map_elem_t *elem = &globals->table[i];
        if (!om_obj_is_str(elem->key)) {
            continue;
        }
        qstr q = om_obj_str_get_qstr(elem->key);
        if (qstr_str(q)[0] != '_') {
            om_store_name(q, elem->value);
        }
    }
}
