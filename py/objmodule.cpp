// Module objects and the tables of built-in modules.
//
// Attribute rules: a load reads the globals dict, then __dict__ (the dict
// itself), then a module-level __getattr__(name). A store or delete acts on
// a run-time module's dict; on a built-in module (constant dict) it goes to
// the builtins override dict for `builtins` and to the delegated mutable
// values for `sys` (sys.path), and is refused everywhere else.
#include "py/objmodule.h"

#include "py/map.h"
#include "py/modbuiltins.h"
#include "py/moderrno.h"
#include "py/modsys.h"
#include "py/objarray.h"
#include "py/objiter.h"
#include "py/objstr.h"
#include "py/omprint.h"
#include "py/omstate.h"
#include "py/stream.h"
#include "py/runtime.h"

extern const om_obj_module_t om_module_gc;
extern const om_obj_module_t om_module_ombrel;
extern const om_obj_module_t om_module___future__;
extern const om_obj_module_t om_module_collections;
// The os and storage modules (shared-bindings/os, shared-bindings/storage).
extern const om_obj_module_t os_module;
extern const om_obj_module_t storage_module;
// The supervisor module (shared-bindings/supervisor).
extern const om_obj_module_t supervisor_module;
// The board and microcontroller modules (shared-bindings/board, the table
// generated from the board description; shared-bindings/microcontroller).
extern const om_obj_module_t board_module;
extern const om_obj_module_t microcontroller_module;
// Digital input and output (shared-bindings/digitalio).
extern const om_obj_module_t digitalio_module;
// The buses (shared-bindings/busio) and the bus-device helpers
// (shared-bindings/brenlow_bus_device).
extern const om_obj_module_t busio_module;
extern const om_obj_module_t brenlow_bus_device_module;
// The network modules (shared-bindings/wifi, socketpool, ipaddress).
extern const om_obj_module_t wifi_module;
extern const om_obj_module_t socketpool_module;
extern const om_obj_module_t ipaddress_module;
// The colour wheel, SD cards and rotary encoders (shared-bindings/<module>).
extern const om_obj_module_t rainbowio_module;
extern const om_obj_module_t sdcardio_module;
extern const om_obj_module_t rotaryio_module;
// The non-volatile byte array's module (shared-bindings/nvm).
extern const om_obj_module_t nvm_module;
// The time module (shared-bindings/time).
extern const om_obj_module_t time_module;
// The data modules (shared-bindings/<module>).
extern const om_obj_module_t math_module;
extern const om_obj_module_t random_module;
extern const om_obj_module_t struct_module;
extern const om_obj_module_t msgpack_module;
extern const om_obj_module_t zlib_module;
extern const om_obj_module_t getpass_module;
extern const om_obj_module_t traceback_module;
extern const om_obj_module_t warnings_module;
// AES and hashes (shared-bindings/aesio, shared-bindings/hashlib).
extern const om_obj_module_t aesio_module;
extern const om_obj_module_t hashlib_module;
// TLS sockets (shared-bindings/ssl).
extern const om_obj_module_t ssl_module;
// The json module (extmod/modjson.cpp).
extern const om_obj_module_t om_module_json;

// ---- The module type ----------------------------------------------------------------

static om_obj_module_t *as_module(om_obj_t self) { return om_obj_to_ptr<om_obj_module_t>(self); }

static om_map_elem_t *globals_lookup(om_obj_module_t *m, qstr name) {
    return om_map_lookup(&m->globals->map, om_obj_new_qstr(name), OM_MAP_LOOKUP);
}

static void module_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    (void)kind;
    om_obj_module_t *m = as_module(self);
    om_map_elem_t *name = globals_lookup(m, OM_QSTR___name__);
    const char *module_name = name == nullptr ? "?" : om_obj_str_get_str(name->value);
    om_map_elem_t *file = globals_lookup(m, OM_QSTR___file__);
    if (file != nullptr) {
        om_printf(print, "<module '%s' from '%s'>", module_name, om_obj_str_get_str(file->value));
    } else {
        om_printf(print, "<module '%s'>", module_name);
    }
}

// The one built-in module whose mutable attributes live outside its
// constant globals: sys, whose path is kept in the interpreter state.
static void module_delegate(om_obj_module_t *m, qstr attr, om_obj_t *dest) {
    if (m == &om_module_sys) {
        static const uint16_t sys_mutable_keys[] = {OM_QSTR_path, 0};
        om_module_generic_attr(attr, dest, sys_mutable_keys, OM_STATE_VM(sys_mutable));
    }
}

// builtins.NAME = value (or del): kept in the override dict, made on first use.
static void builtins_store(qstr attr, om_obj_t value) {
    om_obj_dict_t *override = OM_STATE_VM(om_module_builtins_override_dict);
    if (override == nullptr) {
        override = om_obj_to_ptr<om_obj_dict_t>(om_obj_new_dict(1));
        OM_STATE_VM(om_module_builtins_override_dict) = override;
    }
    if (value == OM_OBJ_NULL) {
        om_obj_dict_delete(om_obj_from_ptr(override), om_obj_new_qstr(attr));
    } else {
        om_obj_dict_store(om_obj_from_ptr(override), om_obj_new_qstr(attr), value);
    }
}

static void module_load(om_obj_module_t *m, qstr attr, om_obj_t *dest) {
    om_map_elem_t *elem = globals_lookup(m, attr);
    if (elem != nullptr) {
        dest[0] = elem->value;
        return;
    }
    if (attr == OM_QSTR___dict__) {
        dest[0] = om_obj_from_ptr(m->globals);
        return;
    }
    if (attr != OM_QSTR___getattr__) {
        om_map_elem_t *getattr = globals_lookup(m, OM_QSTR___getattr__);
        if (getattr != nullptr) {
            dest[0] = om_call_function_1(getattr->value, om_obj_new_qstr(attr));
            return;
        }
    }
    module_delegate(m, attr, dest);
}

static void module_attr(om_obj_t self, qstr attr, om_obj_t *dest) {
    om_obj_module_t *m = as_module(self);
    if (dest[0] == OM_OBJ_NULL) {
        module_load(m, attr, dest);
        return;
    }
    om_obj_t value = dest[1];
    if (m->globals->map.is_fixed) {
        if (m == &om_module_builtins) {
            builtins_store(attr, value);
            dest[0] = OM_OBJ_NULL;
        } else {
            module_delegate(m, attr, dest);
        }
        return;
    }
    if (value == OM_OBJ_NULL) {
        om_obj_dict_delete(om_obj_from_ptr(m->globals), om_obj_new_qstr(attr));
    } else {
        om_obj_dict_store(om_obj_from_ptr(m->globals), om_obj_new_qstr(attr), value);
    }
    dest[0] = OM_OBJ_NULL;
}

OM_DEFINE_CONST_OBJ_TYPE(om_type_module, OM_QSTR_module, OM_TYPE_FLAG_NONE, OM_SLOT(print, module_print),
                         OM_SLOT(attr, module_attr));

void om_module_generic_attr(qstr attr, om_obj_t *dest, const uint16_t *keys, om_obj_t *values) {
    for (size_t i = 0; keys[i] != 0; i++) {
        if (keys[i] != attr) {
            continue;
        }
        if (dest[0] == OM_OBJ_NULL) {
            dest[0] = values[i];
        } else {
            values[i] = dest[1];
            dest[0] = OM_OBJ_NULL;
        }
        return;
    }
}

// ---- Modules made at run time -----------------------------------------------------------

om_obj_t om_obj_new_module(qstr module_name) {
    om_map_t *modules = &OM_STATE_VM(om_loaded_modules_dict).map;
    om_map_elem_t *elem = om_map_lookup(modules, om_obj_new_qstr(module_name), OM_MAP_LOOKUP);
    if (elem != nullptr) {
        return elem->value;
    }
    // Registered only once the module is complete, so a failed allocation
    // leaves no half-made entry behind.
    om_obj_module_t *m = om_obj_malloc(om_obj_module_t, &om_type_module);
    m->globals = om_obj_to_ptr<om_obj_dict_t>(om_obj_new_dict(1));
    om_obj_dict_store(om_obj_from_ptr(m->globals), om_obj_new_qstr(OM_QSTR___name__), om_obj_new_qstr(module_name));
    elem = om_map_lookup(modules, om_obj_new_qstr(module_name), OM_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    elem->value = om_obj_from_ptr(m);
    return elem->value;
}

// ---- The built-in modules ------------------------------------------------------------------

OM_DEFINE_CONST_MODULE(om_module___main__, OM_STATE_VM(dict_main));

// In the published table order; modules whose layer is not part of this
// build are absent.
static const om_rom_map_elem_t builtin_module_table[] = {
    {OM_ROM_QSTR(OM_QSTR_aesio), OM_ROM_PTR(&aesio_module)},
    {OM_ROM_QSTR(OM_QSTR_board), OM_ROM_PTR(&board_module)},
    {OM_ROM_QSTR(OM_QSTR_brenlow_bus_device), OM_ROM_PTR(&brenlow_bus_device_module)},
    {OM_ROM_QSTR(OM_QSTR_builtins), OM_ROM_PTR(&om_module_builtins)},
    {OM_ROM_QSTR(OM_QSTR_busio), OM_ROM_PTR(&busio_module)},
    {OM_ROM_QSTR(OM_QSTR_digitalio), OM_ROM_PTR(&digitalio_module)},
    {OM_ROM_QSTR(OM_QSTR_gc), OM_ROM_PTR(&om_module_gc)},
    {OM_ROM_QSTR(OM_QSTR_ipaddress), OM_ROM_PTR(&ipaddress_module)},
    {OM_ROM_QSTR(OM_QSTR_getpass), OM_ROM_PTR(&getpass_module)},
    {OM_ROM_QSTR(OM_QSTR_hashlib), OM_ROM_PTR(&hashlib_module)},
    {OM_ROM_QSTR(OM_QSTR_math), OM_ROM_PTR(&math_module)},
    {OM_ROM_QSTR(OM_QSTR_microcontroller), OM_ROM_PTR(&microcontroller_module)},
    {OM_ROM_QSTR(OM_QSTR_nvm), OM_ROM_PTR(&nvm_module)},
    {OM_ROM_QSTR(OM_QSTR_ombrel), OM_ROM_PTR(&om_module_ombrel)},
    {OM_ROM_QSTR(OM_QSTR_msgpack), OM_ROM_PTR(&msgpack_module)},
    {OM_ROM_QSTR(OM_QSTR_os), OM_ROM_PTR(&os_module)},
    {OM_ROM_QSTR(OM_QSTR_rainbowio), OM_ROM_PTR(&rainbowio_module)},
    {OM_ROM_QSTR(OM_QSTR_random), OM_ROM_PTR(&random_module)},
    {OM_ROM_QSTR(OM_QSTR_socketpool), OM_ROM_PTR(&socketpool_module)},
    {OM_ROM_QSTR(OM_QSTR_rotaryio), OM_ROM_PTR(&rotaryio_module)},
    {OM_ROM_QSTR(OM_QSTR_sdcardio), OM_ROM_PTR(&sdcardio_module)},
    {OM_ROM_QSTR(OM_QSTR_ssl), OM_ROM_PTR(&ssl_module)},
    {OM_ROM_QSTR(OM_QSTR_storage), OM_ROM_PTR(&storage_module)},
    {OM_ROM_QSTR(OM_QSTR_struct), OM_ROM_PTR(&struct_module)},
    {OM_ROM_QSTR(OM_QSTR_supervisor), OM_ROM_PTR(&supervisor_module)},
    {OM_ROM_QSTR(OM_QSTR_sys), OM_ROM_PTR(&om_module_sys)},
    {OM_ROM_QSTR(OM_QSTR_time), OM_ROM_PTR(&time_module)},
    {OM_ROM_QSTR(OM_QSTR_traceback), OM_ROM_PTR(&traceback_module)},
    {OM_ROM_QSTR(OM_QSTR_warnings), OM_ROM_PTR(&warnings_module)},
    {OM_ROM_QSTR(OM_QSTR_wifi), OM_ROM_PTR(&wifi_module)},
    {OM_ROM_QSTR(OM_QSTR_zlib), OM_ROM_PTR(&zlib_module)},
    {OM_ROM_QSTR(OM_QSTR___future__), OM_ROM_PTR(&om_module___future__)},
    {OM_ROM_QSTR(OM_QSTR___main__), OM_ROM_PTR(&om_module___main__)},
};
OM_DEFINE_CONST_DICT(om_builtin_module_table, builtin_module_table);

static const om_rom_map_elem_t builtin_extensible_module_table[] = {
    {OM_ROM_QSTR(OM_QSTR_array), OM_ROM_PTR(&om_module_array)},
    {OM_ROM_QSTR(OM_QSTR_collections), OM_ROM_PTR(&om_module_collections)},
    {OM_ROM_QSTR(OM_QSTR_errno), OM_ROM_PTR(&om_module_errno)},
    {OM_ROM_QSTR(OM_QSTR_io), OM_ROM_PTR(&om_module_io)},
    {OM_ROM_QSTR(OM_QSTR_json), OM_ROM_PTR(&om_module_json)},
};
OM_DEFINE_CONST_DICT(om_builtin_extensible_module_table, builtin_extensible_module_table);

om_obj_t om_module_get_builtin(qstr module_name, bool extensible) {
    const om_obj_dict_t *table = extensible ? &om_builtin_extensible_module_table : &om_builtin_module_table;
    om_map_elem_t *elem =
        om_map_lookup(const_cast<om_map_t *>(&table->map), om_obj_new_qstr(module_name), OM_MAP_LOOKUP);
    if (elem == nullptr) {
        if (!extensible && module_name == OM_QSTR_usys) {
            return om_obj_from_ptr(&om_module_sys);
        }
        return OM_OBJ_NULL;
    }
    om_obj_module_t *m = as_module(elem->value);
    om_map_elem_t *init = globals_lookup(m, OM_QSTR___init__);
    if (init != nullptr) {
        om_call_function_0(init->value);
    }
    return elem->value;
}
