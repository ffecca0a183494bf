// Raw code and module contexts: what a compiled scope becomes before a
// function object is made from it, and the per-module constant tables its
// bytecode indexes into.
//
// A raw code is made (kind OM_CODE_RESERVED) when its scope is created and
// filled once the scope's bytecode is final. All raw codes of one module
// share one module context; their qstr and constant arguments index the
// context's tables, and their child arguments index their own children.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

typedef enum : uint8_t {
    OM_CODE_UNUSED = 0,
    OM_CODE_RESERVED = 1,      // allocated, not yet filled
    OM_CODE_BYTECODE = 2,
    OM_CODE_NATIVE_PY = 3,     // the native kinds are never filled in this system
    OM_CODE_NATIVE_VIPER = 4,
    OM_CODE_NATIVE_ASM = 5,
} om_raw_code_kind_t;

// The marker is always zero: a raw code can be told apart from raw function
// data (whose first byte is a signature byte) where both may be passed.
// fun_data_len and n_children record the extents of fun_data and children so
// that readers (the disassembler, checks on loaded files) never run past them.
struct om_raw_code_t {
    uint16_t proto_fun_marker;
    om_raw_code_kind_t kind;
    uint8_t is_generator : 1;
    uint8_t is_async : 1;
    const uint8_t *fun_data;        // not scanned by the collector (raw bytes)
    om_raw_code_t **children;       // n_children entries, or null
    uint32_t fun_data_len;
    uint32_t n_children;
};

// The module's constant tables, both in one heap block: qstr_table (n_qstr
// uint16 qstr numbers, entry 0 the source file name) rounded up to a multiple
// of 4 bytes, then obj_table (n_obj objects).
struct om_module_constants_t {
    uint16_t *qstr_table;
    om_obj_t *obj_table;
    uint32_t n_qstr;
    uint32_t n_obj;
};

struct om_module_context_t {
    om_obj_module_t module;          // type header and globals dict
    om_module_constants_t constants;
};

struct om_compiled_module_t {
    om_module_context_t *context;    // allocated by the caller
    om_raw_code_t *rc;               // the module's top-level raw code
};

// A zeroed raw code of kind OM_CODE_RESERVED. MemoryError on failure.
om_raw_code_t *om_emit_glue_new_raw_code(void);

// Fills rc with bytecode: fun_data (len bytes, a heap block the collector does
// not scan), the children table and the scope flags (0x01 generator, 0x10
// async).
void om_emit_glue_assign_bytecode(om_raw_code_t *rc, const uint8_t *fun_data, size_t fun_data_len,
                                  om_raw_code_t **children, size_t n_children, uint16_t scope_flags);

// A new module context whose module has the given globals (may be null, to
// be set by the caller) and no constant tables yet.
om_module_context_t *om_module_context_new(om_obj_dict_t *globals);

// Allocates the context's two constant tables in one block (entries zeroed).
void om_module_context_alloc_tables(om_module_context_t *context, size_t n_qstr, size_t n_obj);
