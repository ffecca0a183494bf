// ssl.SSLContext's working part: which certificates a wrapped socket will
// trust and present. The built-in bundle is the default; PEM text given by
// the program replaces it until set_default_verify_paths.
#include <cstring>

#include "lib/mbedtls_config/crt_bundle.h"
#include "py/misc.h"
#include "py/omprint.h"
#include "py/runtime.h"
#include "shared-bindings/ssl/SSLContext.h"
#include "supervisor/port.h"

// Fills the context record that tls_setup reads at each wrap. Nothing is parsed here, so bad
// certificate or key data raises only when a socket is wrapped. Loading PEM text and restoring the
// defaults each rewrite all four trust fields, leaving one source in force.
void common_hal_ssl_sslcontext_construct(ssl_sslcontext_obj_t *self) {
    self->check_name = true;
    common_hal_ssl_sslcontext_set_default_verify_paths(self);
    self->cert_buf.buf = nullptr;
    self->cert_buf.len = 0;
    self->key_buf.buf = nullptr;
    self->key_buf.len = 0;
}

void common_hal_ssl_sslcontext_load_verify_locations(ssl_sslcontext_obj_t *self, const char *cadata, size_t len) {
    uint8_t *copy = static_cast<uint8_t *>(m_malloc(len + 1));
    memcpy(copy, cadata, len);
    copy[len] = 0;
    self->use_global_ca_store = false;
    // tls_setup tests this pointer first, so a non-null value would make it ignore the PEM text.
    self->crt_bundle_attach = nullptr;
    self->cacert_buf = copy;
    // mbedTLS accepts PEM only when the length counts the NUL: 1200 characters give 1201. Empty
    // text gives 0, so tls_setup skips parsing.
    self->cacert_bytes = len == 0 ? 0 : len + 1;
}

void common_hal_ssl_sslcontext_set_default_verify_paths(ssl_sslcontext_obj_t *self) {
    self->use_global_ca_store = true;
    self->crt_bundle_attach = crt_bundle_attach;
    self->cacert_buf = nullptr;
    self->cacert_bytes = 0;
}

bool common_hal_ssl_sslcontext_get_check_hostname(ssl_sslcontext_obj_t *self) { return self->check_name; }

void common_hal_ssl_sslcontext_set_check_hostname(ssl_sslcontext_obj_t *self, bool value) {
    self->check_name = value;
}

void common_hal_ssl_sslcontext_load_cert_chain(ssl_sslcontext_obj_t *self, om_buffer_info_t *cert_buf,
                                               om_buffer_info_t *key_buf) {
    // Copies pointers and lengths, not the bytes, which must stay valid for later wraps.
    self->cert_buf = *cert_buf;
    self->key_buf = *key_buf;
}

// ---- What the bundle reader needs from the firmware ------------------------------------

void *crt_bundle_malloc(size_t size) { return port_malloc(size); }
void crt_bundle_free(void *ptr) { port_free(ptr); }
// The fixed format keeps percent signs in text literal.
void crt_bundle_print(const char *text) { om_printf(&om_plat_print, "%s", text); }
