// help(): the welcome text, the list of built-in modules, and a listing of
// an object's attributes. Every text is a compressed message; the welcome
// names the firmware version.
#include "py/modbuiltins.h"

#include <cstring>

#include "py/map.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/omhooks.h"
#include "py/omprint.h"
#include "py/qstr.h"
#include "py/runtime.h"

// The module list's columns: four of them, each name padded with spaces to
// the next multiple of this width (at least one space).
#define HELP_MODULE_COLUMNS (4)
#define HELP_COLUMN_WIDTH (18)

static void help_welcome(void) {
    om_cprintf(&om_plat_print,
               OM_ERROR_TEXT("Welcome to Kestrun %s!\n\nThis board runs Python 3 programs kept on its KESTRUN "
                             "drive: code.py runs at start-up and again after every change to the drive.\n"),
               kestrun_version_text);
    om_cprintf(&om_plat_print,
               OM_ERROR_TEXT("\nhelp('modules') lists the built-in modules, help(obj) the attributes of obj.\n"
                             "At the prompt, Ctrl-D runs the program again and Ctrl-C stops it.\n"));
}

// Appends the keys of a constant module table to list.
static void add_table_names(om_obj_t list, const om_obj_dict_t *table) {
    const om_map_t *map = &table->map;
    for (size_t i = 0; i < map->alloc; ++i) {
        if (om_map_slot_is_filled(map, i)) {
            om_obj_list_append(list, map->table[i].key);
        }
    }
}

// Sorts the qstr words of items by their text (byte order); the lists are a
// few dozen names, so an insertion sort serves.
static void sort_names(size_t n, om_obj_t *items) {
    for (size_t i = 1; i < n; ++i) {
        om_obj_t name = items[i];
        const char *text = qstr_str(om_obj_qstr_value(name));
        size_t j = i;
        while (j > 0 && std::strcmp(qstr_str(om_obj_qstr_value(items[j - 1])), text) > 0) {
            items[j] = items[j - 1];
            --j;
        }
        items[j] = name;
    }
}

// help('modules'): the names of both module tables, sorted, in columns filled
// top to bottom, then the closing text.
static void help_modules(void) {
    om_obj_t list = om_obj_new_list(0, nullptr);
    add_table_names(list, &om_builtin_module_table);
    add_table_names(list, &om_builtin_extensible_module_table);
    size_t n;
    om_obj_t *items;
    om_obj_list_get(list, &n, &items);
    sort_names(n, items);

    size_t rows = (n + HELP_MODULE_COLUMNS - 1) / HELP_MODULE_COLUMNS;
    for (size_t row = 0; row < rows; ++row) {
        size_t column = 0;
        for (size_t i = row; i < n; i += rows) {
            size_t len;
            const char *text = (const char *)qstr_data(om_obj_qstr_value(items[i]), &len);
            om_print_strn(&om_plat_print, text, len, 0, ' ', 0);
            column += len;
            if (i + rows >= n) {
                break;
            }
            do {
                om_print_str(&om_plat_print, " ");
            } while (++column % HELP_COLUMN_WIDTH != 0);
        }
        om_print_str(&om_plat_print, "\n");
    }
    om_cprintf(&om_plat_print, OM_ERROR_TEXT("\nModules in files on the drive (see sys.path) can be imported too.\n"));
}

static void help_print_map(const om_map_t *map) {
    for (size_t i = 0; i < map->alloc; ++i) {
        if (om_map_slot_is_filled(map, i)) {
            om_print_str(&om_plat_print, "  ");
            om_obj_print_helper(&om_plat_print, map->table[i].key, PRINT_STR);
            om_print_str(&om_plat_print, " -- ");
            om_obj_print_helper(&om_plat_print, map->table[i].value, PRINT_STR);
            om_print_str(&om_plat_print, "\n");
        }
    }
}

// help(obj): what obj is, then a module's globals, or the locals dict of the
// type (obj itself when it is a type, else its type).
static void help_object(om_obj_t obj) {
    om_cprintf(&om_plat_print, OM_ERROR_TEXT("object "));
    om_obj_print_helper(&om_plat_print, obj, PRINT_STR);
    const om_obj_type_t *type = om_obj_get_type(obj);
    om_cprintf(&om_plat_print, OM_ERROR_TEXT(" is of type %q\n"), (qstr)type->name);
    if (type == &om_type_module) {
        help_print_map(&om_obj_to_ptr<om_obj_module_t>(obj)->globals->map);
        return;
    }
    if (type == &om_type_type) {
        type = om_obj_to_ptr<om_obj_type_t>(obj);
    }
    const om_obj_dict_t *locals = OM_OBJ_TYPE_GET_SLOT_OR_NULL(type, locals_dict);
    if (locals != nullptr) {
        help_print_map(&locals->map);
    }
}

static om_obj_t builtin_help(size_t n_args, const om_obj_t *args) {
    if (n_args == 0) {
        help_welcome();
    } else if (args[0] == om_obj_new_qstr(OM_QSTR_modules)) {
        help_modules();
    } else {
        help_object(args[0]);
    }
    return om_const_none;
}
OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(om_builtin_help_obj, 0, 1, builtin_help);
