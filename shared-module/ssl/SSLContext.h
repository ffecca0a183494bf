// The ssl module's records: the trust configuration of a context and the
// TLS state of a wrapped socket. Both live on the collected heap; the TLS
// state's own allocations (inside mbedTLS) are freed by the socket's close,
// which its finaliser runs at the latest when the run ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include "py/obj.h"

struct ssl_sslcontext_obj_t {
    om_obj_base_t base;
    bool check_name;           // check_hostname: refuse a client wrap without a server_hostname
    bool use_global_ca_store;  // the built-in bundle is in use
    const uint8_t *cacert_buf;  // PEM text of trusted certificates, NUL-terminated (on the heap)
    size_t cacert_bytes;        // its length including the NUL, 0 when empty
    int (*crt_bundle_attach)(mbedtls_ssl_config *conf);
    om_buffer_info_t cert_buf;  // own certificate chain (file contents and a NUL), len 0 when none
    om_buffer_info_t key_buf;   // own private key (the same)
};

// One method of the wrapped socket, looked up at wrap time: (function, self)
// ready for om_call_method_n_kw.
struct ssl_bound_method_t {
    om_obj_t fun;
    om_obj_t self;
};

struct ssl_sslsocket_obj_t {
    om_obj_base_t base;
    om_obj_t sock_obj;
    ssl_sslcontext_obj_t *ssl_context;
    mbedtls_ssl_context ssl;
    mbedtls_ssl_config conf;
    mbedtls_x509_crt cacert;
    mbedtls_x509_crt cert;
    mbedtls_pk_context pkey;
    uintptr_t poll_mask;  // what the last operation waits for: 1 readable, 4 writable, 0 nothing
    bool closed;
    bool tls_live;        // the mbedTLS records above are initialised and hold memory
    // An exception the transport callbacks could not report as an errno
    // (KeyboardInterrupt, SystemExit, a reload): raised again once mbedTLS
    // has returned.
    om_obj_t pending_exc;
    ssl_bound_method_t accept_args, bind_args, close_args, connect_args, listen_args, recv_into_args, send_args,
        setsockopt_args, settimeout_args;
};
