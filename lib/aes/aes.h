// A compact AES block cipher (FIPS-197) with ECB, CBC and CTR modes
// (NIST SP 800-38A), written from the standards.
//
// One context holds the expanded round keys for a 128-, 192- or 256-bit key
// and the 16-byte chaining value (the IV in CBC, the counter block in CTR).
// The substitution tables are constant; nothing is allocated. Every
// operation works in place on the caller's buffer; lengths are the caller's
// to check (ECB one block, CBC whole blocks, CTR any length).
//
// What the host supplies: nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#define AES_BLOCK_LEN 16
// The longest expanded key: 15 round keys of 16 bytes (AES-256).
#define AES_KEY_EXP_SIZE 240

struct aes_ctx_t {
    uint8_t round_key[AES_KEY_EXP_SIZE];
    uint8_t iv[AES_BLOCK_LEN];
    uint8_t key_len;  // 16, 24 or 32
    uint8_t rounds;   // 10, 12 or 14
};

// Expands key (key_len 16, 24 or 32 bytes) into ctx and sets the chaining
// value to iv, or to zeros when iv is null. Returns false (and leaves ctx
// untouched) for any other key length.
bool aes_init_ctx_iv(aes_ctx_t *ctx, const uint8_t *key, size_t key_len, const uint8_t *iv);
// Replaces the chaining value.
void aes_ctx_set_iv(aes_ctx_t *ctx, const uint8_t *iv);

// One block in place.
void aes_ecb_encrypt(const aes_ctx_t *ctx, uint8_t *block);
void aes_ecb_decrypt(const aes_ctx_t *ctx, uint8_t *block);

// len whole blocks in place; the chaining value becomes the last ciphertext
// block, so consecutive calls continue one chain.
void aes_cbc_encrypt_buffer(aes_ctx_t *ctx, uint8_t *buf, size_t len);
void aes_cbc_decrypt_buffer(aes_ctx_t *ctx, uint8_t *buf, size_t len);

// len bytes in place (both directions): each 16 bytes take the encryption
// of the counter block, which then counts up as a 128-bit big-endian
// number. Keystream bytes left over at the end of a call are dropped; the
// next call starts with a fresh block.
void aes_ctr_xcrypt_buffer(aes_ctx_t *ctx, uint8_t *buf, size_t len);
