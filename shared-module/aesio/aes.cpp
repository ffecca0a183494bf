// aesio.AES's working part: the modes over the AES kit, always in place on
// the destination after src has been copied there.
#include <cstring>

#include "shared-bindings/aesio/aes.h"

// Keeps a cipher's mode beside its AES context and runs data through the matching routine.
// Construction stores the mode and counter, then shares the rekey path, so rekeying later replaces
// key and IV but leaves those two alone. Encrypting and decrypting differ only in the flag given
// to transform.
void common_hal_aesio_aes_construct(aesio_aes_obj_t *self, const uint8_t *key, uint32_t key_length,
                                    const uint8_t *iv, int mode, om_obj_t counter) {
    self->mode = static_cast<uint8_t>(mode);
    self->counter = counter;
    common_hal_aesio_aes_rekey(self, key, key_length, iv);
}

void common_hal_aesio_aes_rekey(aesio_aes_obj_t *self, const uint8_t *key, uint32_t key_length, const uint8_t *iv) {
    // Clears the old key and IV state before the new ones are set up.
    memset(&self->ctx, 0, sizeof(self->ctx));
    (void)aes_init_ctx_iv(&self->ctx, key, key_length, iv);  // the binding checked the length
}

void common_hal_aesio_aes_set_mode(aesio_aes_obj_t *self, int mode) { self->mode = static_cast<uint8_t>(mode); }

static void transform(aesio_aes_obj_t *self, const uint8_t *src, uint8_t *dest, size_t length, bool encrypt) {
    // In-place calls need no copy; memmove also copes with buffers that partly overlap.
    if (src != dest) {
        memmove(dest, src, length);
    }
    // The ECB routines receive no length, so there it governs only the copy above; CBC and CTR
    // pass it on.
    switch (self->mode) {
        case AES_MODE_ECB:
            if (encrypt) {
                aes_ecb_encrypt(&self->ctx, dest);
            } else {
                aes_ecb_decrypt(&self->ctx, dest);
            }
            break;
        case AES_MODE_CBC:
            if (encrypt) {
                aes_cbc_encrypt_buffer(&self->ctx, dest, length);
            } else {
                aes_cbc_decrypt_buffer(&self->ctx, dest, length);
            }
            break;
        case AES_MODE_CTR:
            // CTR XORs the data with a key stream, so one routine serves both directions and
            // encrypt is not consulted.
            aes_ctr_xcrypt_buffer(&self->ctx, dest, length);
            break;
        default:
            break;
    }
}

void common_hal_aesio_aes_encrypt(aesio_aes_obj_t *self, const uint8_t *src, uint8_t *dest, size_t length) {
    transform(self, src, dest, length, true);
}

void common_hal_aesio_aes_decrypt(aesio_aes_obj_t *self, const uint8_t *src, uint8_t *dest, size_t length) {
    transform(self, src, dest, length, false);
}
