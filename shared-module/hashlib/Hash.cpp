// hashlib's working part over mbedTLS's PSA hash interface. The PSA core is
// started on first use (it keeps one global state for the firmware's life).
#include "shared-bindings/hashlib/Hash.h"

#include <cstring>

#include "py/runtime.h"

static void check_status(psa_status_t status) {
    if (status != PSA_SUCCESS) {
        om_raise_RuntimeError_varg(OM_ERROR_TEXT("Hash operation failed: %d"), static_cast<int>(status));
    }
}

static void ensure_psa_started(void) {
    static bool started = false;
    if (!started) {
        check_status(psa_crypto_init());
        started = true;
    }
}

bool common_hal_hashlib_new(hashlib_hash_obj_t *self, const char *algorithm) {
    psa_algorithm_t alg;
    if (strcmp(algorithm, "sha1") == 0) {
        alg = PSA_ALG_SHA_1;
    } else if (strcmp(algorithm, "sha256") == 0) {
        alg = PSA_ALG_SHA_256;
    } else {
        return false;
    }
    ensure_psa_started();
    self->hash_object = psa_hash_operation_init();
    self->hash_alg = alg;
    check_status(psa_hash_setup(&self->hash_object, alg));
    return true;
}

void common_hal_hashlib_hash_update(hashlib_hash_obj_t *self, const uint8_t *data, size_t datalen) {
    check_status(psa_hash_update(&self->hash_object, data, datalen));
}

void common_hal_hashlib_hash_digest(hashlib_hash_obj_t *self, uint8_t *data, size_t datalen) {
    psa_hash_operation_t copy = psa_hash_operation_init();
    check_status(psa_hash_clone(&self->hash_object, &copy));
    size_t length = 0;
    psa_status_t status = psa_hash_finish(&copy, data, datalen, &length);
    (void)psa_hash_abort(&copy);  // a finished or failed operation holds nothing more
    check_status(status);
}

size_t common_hal_hashlib_hash_get_digest_size(hashlib_hash_obj_t *self) {
    return PSA_HASH_LENGTH(self->hash_alg);
}
