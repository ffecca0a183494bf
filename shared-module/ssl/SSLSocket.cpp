// TLS over a wrapped socket with mbedTLS.
//
// mbedTLS moves bytes through two callbacks that call the wrapped socket's
// Python methods send and recv_into on a memoryview of mbedTLS's own buffer
// (the view is emptied after the call, so a program that keeps it sees no
// freed memory). An exception from the socket becomes minus its errno for
// mbedTLS, and a would-block (11) becomes mbedTLS's "want write" or "want
// read"; exceptions that are not errors (KeyboardInterrupt, SystemExit, a
// reload) are kept and raised again once mbedTLS has returned.
//
// Trust: a client requires a verified server certificate, against the
// built-in bundle or the PEM text of its context; with a host name the
// certificate must also name that host. A server asks for no client
// certificate. The random source is one CTR-DRBG seeded from mbedTLS's
// entropy collector once, kept for the firmware's life.
//
// No message raised here carries certificate, key or password text.
#include <cerrno>
#include <cstring>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pem.h>

#include "py/nlr.h"
#include "py/objarray.h"
#include "py/objexcept.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "py/stream.h"
#include "shared-bindings/ssl/SSLContext.h"
#include "shared-bindings/ssl/SSLSocket.h"
#include "supervisor/shared/tick.h"

// Codes outside mbedTLS's own ranges that wrapping reports as its failures.
#define SSL_PSA_INVALID_ARGUMENT (-135)
#define SSL_PSA_INSUFFICIENT_MEMORY (-141)

// ---- Random source ---------------------------------------------------------------------

static mbedtls_entropy_context s_entropy;
static mbedtls_ctr_drbg_context s_drbg;
static bool s_drbg_ready = false;

// 0, or an mbedTLS error from seeding.
static int ensure_random(void) {
    if (s_drbg_ready) {
        return 0;
    }
    mbedtls_entropy_init(&s_entropy);
    mbedtls_ctr_drbg_init(&s_drbg);
    static const unsigned char personalisation[] = "kestrun-ssl";
    int ret = mbedtls_ctr_drbg_seed(&s_drbg, mbedtls_entropy_func, &s_entropy, personalisation,
                                    sizeof(personalisation) - 1);
    if (ret != 0) {
        mbedtls_ctr_drbg_free(&s_drbg);
        mbedtls_entropy_free(&s_entropy);
        return ret;
    }
    s_drbg_ready = true;
    return 0;
}

// ---- Errors ----------------------------------------------------------------------------

// Raises for a TLS result: errno values the socket passed through, would
// block as EAGAIN, anything else as OSError with the mbedTLS code.
[[noreturn]] static void mbedtls_raise_error(int err) {
    if (err == MBEDTLS_ERR_SSL_WANT_READ || err == MBEDTLS_ERR_SSL_WANT_WRITE) {
        om_raise_OSError(EAGAIN);
    }
    if (err < 0 && err >= -255) {
        om_raise_OSError(-err);
    }
    om_raise_OSError(err);
}

// Raises for a failure while setting up: rejected certificate data or key,
// no memory, or the general rule.
[[noreturn]] static void raise_setup_error(int err) {
    switch (err) {
        case MBEDTLS_ERR_X509_BAD_INPUT_DATA:
            om_raise_ValueError(OM_ERROR_TEXT("invalid certificate data"));
        case SSL_PSA_INSUFFICIENT_MEMORY:
        case MBEDTLS_ERR_SSL_ALLOC_FAILED:
        case MBEDTLS_ERR_X509_ALLOC_FAILED:
        case MBEDTLS_ERR_PK_ALLOC_FAILED:
        case MBEDTLS_ERR_PEM_ALLOC_FAILED:
            nlr_raise(om_obj_new_exception(&om_type_MemoryError));
        case SSL_PSA_INVALID_ARGUMENT:
            om_raise_ValueError(OM_ERROR_TEXT("invalid private key"));
        default:
            mbedtls_raise_error(err);
    }
}

// ---- TLS state -------------------------------------------------------------------------

static void tls_init(ssl_sslsocket_obj_t *self) {
    mbedtls_ssl_init(&self->ssl);
    mbedtls_ssl_config_init(&self->conf);
    mbedtls_x509_crt_init(&self->cacert);
    mbedtls_x509_crt_init(&self->cert);
    mbedtls_pk_init(&self->pkey);
    self->tls_live = true;
}

static void tls_free(ssl_sslsocket_obj_t *self) {
    if (!self->tls_live) {
        return;
    }
    self->tls_live = false;
    mbedtls_ssl_free(&self->ssl);
    mbedtls_ssl_config_free(&self->conf);
    mbedtls_x509_crt_free(&self->cacert);
    mbedtls_x509_crt_free(&self->cert);
    mbedtls_pk_free(&self->pkey);
}

// Raises an exception the callbacks kept, after mbedTLS has returned.
static void raise_kept_exception(ssl_sslsocket_obj_t *self) {
    if (self->pending_exc != OM_OBJ_NULL) {
        om_obj_t exc = self->pending_exc;
        self->pending_exc = OM_OBJ_NULL;
        nlr_raise(exc);
    }
}

// ---- Transport callbacks ---------------------------------------------------------------

// What an exception from the wrapped socket means to mbedTLS: minus its
// errno (-22 when it has none). A non-error exception is kept for later.
static int errno_of_exception(ssl_sslsocket_obj_t *self, om_obj_t exc) {
    if (!om_obj_exception_match(exc, &om_type_Exception)) {
        self->pending_exc = exc;
        return -EINVAL;
    }
    om_obj_t dest[2];
    om_load_method_protected(exc, OM_QSTR_errno, dest, true);
    if (dest[0] != OM_OBJ_NULL && dest[1] == OM_OBJ_NULL && om_obj_is_small_int(dest[0])) {
        om_int_t e = om_obj_small_int_value(dest[0]);
        if (e > 0 && e <= 255) {
            return static_cast<int>(-e);
        }
    }
    return -EINVAL;
}

// Calls method(memoryview over buf) and returns its count, or minus an
// errno. would_block is what EAGAIN becomes.
static int call_with_view(ssl_sslsocket_obj_t *self, const ssl_bound_method_t *method, void *buf, size_t len,
                          bool writable, int would_block) {
    if (self->pending_exc != OM_OBJ_NULL) {
        return -EINVAL;  // an interrupt is on its way out: move nothing more
    }
    volatile om_obj_t view = OM_OBJ_NULL;
    int result;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        uint8_t typecode = static_cast<uint8_t>('B' | (writable ? OM_OBJ_ARRAY_TYPECODE_FLAG_RW : 0));
        view = om_obj_new_memoryview(typecode, len, buf);
        om_obj_t args[3] = {method->fun, method->self, view};
        om_obj_t ret = om_call_method_n_kw(1, 0, args);
        om_int_t count = ret == om_const_none ? 0 : om_obj_get_int(ret);
        result = count < 0 || static_cast<size_t>(count) > len ? -EIO : static_cast<int>(count);
        nlr_pop();
    } else {
        result = errno_of_exception(self, static_cast<om_obj_t>(nlr.ret_val));
    }
    if (view != OM_OBJ_NULL) {
        om_obj_to_ptr<om_obj_array_t>(view)->len = 0;
    }
    return result == -EAGAIN ? would_block : result;
}

static int ssl_send_cb(void *ctx, const unsigned char *buf, size_t len) {
    ssl_sslsocket_obj_t *self = static_cast<ssl_sslsocket_obj_t *>(ctx);
    return call_with_view(self, &self->send_args, const_cast<unsigned char *>(buf), len, false,
                          MBEDTLS_ERR_SSL_WANT_WRITE);
}

static int ssl_recv_cb(void *ctx, unsigned char *buf, size_t len) {
    ssl_sslsocket_obj_t *self = static_cast<ssl_sslsocket_obj_t *>(ctx);
    return call_with_view(self, &self->recv_into_args, buf, len, true, MBEDTLS_ERR_SSL_WANT_READ);
}

// ---- Calls on the wrapped socket --------------------------------------------------------

static om_obj_t call_method(const ssl_bound_method_t *method, size_t n, const om_obj_t *extra) {
    om_obj_t args[5] = {method->fun, method->self};
    for (size_t i = 0; i < n; i++) {
        args[2 + i] = extra[i];
    }
    return om_call_method_n_kw(n, 0, args);
}

static void lookup(om_obj_t sock, qstr name, ssl_bound_method_t *out) {
    om_obj_t dest[2];
    om_load_method(sock, name, dest);
    out->fun = dest[0];
    out->self = dest[1];
}

// The wrapped socket's close, any exception ignored.
static void close_wrapped(ssl_sslsocket_obj_t *self) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        call_method(&self->close_args, 0, nullptr);
        nlr_pop();
    }
}

// ---- Wrapping and the handshake --------------------------------------------------------

// Sets up self's TLS state for context; 0 or the failing mbedTLS code.
static int tls_setup(ssl_sslsocket_obj_t *self, ssl_sslcontext_obj_t *context, bool server_side,
                     const char *hostname) {
    int ret = ensure_random();
    if (ret != 0) {
        return ret;
    }
    tls_init(self);
    ret = mbedtls_ssl_config_defaults(&self->conf, server_side ? MBEDTLS_SSL_IS_SERVER : MBEDTLS_SSL_IS_CLIENT,
                                      MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT);
    if (ret != 0) {
        return ret;
    }
    mbedtls_ssl_conf_rng(&self->conf, mbedtls_ctr_drbg_random, &s_drbg);
    if (!server_side) {
        if (context->crt_bundle_attach != nullptr) {
            ret = context->crt_bundle_attach(&self->conf);
            if (ret != 0) {
                return ret;
            }
        } else if (context->cacert_bytes != 0) {
            ret = mbedtls_x509_crt_parse(&self->cacert, context->cacert_buf, context->cacert_bytes);
            if (ret < 0) {
                return MBEDTLS_ERR_X509_BAD_INPUT_DATA;
            }
            mbedtls_ssl_conf_ca_chain(&self->conf, &self->cacert, nullptr);
        }
        // Empty PEM text: no authority at all, so no server verifies.
        mbedtls_ssl_conf_authmode(&self->conf, MBEDTLS_SSL_VERIFY_REQUIRED);
    } else {
        mbedtls_ssl_conf_authmode(&self->conf, MBEDTLS_SSL_VERIFY_NONE);
    }
    if (context->cert_buf.len != 0) {
        ret = mbedtls_pk_parse_key(&self->pkey, static_cast<const unsigned char *>(context->key_buf.buf),
                                   context->key_buf.len, nullptr, 0);
        if (ret != 0) {
            return SSL_PSA_INVALID_ARGUMENT;
        }
        ret = mbedtls_x509_crt_parse(&self->cert, static_cast<const unsigned char *>(context->cert_buf.buf),
                                     context->cert_buf.len);
        if (ret != 0) {
            return MBEDTLS_ERR_X509_BAD_INPUT_DATA;
        }
        ret = mbedtls_ssl_conf_own_cert(&self->conf, &self->cert, &self->pkey);
        if (ret != 0) {
            return ret;
        }
    }
    ret = mbedtls_ssl_setup(&self->ssl, &self->conf);
    if (ret != 0) {
        return ret;
    }
    if (hostname != nullptr) {
        ret = mbedtls_ssl_set_hostname(&self->ssl, hostname);
        if (ret != 0) {
            return ret;
        }
    }
    mbedtls_ssl_set_bio(&self->ssl, self, ssl_send_cb, ssl_recv_cb, nullptr);
    return 0;
}

om_obj_t common_hal_ssl_sslcontext_wrap_socket(ssl_sslcontext_obj_t *context, om_obj_t sock, bool server_side,
                                               const char *hostname) {
    if (om_obj_get_int(om_load_attr(sock, OM_QSTR_type)) != 1) {
        om_raise_RuntimeError(OM_ERROR_TEXT("Invalid socket for TLS"));
    }
    ssl_sslsocket_obj_t *self = om_obj_malloc_with_finaliser(ssl_sslsocket_obj_t, &ssl_sslsocket_type);
    self->sock_obj = sock;
    self->ssl_context = context;
    self->poll_mask = 0;
    self->closed = true;  // nothing to close until the TLS state exists
    self->tls_live = false;
    self->pending_exc = OM_OBJ_NULL;
    lookup(sock, OM_QSTR_accept, &self->accept_args);
    lookup(sock, OM_QSTR_bind, &self->bind_args);
    lookup(sock, OM_QSTR_close, &self->close_args);
    lookup(sock, OM_QSTR_connect, &self->connect_args);
    lookup(sock, OM_QSTR_listen, &self->listen_args);
    lookup(sock, OM_QSTR_recv_into, &self->recv_into_args);
    lookup(sock, OM_QSTR_send, &self->send_args);
    lookup(sock, OM_QSTR_setsockopt, &self->setsockopt_args);
    lookup(sock, OM_QSTR_settimeout, &self->settimeout_args);
    int ret = tls_setup(self, context, server_side, hostname);
    if (ret != 0) {
        tls_free(self);
        raise_setup_error(ret);
    }
    self->closed = false;
    return om_obj_from_ptr(self);
}

// Runs the handshake to its end; a failure closes the TLS side and raises.
static void do_handshake(ssl_sslsocket_obj_t *self) {
    int ret;
    while ((ret = mbedtls_ssl_handshake(&self->ssl)) != 0) {
        if (self->pending_exc != OM_OBJ_NULL) {
            self->closed = true;
            tls_free(self);
            raise_kept_exception(self);
        }
        if (ret != MBEDTLS_ERR_SSL_WANT_READ && ret != MBEDTLS_ERR_SSL_WANT_WRITE) {
            self->closed = true;
            tls_free(self);
            raise_setup_error(ret);
        }
        om_hal_delay_ms(1);  // runs the background callbacks meanwhile
        om_handle_pending(1);
    }
}

// ---- Socket operations -----------------------------------------------------------------

static void check_open(ssl_sslsocket_obj_t *self) {
    if (self->closed) {
        om_raise_OSError(EBADF);
    }
}

om_obj_t common_hal_ssl_sslsocket_accept(ssl_sslsocket_obj_t *self) {
    check_open(self);
    om_obj_t pair = call_method(&self->accept_args, 0, nullptr);
    om_obj_t *items;
    om_obj_get_array_fixed_n(pair, 2, &items);
    om_obj_t raw = items[0];
    om_obj_t peer = items[1];
    om_obj_t wrapped = common_hal_ssl_sslcontext_wrap_socket(self->ssl_context, raw, true, nullptr);
    ssl_sslsocket_obj_t *tls = om_obj_to_ptr<ssl_sslsocket_obj_t>(wrapped);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        do_handshake(tls);
        nlr_pop();
    } else {
        // The program never saw the accepted socket: close it here.
        close_wrapped(tls);
        nlr_jump(nlr.ret_val);
    }
    om_obj_t result[2] = {wrapped, peer};
    return om_obj_new_tuple(2, result);
}

void common_hal_ssl_sslsocket_bind(ssl_sslsocket_obj_t *self, om_obj_t addr) {
    call_method(&self->bind_args, 1, &addr);
}

void common_hal_ssl_sslsocket_close(ssl_sslsocket_obj_t *self) {
    if (self->closed) {
        tls_free(self);
        return;
    }
    self->closed = true;
    close_wrapped(self);
    tls_free(self);
}

void common_hal_ssl_sslsocket_release(ssl_sslsocket_obj_t *self) {
    self->closed = true;
    tls_free(self);
}

void common_hal_ssl_sslsocket_connect(ssl_sslsocket_obj_t *self, om_obj_t addr) {
    check_open(self);
    call_method(&self->connect_args, 1, &addr);
    do_handshake(self);
}

void common_hal_ssl_sslsocket_listen(ssl_sslsocket_obj_t *self, om_obj_t backlog) {
    call_method(&self->listen_args, 1, &backlog);
}

om_int_t common_hal_ssl_sslsocket_recv_into(ssl_sslsocket_obj_t *self, uint8_t *buf, size_t len) {
    check_open(self);
    int ret = mbedtls_ssl_read(&self->ssl, buf, len);
    raise_kept_exception(self);
    if (ret == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) {
        return 0;
    }
    if (ret >= 0) {
        self->poll_mask = 0;
        return ret;
    }
    if (ret == MBEDTLS_ERR_SSL_WANT_WRITE) {
        self->poll_mask = OM_STREAM_POLL_WR;
    } else if (ret == MBEDTLS_ERR_SSL_WANT_READ) {
        self->poll_mask = OM_STREAM_POLL_RD;
    }
    mbedtls_raise_error(ret);
}

om_int_t common_hal_ssl_sslsocket_send(ssl_sslsocket_obj_t *self, const uint8_t *buf, size_t len) {
    check_open(self);
    int ret = mbedtls_ssl_write(&self->ssl, buf, len);
    raise_kept_exception(self);
    if (ret >= 0) {
        self->poll_mask = 0;
        return ret;
    }
    if (ret == MBEDTLS_ERR_SSL_WANT_READ) {
        self->poll_mask = OM_STREAM_POLL_RD;
    } else if (ret == MBEDTLS_ERR_SSL_WANT_WRITE) {
        self->poll_mask = OM_STREAM_POLL_WR;
    }
    mbedtls_raise_error(ret);
}

void common_hal_ssl_sslsocket_settimeout(ssl_sslsocket_obj_t *self, om_obj_t timeout) {
    call_method(&self->settimeout_args, 1, &timeout);
}

void common_hal_ssl_sslsocket_setsockopt(ssl_sslsocket_obj_t *self, om_obj_t level, om_obj_t optname,
                                         om_obj_t optval) {
    om_obj_t args[3] = {level, optname, optval};
    call_method(&self->setsockopt_args, 3, args);
}

// Whether the wrapped socket polls ready for mask (false when it is no
// stream or its poll fails).
static bool wrapped_ready(ssl_sslsocket_obj_t *self, uintptr_t mask) {
    const om_obj_type_t *type = om_obj_get_type(self->sock_obj);
    const om_stream_p_t *stream = static_cast<const om_stream_p_t *>(OM_OBJ_TYPE_GET_SLOT_OR_NULL(type, protocol));
    if (stream == nullptr || stream->name != 0 || stream->ioctl == nullptr) {
        return false;
    }
    int err = 0;
    om_uint_t ret = stream->ioctl(self->sock_obj, OM_STREAM_POLL, mask, &err);
    return ret != OM_STREAM_ERROR && (ret & mask) != 0;
}

bool common_hal_ssl_sslsocket_readable(ssl_sslsocket_obj_t *self) {
    if (self->closed) {
        return false;
    }
    if (mbedtls_ssl_get_bytes_avail(&self->ssl) > 0) {
        return true;
    }
    return wrapped_ready(self, self->poll_mask != 0 ? self->poll_mask : OM_STREAM_POLL_RD);
}

bool common_hal_ssl_sslsocket_writable(ssl_sslsocket_obj_t *self) {
    if (self->closed) {
        return false;
    }
    return wrapped_ready(self, self->poll_mask != 0 ? self->poll_mask : OM_STREAM_POLL_WR);
}

bool common_hal_ssl_sslsocket_get_closed(ssl_sslsocket_obj_t *self) { return self->closed; }
