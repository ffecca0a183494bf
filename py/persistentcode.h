// Precompiled .omb files: the loader that turns one into a compiled module
// and the writer that makes one from a compiled module (the host's
// cross-compiler uses it). Both follow the one description of the format
// below, so a file written here loads back to the same function data.
//
// File: magic 0x4B, version 6, a feature byte (bits 1..0 sub-version, bits
// 5..2 and 7 a native architecture, 0 = none; bit 6 reserved), the
// producer's small-integer width in bits (at most 31), then varints n_qstr
// and n_obj, the qstr table, the object table and the top-level raw code.
// Every multi-byte integer is an unsigned varint of py/bc.h.
//  - qstr entry: varint v; odd: the built-in (static pool) qstr v >> 1;
//    even: v >> 1 bytes of text and a zero byte, interned. Entry 0 is the
//    source file name.
//  - object entry: a kind byte OM_PERSISTENT_OBJ_*, then its payload
//    (str and bytes: varint length, the bytes, a zero byte; int, float and
//    complex: varint length and decimal text; tuple: varint count, then the
//    items as object entries).
//  - raw code: varint k (bits 1..0 the code kind, 0 = bytecode; bit 2:
//    children follow; k >> 3 the length of the function data), the function
//    data, then when bit 2 is set a varint count and the children.
//
// Loaded function data passes the bytecode verifier (py/bc_verify.h) before
// it can run: a file's bytecode is trusted no more than any other input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/emitglue.h"
#include "py/misc.h"
#include "py/reader.h"

#define OM_OMB_MAGIC (0x4B)
#define OM_OMB_MAGIC_OTHER_FAMILY (0x4F)   // precompiled files of another tool family, told apart for a clearer error
#define OM_OMB_VERSION (6)
#define OM_OMB_SUB_VERSION (3)
#define OM_OMB_FEATURE_RESERVED (0x40)
#define OM_OMB_SMALL_INT_BITS (31)

typedef enum : uint8_t {
    OM_PERSISTENT_OBJ_FUN_TABLE = 0,
    OM_PERSISTENT_OBJ_NONE = 1,
    OM_PERSISTENT_OBJ_FALSE = 2,
    OM_PERSISTENT_OBJ_TRUE = 3,
    OM_PERSISTENT_OBJ_ELLIPSIS = 4,
    OM_PERSISTENT_OBJ_STR = 5,
    OM_PERSISTENT_OBJ_BYTES = 6,
    OM_PERSISTENT_OBJ_INT = 7,
    OM_PERSISTENT_OBJ_FLOAT = 8,
    OM_PERSISTENT_OBJ_COMPLEX = 9,
    OM_PERSISTENT_OBJ_TUPLE = 10,
} om_persistent_obj_kind_t;

// The architecture field of a feature byte (bits 5..2 and 7, so 0..31).
static inline unsigned om_omb_feature_arch(uint8_t f) { return ((f >> 2) & 0xf) | ((f >> 3) & 0x10); }

// Loads the file the reader gives into cm, whose context the caller
// allocated (with the module's globals). The reader is closed on every way
// out. ValueError for a file this loader does not accept, the number
// parsers' errors for malformed number text, RuntimeError for nesting
// deeper than the machine stack allows, MemoryError. cm->rc is set only on
// success.
void om_raw_code_load(om_reader_t *reader, om_compiled_module_t *cm);
// The same over the len bytes at buf (not copied; must stay while loading).
void om_raw_code_load_mem(const uint8_t *buf, size_t len, om_compiled_module_t *cm);
// The same over a file of the virtual filesystem (OSError when it cannot be
// opened).
void om_raw_code_load_file(qstr filename, om_compiled_module_t *cm);

// Appends the .omb file of cm to out. ValueError for a constant the format
// cannot hold (the compiler makes none).
void om_raw_code_save(const om_compiled_module_t *cm, vstr_t *out);
