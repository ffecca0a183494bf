// Typed values of the settings file /settings.toml.
#pragma once

#include <cstdint>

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
settings_err_t settings_get_int(const char *key, int32_t *value);
settings_err_t settings_get_float(const char *key, float *value);
// The value of key as text appended to vstr: a quoted string decoded, a
// bare value as written (trailing blanks dropped); *quoted tells which.
// Prints nothing.
settings_err_t settings_get_vstr(const char *key, vstr_t *vstr, bool *quoted);
