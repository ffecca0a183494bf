// The bundle reader. The index is an array of pointers to the entries, in
// the bundle's (sorted) order; a lookup is a binary search over the names.
// Names are compared as whole byte strings (shorter first on a common
// prefix), the order the generator sorts in. Bundles made by other tools
// may hold two roots of one name; every entry of a matching name is tried.
#include "crt_bundle.h"

#include <cstdio>
#include <cstring>

#include <mbedtls/md.h>
#include <mbedtls/pk.h>

namespace {

struct crt_bundle_t {
    size_t num_certs;
    const uint8_t **crts;
};
crt_bundle_t s_crt_bundle = {0, nullptr};

// The trusted chain the configuration points at: empty, so that no
// certificate is trusted by mbedTLS itself.
mbedtls_x509_crt s_dummy_crt;
bool s_dummy_ready = false;

constexpr size_t ENTRY_HEADER = 4;

size_t be16(const uint8_t *p) { return (static_cast<size_t>(p[0]) << 8) | p[1]; }
size_t name_len(const uint8_t *entry) { return be16(entry); }
size_t key_len(const uint8_t *entry) { return be16(entry + 2); }
const uint8_t *name_of(const uint8_t *entry) { return entry + ENTRY_HEADER; }
const uint8_t *key_of(const uint8_t *entry) { return entry + ENTRY_HEADER + name_len(entry); }

void print_code(const char *fmt, int code) {
    char text[80];
    snprintf(text, sizeof(text), fmt, static_cast<unsigned>(code));
    crt_bundle_print(text);
}

// <0, 0, >0 as name (len bytes) sorts before, with or after entry's name.
int compare_name(const uint8_t *name, size_t len, const uint8_t *entry) {
    size_t elen = name_len(entry);
    int c = memcmp(name, name_of(entry), len < elen ? len : elen);
    if (c != 0) {
        return c;
    }
    return len < elen ? -1 : (len > elen ? 1 : 0);
}

// Whether the root of entry signed crt.
bool signed_by(const mbedtls_x509_crt *crt, const uint8_t *entry) {
    mbedtls_pk_context pubkey;
    mbedtls_pk_init(&pubkey);
    bool ok = false;
    int ret = mbedtls_pk_parse_public_key(&pubkey, key_of(entry), key_len(entry));
    if (ret != 0) {
        print_code("x509-crt-bundle:PK parse failed with error %X\n", ret);
    } else {
        const mbedtls_md_info_t *md_info = mbedtls_md_info_from_type(crt->sig_md);
        unsigned char hash[MBEDTLS_MD_MAX_SIZE];
        ret = md_info == nullptr ? MBEDTLS_ERR_MD_BAD_INPUT_DATA : mbedtls_md(md_info, crt->tbs.p, crt->tbs.len, hash);
        if (ret != 0) {
            print_code("x509-crt-bundle:Internal mbedTLS error %X\n", ret);
        } else {
            ret = mbedtls_pk_verify_ext(crt->sig_pk, crt->sig_opts, &pubkey, crt->sig_md, hash,
                                        mbedtls_md_get_size(md_info), crt->sig.p, crt->sig.len);
            if (ret != 0) {
                print_code("x509-crt-bundle:PK verify failed with error %X\n", ret);
            } else {
                ok = true;
            }
        }
    }
    mbedtls_pk_free(&pubkey);
    return ok;
}

}  // namespace

int crt_bundle_init(const uint8_t *bundle, size_t size) {
    if (size <= 5) {
        crt_bundle_print("x509-crt-bundle:Invalid certificate bundle\n");
        return -22;
    }
    size_t num_certs = be16(bundle);
    if (num_certs > CRT_BUNDLE_MAX_CERTS) {
        return -7;
    }
    // Check every entry lies inside the bundle before anything is kept.
    const uint8_t *end = bundle + size;
    const uint8_t *at = bundle + 2;
    for (size_t i = 0; i < num_certs; i++) {
        if (static_cast<size_t>(end - at) < ENTRY_HEADER ||
            static_cast<size_t>(end - at) - ENTRY_HEADER < name_len(at) + key_len(at)) {
            crt_bundle_print("x509-crt-bundle:Invalid certificate bundle\n");
            return -22;
        }
        at += ENTRY_HEADER + name_len(at) + key_len(at);
    }
    const uint8_t **crts =
        static_cast<const uint8_t **>(crt_bundle_malloc(num_certs == 0 ? 1 : num_certs * sizeof(const uint8_t *)));
    if (crts == nullptr) {
        crt_bundle_print("x509-crt-bundle:Unable to allocate memory for bundle\n");
        return -12;
    }
    at = bundle + 2;
    for (size_t i = 0; i < num_certs; i++) {
        crts[i] = at;
        at += ENTRY_HEADER + name_len(at) + key_len(at);
    }
    if (s_crt_bundle.crts != nullptr) {
        crt_bundle_free(s_crt_bundle.crts);
    }
    s_crt_bundle.num_certs = num_certs;
    s_crt_bundle.crts = crts;
    return 0;
}

int crt_bundle_attach(mbedtls_ssl_config *conf) {
    if (s_crt_bundle.crts == nullptr) {
        int ret = crt_bundle_init(x509_crt_imported_bundle_bin, x509_crt_imported_bundle_bin_size);
        if (ret != 0) {
            return ret;
        }
    }
    if (!s_dummy_ready) {
        mbedtls_x509_crt_init(&s_dummy_crt);
        s_dummy_ready = true;
    }
    mbedtls_ssl_conf_ca_chain(conf, &s_dummy_crt, nullptr);
    mbedtls_ssl_conf_verify(conf, crt_bundle_verify_callback, nullptr);
    return 0;
}

int crt_bundle_verify_callback(void *data, mbedtls_x509_crt *crt, int depth, uint32_t *flags) {
    (void)data;
    (void)depth;
    if ((*flags & ~static_cast<uint32_t>(MBEDTLS_X509_BADCERT_BAD_KEY)) != MBEDTLS_X509_BADCERT_NOT_TRUSTED) {
        return 0;
    }
    if (s_crt_bundle.crts == nullptr || s_crt_bundle.num_certs == 0) {
        crt_bundle_print("x509-crt-bundle:No certificates in bundle\n");
        return MBEDTLS_ERR_X509_FATAL_ERROR;
    }
    const uint8_t *issuer = crt->issuer_raw.p;
    size_t issuer_len = crt->issuer_raw.len;
    // The first entry whose name is not below the issuer's.
    size_t lo = 0, hi = s_crt_bundle.num_certs;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (compare_name(issuer, issuer_len, s_crt_bundle.crts[mid]) > 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    for (size_t i = lo; i < s_crt_bundle.num_certs && compare_name(issuer, issuer_len, s_crt_bundle.crts[i]) == 0;
         i++) {
        if (signed_by(crt, s_crt_bundle.crts[i])) {
            *flags = 0;
            return 0;
        }
    }
    crt_bundle_print("x509-crt-bundle:Failed to verify certificate\n");
    return MBEDTLS_ERR_X509_FATAL_ERROR;
}

size_t crt_bundle_count(void) { return s_crt_bundle.crts == nullptr ? 0 : s_crt_bundle.num_certs; }
