// The hashlib.Hash record: a PSA hash operation of mbedTLS. The operation
// holds only the digest's running state (no allocation inside the library
// for SHA-1 and SHA-256), so the object needs no finaliser.
#pragma once

#include <psa/crypto.h>

#include "py/obj.h"

struct hashlib_hash_obj_t {
    om_obj_base_t base;
    psa_hash_operation_t hash_object;
    psa_algorithm_t hash_alg;  // PSA_ALG_SHA_1 or PSA_ALG_SHA_256
};
