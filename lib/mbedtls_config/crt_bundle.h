// The root-certificate bundle reader: mbedTLS checks a server's chain
// against a compact bundle of root subject names and public keys instead of
// whole parsed root certificates.
//
// Bundle format (tools/gen_crt_bundle.py writes it; big-endian integers):
// u16 N (at most 200), then N entries of u16 name length L, u16 key length
// K, L bytes of DER subject Name, K bytes of DER SubjectPublicKeyInfo,
// sorted by the name's bytes. The index of entry pointers is built on first
// attach and kept for the firmware's life.
//
// Verification: the configuration gets an empty placeholder as its trusted
// chain, so mbedTLS runs the whole check and marks the top of the peer's
// chain "not trusted"; the callback then looks that certificate's issuer up
// in the bundle and, when a root of that name has signed it, clears its
// flags. Every other problem (expiry, name mismatch, a bad signature inside
// the chain) stays fatal.
//
// What the host supplies: the built-in bundle (x509_crt_imported_bundle_bin
// and its size, generated at build time), memory for the index that
// outlives every run (crt_bundle_malloc; crt_bundle_free when a new index
// replaces it) and a sink for the reader's one-line
// messages (crt_bundle_print; the text ends in a newline).
#pragma once

#include <cstddef>
#include <cstdint>

#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

extern const uint8_t x509_crt_imported_bundle_bin[];
extern const size_t x509_crt_imported_bundle_bin_size;
void *crt_bundle_malloc(size_t size);
void crt_bundle_free(void *ptr);
void crt_bundle_print(const char *text);

#define CRT_BUNDLE_MAX_CERTS 200

// Builds the index of bundle (size bytes), replacing any previous index.
// 0, or -22 for a malformed bundle, -7 for more than 200 certificates, -12
// when the index cannot be allocated. The bundle must stay in place.
int crt_bundle_init(const uint8_t *bundle, size_t size);
// Initialises the built-in bundle if needed and makes conf verify peers
// against it. 0 or an error of crt_bundle_init.
int crt_bundle_attach(mbedtls_ssl_config *conf);
// The verification callback crt_bundle_attach installs (mbedTLS's
// f_vrfy): 0, or -0x3000 (MBEDTLS_ERR_X509_FATAL_ERROR) when the
// certificate at the top of the chain has no signer in the bundle.
int crt_bundle_verify_callback(void *data, mbedtls_x509_crt *crt, int depth, uint32_t *flags);
// Whether an index is built, and of how many certificates (for tests).
size_t crt_bundle_count(void);
