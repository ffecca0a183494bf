// Typed values of the settings file /settings.toml.
//
// Single keys are read on demand straight from the internal drive's FAT
// volume, one byte at a time, without building any table: the reader works
// before an interpreter exists (start-up, the safe-mode wait). Only top-level
// `key = value` lines count; the first [table] header ends the search.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

struct vstr_t;

typedef enum {
    SETTINGS_OK = 0,
    SETTINGS_ERR_OPEN = 1,
    SETTINGS_ERR_UNICODE = 2,
    SETTINGS_ERR_LENGTH = 3,
    SETTINGS_ERR_NOT_FOUND = 4,
    SETTINGS_ERR_BAD_VALUE = 5,
} settings_err_t;

// *value is written only on success, so callers preset their default.
// Both print a message naming the key for codes 2, 3 and 5.
settings_err_t settings_get_int(const char *key, int32_t *value);
settings_err_t settings_get_float(const char *key, float *value);
// The value of key as text appended to vstr: a quoted string decoded, a
// bare value as written (trailing blanks dropped); *quoted tells which.
// Prints nothing.
//
// A growable vstr grows on the interpreter heap (a MemoryError closes the
// file on its way out). A fixed vstr never grows: bytes past its room are
// counted, not stored, the stored part is NUL-terminated, and a value that
// needs more than alloc bytes with its NUL gives SETTINGS_ERR_LENGTH. Such a
// read needs no interpreter.
settings_err_t settings_get_vstr(const char *key, vstr_t *vstr, bool *quoted);
// The same without telling whether the value was quoted.
settings_err_t settings_get_raw_vstr(const char *key, vstr_t *vstr);
// A quoted value into buf (size bytes with the NUL; a longer value is
// stored truncated and gives SETTINGS_ERR_LENGTH). A bare value gives
// SETTINGS_ERR_BAD_VALUE. Prints a message for codes 2, 3 and 5.
settings_err_t settings_get_str(const char *key, char *buf, size_t size);
// The value as a Python object (interpreter required): a quoted value is a
// str, a bare one the first of bool ("true"/"false"), int and float that
// reads it. Prints nothing.
settings_err_t settings_get_obj(const char *key, om_obj_t *value);
