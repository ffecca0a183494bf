// socketpool.SocketPool and socketpool.Socket, and the helpers other
// bindings (ssl) use to turn socket results into exceptions.
#pragma once

#include "common-hal/socketpool/Socket.h"
#include "py/obj.h"

extern const om_obj_type_t socketpool_socketpool_type;
extern const om_obj_type_t socketpool_socket_type;
extern const om_obj_type_t socketpool_gaierror_type;

// Raises for a negative socket result: the pending exception first (a
// keyboard interrupt that ended a wait), else OSError(-err).
[[noreturn]] void socketpool_raise_errno(int err);
// gaierror(-2, "Name or service not known").
[[noreturn]] void socketpool_raise_gaierror_noname(void);
// Resolves host ("" any address, "<broadcast>" 255.255.255.255, else the
// resolver) into *out; gaierror when it fails.
void socketpool_resolve_host_or_throw(int type, om_obj_t host, socketpool_addr_t *out);
// (address text, port).
om_obj_t socketpool_addr_tuple(const socketpool_addr_t *addr);
