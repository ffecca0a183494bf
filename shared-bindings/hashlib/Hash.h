// hashlib.Hash: a running SHA-1 or SHA-256 digest.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "shared-module/hashlib/Hash.h"

extern const om_obj_type_t hashlib_hash_type;
extern const om_obj_module_t hashlib_module;

// Whether algorithm ("sha1" or "sha256") is known; when it is, self holds a
// fresh digest of it. False for any other name (self untouched).
bool common_hal_hashlib_new(hashlib_hash_obj_t *self, const char *algorithm);
void common_hal_hashlib_hash_update(hashlib_hash_obj_t *self, const uint8_t *data, size_t datalen);
// The digest of everything fed so far into data (datalen at least the
// digest size), computed on a copy: self goes on accepting updates.
void common_hal_hashlib_hash_digest(hashlib_hash_obj_t *self, uint8_t *data, size_t datalen);
size_t common_hal_hashlib_hash_get_digest_size(hashlib_hash_obj_t *self);
