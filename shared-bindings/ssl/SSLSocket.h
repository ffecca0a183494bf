// ssl.SSLSocket: a socket wrapped in TLS. The wrapped socket is reached only
// through its Python methods, so any object with accept, bind, close,
// connect, listen, recv_into, send, setsockopt, settimeout and type 1 works.
//
// Errors: a would-block of the wrapped socket is OSError 11 (EAGAIN); an
// errno the wrapped socket raised (-1 to -255 inside mbedTLS) comes back as
// OSError with that errno; any other TLS failure is OSError with the mbedTLS
// code (negative). Certificate data that does not parse is ValueError, no
// memory MemoryError. Use after close is OSError 9.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "shared-module/ssl/SSLContext.h"

extern const om_obj_type_t ssl_sslsocket_type;

// The wrapped socket's accept, the new socket wrapped as a server with this
// context and its handshake done: (TLS socket, peer address).
om_obj_t common_hal_ssl_sslsocket_accept(ssl_sslsocket_obj_t *self);
void common_hal_ssl_sslsocket_bind(ssl_sslsocket_obj_t *self, om_obj_t addr);
// Closes once: the wrapped socket's close (its exceptions ignored), then all
// TLS state freed. No close notification is sent.
void common_hal_ssl_sslsocket_close(ssl_sslsocket_obj_t *self);
// Marks the socket closed and frees its TLS state without touching the
// wrapped socket (for the finaliser).
void common_hal_ssl_sslsocket_release(ssl_sslsocket_obj_t *self);
void common_hal_ssl_sslsocket_connect(ssl_sslsocket_obj_t *self, om_obj_t addr);
void common_hal_ssl_sslsocket_listen(ssl_sslsocket_obj_t *self, om_obj_t backlog);
// The count read (0 at the peer's close notification), or raises.
om_int_t common_hal_ssl_sslsocket_recv_into(ssl_sslsocket_obj_t *self, uint8_t *buf, size_t len);
om_int_t common_hal_ssl_sslsocket_send(ssl_sslsocket_obj_t *self, const uint8_t *buf, size_t len);
void common_hal_ssl_sslsocket_settimeout(ssl_sslsocket_obj_t *self, om_obj_t timeout);
void common_hal_ssl_sslsocket_setsockopt(ssl_sslsocket_obj_t *self, om_obj_t level, om_obj_t optname,
                                         om_obj_t optval);
bool common_hal_ssl_sslsocket_readable(ssl_sslsocket_obj_t *self);
bool common_hal_ssl_sslsocket_writable(ssl_sslsocket_obj_t *self);
bool common_hal_ssl_sslsocket_get_closed(ssl_sslsocket_obj_t *self);
