// aesio.AES: AES encryption and decryption in ECB, CBC and CTR modes over
// the firmware's AES kit (lib/aes).
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/aes/aes.h"
#include "py/obj.h"

// Mode numbers, as the module's MODE_ constants.
enum aesio_mode_t {
    AES_MODE_ECB = 1,
    AES_MODE_CBC = 2,
    AES_MODE_CTR = 6,
};

struct aesio_aes_obj_t {
    om_obj_base_t base;
    aes_ctx_t ctx;
    uint8_t mode;
    om_obj_t counter;  // kept as given; the CTR counter block is the IV
};

extern const om_obj_type_t aesio_aes_type;
extern const om_obj_module_t aesio_module;

// A new key (16, 24 or 32 bytes, checked by the caller) and chaining value
// (16 bytes, or zeros when iv is null).
void common_hal_aesio_aes_construct(aesio_aes_obj_t *self, const uint8_t *key, uint32_t key_length,
                                    const uint8_t *iv, int mode, om_obj_t counter);
void common_hal_aesio_aes_rekey(aesio_aes_obj_t *self, const uint8_t *key, uint32_t key_length, const uint8_t *iv);
void common_hal_aesio_aes_set_mode(aesio_aes_obj_t *self, int mode);
// src (length bytes) copied into dest and transformed there; src and dest
// may be the same buffer or overlap. Lengths are checked by the caller.
void common_hal_aesio_aes_encrypt(aesio_aes_obj_t *self, const uint8_t *src, uint8_t *dest, size_t length);
void common_hal_aesio_aes_decrypt(aesio_aes_obj_t *self, const uint8_t *src, uint8_t *dest, size_t length);
