// ssl.SSLContext: trust settings and own certificate for wrapping sockets.
#pragma once

#include "py/obj.h"
#include "shared-module/ssl/SSLContext.h"

extern const om_obj_type_t ssl_sslcontext_type;
extern const om_obj_module_t ssl_module;

// A new context on the built-in bundle, host names checked.
void common_hal_ssl_sslcontext_construct(ssl_sslcontext_obj_t *self);
// Trust exactly the PEM certificates in cadata (len bytes, no NUL needed).
void common_hal_ssl_sslcontext_load_verify_locations(ssl_sslcontext_obj_t *self, const char *cadata, size_t len);
// Back to the built-in bundle.
void common_hal_ssl_sslcontext_set_default_verify_paths(ssl_sslcontext_obj_t *self);
bool common_hal_ssl_sslcontext_get_check_hostname(ssl_sslcontext_obj_t *self);
void common_hal_ssl_sslcontext_set_check_hostname(ssl_sslcontext_obj_t *self, bool value);
// The own certificate chain and key, as file contents followed by a NUL
// (so their buffers' len includes it).
void common_hal_ssl_sslcontext_load_cert_chain(ssl_sslcontext_obj_t *self, om_buffer_info_t *cert_buf,
                                               om_buffer_info_t *key_buf);
// The socket sock (any object with the socket methods and type 1) wrapped
// in TLS. server_hostname may be null. Raises as described in SSLSocket.h.
om_obj_t common_hal_ssl_sslcontext_wrap_socket(ssl_sslcontext_obj_t *self, om_obj_t sock, bool server_side,
                                               const char *server_hostname);
