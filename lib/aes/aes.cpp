// AES (FIPS-197) on bytes: the state is 16 bytes in column order, as the
// standard's input array; SubBytes and its inverse are table look-ups,
// MixColumns multiplies in GF(2^8) by shifts (xtime). Round keys are laid
// out one after another, 16 bytes per round, so round r's key starts at
// 16 * r.
#include "aes.h"

#include <cstring>

namespace {

// Encrypts and decrypts 16-byte blocks in place with a 16, 24 or 32 byte key, singly or chained
// over a buffer in CBC or CTR mode. aes_init_ctx_iv must succeed first, since it expands the key
// into the context's round keys, which the block functions then only read. The CBC and CTR
// functions run those block functions and also rewrite the context's iv as they go, so a later
// call carries on from the earlier one. Starting a new message under the same key needs
// aes_ctx_set_iv.
constexpr uint8_t sbox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16,
};

// The inverse table, derived from sbox when compiling.
struct inv_sbox_table {
    uint8_t v[256];
    constexpr inv_sbox_table() : v() {
        // sbox holds each byte value exactly once, so this fills every entry: sbox[0] is 0x63,
        // hence v[0x63] becomes 0.
        for (int i = 0; i < 256; i++) {
            v[sbox[i]] = static_cast<uint8_t>(i);
        }
    }
};
constexpr inv_sbox_table inv_sbox;

// Round constants of the key schedule (x^(i-1) in GF(2^8)), index 1 up.
constexpr uint8_t rcon[11] = {0x8d, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

// Doubles x in the field. A bit shifted out of the top is folded back in as 0x1b: 0x80 gives 0x1b,
// while 0x40 gives plain 0x80.
inline uint8_t xtime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ (((x >> 7) & 1) * 0x1b)); }

// x * y in GF(2^8) (the inverse MixColumns' constants 9, 11, 13, 14).
inline uint8_t gmul(uint8_t x, uint8_t y) {
    uint8_t r = 0;
    // Adds x times each set bit of y, doubling x per step; addition is XOR. For y = 9 (binary
    // 1001) the result is x ^ 8x.
    while (y != 0) {
        if (y & 1) {
            r ^= x;
        }
        x = xtime(x);
        y >>= 1;
    }
    return r;
}

void add_round_key(uint8_t *s, const uint8_t *rk) {
    for (int i = 0; i < 16; i++) {
        s[i] ^= rk[i];
    }
}

void sub_bytes(uint8_t *s) {
    for (int i = 0; i < 16; i++) {
        s[i] = sbox[s[i]];
    }
}

void inv_sub_bytes(uint8_t *s) {
    for (int i = 0; i < 16; i++) {
        s[i] = inv_sbox.v[s[i]];
    }
}

// Byte (row r, column c) is s[4c + r]; row r rotates left by r columns.
void shift_rows(uint8_t *s) {
    // A copy is needed because source and target positions overlap. With r = 1, t[1] comes from
    // s[5] and t[13] wraps round to s[1].
    uint8_t t[16];
    for (int c = 0; c < 4; c++) {
        for (int r = 0; r < 4; r++) {
            t[4 * c + r] = s[4 * ((c + r) & 3) + r];
        }
    }
    memcpy(s, t, 16);
}

void inv_shift_rows(uint8_t *s) {
    uint8_t t[16];
    for (int c = 0; c < 4; c++) {
        for (int r = 0; r < 4; r++) {
            // The same index pair as in shift_rows with the sides swapped, so s[1] goes back to
            // position 5.
            t[4 * ((c + r) & 3) + r] = s[4 * c + r];
        }
    }
    memcpy(s, t, 16);
}

void mix_columns(uint8_t *s) {
    for (int c = 0; c < 4; c++) {
        uint8_t *col = s + 4 * c;
        uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        // XORing all into a byte cancels that byte and leaves the other three. For col[0] this
        // makes a1 ^ a2 ^ a3 ^ 2(a0 ^ a1), which is 2*a0 ^ 3*a1 ^ a2 ^ a3, with one doubling per
        // output byte.
        uint8_t all = a0 ^ a1 ^ a2 ^ a3;
        col[0] ^= all ^ xtime(a0 ^ a1);
        col[1] ^= all ^ xtime(a1 ^ a2);
        col[2] ^= all ^ xtime(a2 ^ a3);
        col[3] ^= all ^ xtime(a3 ^ a0);
    }
}

void inv_mix_columns(uint8_t *s) {
    for (int c = 0; c < 4; c++) {
        uint8_t *col = s + 4 * c;
        uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        col[0] = gmul(a0, 14) ^ gmul(a1, 11) ^ gmul(a2, 13) ^ gmul(a3, 9);
        col[1] = gmul(a0, 9) ^ gmul(a1, 14) ^ gmul(a2, 11) ^ gmul(a3, 13);
        col[2] = gmul(a0, 13) ^ gmul(a1, 9) ^ gmul(a2, 14) ^ gmul(a3, 11);
        col[3] = gmul(a0, 11) ^ gmul(a1, 13) ^ gmul(a2, 9) ^ gmul(a3, 14);
    }
}

// FIPS-197 section 5.2: Nk key words, 4 * (rounds + 1) words in all.
void key_expansion(uint8_t *w, const uint8_t *key, unsigned nk, unsigned rounds) {
    memcpy(w, key, 4 * nk);
    // w needs 4 * total bytes: 176 for 10 rounds, 208 for 12 and 240 for 14.
    unsigned total = 4 * (rounds + 1);
    for (unsigned i = nk; i < total; i++) {
        uint8_t t[4];
        memcpy(t, w + 4 * (i - 1), 4);
        if (i % nk == 0) {
            // t[0] is overwritten next, but the rotation still needs its old value for t[3].
            uint8_t first = t[0];
            // i / nk starts at 1 and peaks at 10 for a 16-byte key (i = 40, nk = 4), the last
            // index of rcon.
            t[0] = static_cast<uint8_t>(sbox[t[1]] ^ rcon[i / nk]);
            t[1] = sbox[t[2]];
            t[2] = sbox[t[3]];
            t[3] = sbox[first];
        } else if (nk > 6 && i % nk == 4) {
            // Reached only with 32-byte keys, at words 12, 20, 28 and so on: substitution without
            // rotation or round constant.
            for (int k = 0; k < 4; k++) {
                t[k] = sbox[t[k]];
            }
        }
        for (int k = 0; k < 4; k++) {
            w[4 * i + k] = w[4 * (i - nk) + k] ^ t[k];
        }
    }
}

void xor_block(uint8_t *dst, const uint8_t *src) {
    for (int i = 0; i < AES_BLOCK_LEN; i++) {
        dst[i] ^= src[i];
    }
}

}  // namespace

bool aes_init_ctx_iv(aes_ctx_t *ctx, const uint8_t *key, size_t key_len, const uint8_t *iv) {
    // Checked before anything is written, so a refused length leaves the context as it was.
    if (key_len != 16 && key_len != 24 && key_len != 32) {
        return false;
    }
    ctx->key_len = static_cast<uint8_t>(key_len);
    // Gives 10, 12 or 14 rounds for 16, 24 or 32 key bytes.
    ctx->rounds = static_cast<uint8_t>(key_len / 4 + 6);
    key_expansion(ctx->round_key, key, static_cast<unsigned>(key_len / 4), ctx->rounds);
    if (iv != nullptr) {
        memcpy(ctx->iv, iv, AES_BLOCK_LEN);
    } else {
        memset(ctx->iv, 0, AES_BLOCK_LEN);
    }
    return true;
}

void aes_ctx_set_iv(aes_ctx_t *ctx, const uint8_t *iv) { memcpy(ctx->iv, iv, AES_BLOCK_LEN); }

void aes_ecb_encrypt(const aes_ctx_t *ctx, uint8_t *block) {
    const uint8_t *rk = ctx->round_key;
    add_round_key(block, rk);
    for (unsigned r = 1; r < ctx->rounds; r++) {
        sub_bytes(block);
        shift_rows(block);
        mix_columns(block);
        add_round_key(block, rk + 16 * r);
    }
    // The last round has no mix_columns, so it stands outside the loop.
    sub_bytes(block);
    shift_rows(block);
    add_round_key(block, rk + 16 * ctx->rounds);
}

void aes_ecb_decrypt(const aes_ctx_t *ctx, uint8_t *block) {
    const uint8_t *rk = ctx->round_key;
    add_round_key(block, rk + 16 * ctx->rounds);
    // Runs from rounds - 1 down to 1; round key 0 is added after the loop.
    for (unsigned r = ctx->rounds - 1; r > 0; r--) {
        inv_shift_rows(block);
        inv_sub_bytes(block);
        // The round keys are kept in their encryption form, so the key must be added before
        // inv_mix_columns; swapping the two would need transformed keys.
        add_round_key(block, rk + 16 * r);
        inv_mix_columns(block);
    }
    inv_shift_rows(block);
    inv_sub_bytes(block);
    add_round_key(block, rk);
}

void aes_cbc_encrypt_buffer(aes_ctx_t *ctx, uint8_t *buf, size_t len) {
    // Only whole blocks are processed: with len = 20, bytes 16 to 19 stay unchanged.
    for (size_t at = 0; at + AES_BLOCK_LEN <= len; at += AES_BLOCK_LEN) {
        xor_block(buf + at, ctx->iv);
        aes_ecb_encrypt(ctx, buf + at);
        // The ciphertext just made is mixed into the next block, also across calls.
        memcpy(ctx->iv, buf + at, AES_BLOCK_LEN);
    }
}

void aes_cbc_decrypt_buffer(aes_ctx_t *ctx, uint8_t *buf, size_t len) {
    uint8_t kept[AES_BLOCK_LEN];
    for (size_t at = 0; at + AES_BLOCK_LEN <= len; at += AES_BLOCK_LEN) {
        // Decryption overwrites the ciphertext in place, yet the next block needs it as its iv.
        memcpy(kept, buf + at, AES_BLOCK_LEN);
        aes_ecb_decrypt(ctx, buf + at);
        xor_block(buf + at, ctx->iv);
        memcpy(ctx->iv, kept, AES_BLOCK_LEN);
    }
}

void aes_ctr_xcrypt_buffer(aes_ctx_t *ctx, uint8_t *buf, size_t len) {
    uint8_t stream[AES_BLOCK_LEN];
    for (size_t i = 0; i < len; i++) {
        size_t k = i % AES_BLOCK_LEN;
        // Each call begins with a new keystream block and drops what is left of its last one. A
        // message split over calls therefore needs every piece but the last to be a multiple of 16
        // bytes.
        if (k == 0) {
            memcpy(stream, ctx->iv, AES_BLOCK_LEN);
            aes_ecb_encrypt(ctx, stream);
            // Counts up iv as one big-endian number, moving left only while a byte wraps to 0: an
            // ending of 00 ff becomes 01 00.
            for (int b = AES_BLOCK_LEN - 1; b >= 0; b--) {
                if (++ctx->iv[b] != 0) {
                    break;
                }
            }
        }
        // XOR undoes itself, so the same call with the same starting iv both encrypts and
        // decrypts.
        buf[i] ^= stream[k];
    }
}
