// Sockets of the socket pool over the RTOS's sockets, and the internal
// entry points that the web workflow and TLS sockets use.
//
// Every RTOS descriptor is non-blocking; blocking and timeouts are made
// here by rounds that run the background callbacks, try the operation
// without waiting and, when it would block, wait for the descriptor for at
// most 10 ms (so Ctrl-C and the deadline are seen within 10 ms). A round
// that finds a keyboard interrupt pending ends the wait; the binding then
// raises it.
//
// Results: counts or 0 on success, negative errno numbers (py/moderrno.h)
// on failure. Nothing here raises.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// timeout_ms values.
constexpr uint32_t SOCKETPOOL_NONBLOCKING = 0;
constexpr uint32_t SOCKETPOOL_BLOCK_FOREVER = 0xFFFFFFFFu;

struct socketpool_socketpool_obj_t {
    om_obj_base_t base;
};

struct socketpool_socket_obj_t {
    om_obj_base_t base;
    int num;      // RTOS descriptor, -1 when closed
    int type;     // 1 stream, 2 datagram, 3 raw
    int family;   // the RTOS's family (1 = IPv4)
    int ipproto;
    bool connected;
    socketpool_socketpool_obj_t *pool;
    om_obj_t ssl_socket;   // the TLS socket wrapping this one, or null
    uint32_t timeout_ms;   // SOCKETPOOL_NONBLOCKING, SOCKETPOOL_BLOCK_FOREVER or ms
};

// An IPv4 address, first octet first, and a port.
struct socketpool_addr_t {
    uint8_t ip[4];
    uint16_t port;
};

// One answer of the resolver, in the module's numbers (family 2 = IPv4).
struct socketpool_addrinfo_t {
    int family;
    int type;
    int proto;
    char canonname[64];   // "" when none
    socketpool_addr_t addr;
};

// Opens an RTOS socket into `sock` (module type 1, 2 or 3; other types are
// raw): blocking, not connected, SO_REUSEADDR on. False when no descriptor
// is available.
bool socketpool_socket(socketpool_socketpool_obj_t *pool, int family, int type, int proto,
                       socketpool_socket_obj_t *sock);
// Resolves host (name or dotted quad) for a socket of `type` into *out.
// 0, or a resolver code (-2: name not known).
int socketpool_resolve_host(int type, const char *host, socketpool_addr_t *out);
// Up to max answers into answers (module numbers). The count (>= 1), or a
// resolver code (< 0) when there is none.
int common_hal_socketpool_getaddrinfo(const char *host, int port, int family, int type, int proto, int flags,
                                      socketpool_addrinfo_t *answers, int max);

int common_hal_socketpool_socket_bind(socketpool_socket_obj_t *self, const socketpool_addr_t *addr);
int common_hal_socketpool_socket_listen(socketpool_socket_obj_t *self, int backlog);
// Connects, waiting as the socket's mode says; -116 when the time is up,
// -11 when a keyboard interrupt ended the wait.
int common_hal_socketpool_socket_connect(socketpool_socket_obj_t *self, const socketpool_addr_t *addr);
// Sends to addr; the count or a negative errno.
int common_hal_socketpool_socket_sendto(socketpool_socket_obj_t *self, const uint8_t *buf, size_t len,
                                        const socketpool_addr_t *addr);
// Receives with the source address; -11 on a non-blocking socket with
// nothing pending or after a keyboard interrupt, -116 at the deadline.
int common_hal_socketpool_socket_recvfrom_into(socketpool_socket_obj_t *self, uint8_t *buf, size_t len,
                                               socketpool_addr_t *source);
// level/option in the module's numbers; value passed as given.
int common_hal_socketpool_socket_setsockopt(socketpool_socket_obj_t *self, int level, int optname, const void *value,
                                            size_t len);

// The accept loop: the new descriptor (non-blocking, its peer in *peer) or
// a negative errno. With `accepted` given, that object (closed) becomes the
// connected socket.
int socketpool_socket_accept(socketpool_socket_obj_t *self, socketpool_addr_t *peer, socketpool_socket_obj_t *accepted);
// The receive loop: the count (0 at the end of a blocking stream), or a
// negative errno (-9 closed, -11 nothing yet or interrupted, -116 deadline,
// -128 end of a non-blocking stream).
int socketpool_socket_recv_into(socketpool_socket_obj_t *self, uint8_t *buf, size_t len);
// One send: on a non-blocking socket a single attempt (-11 when the buffer
// is full); otherwise waits until some bytes go or the deadline passes.
int socketpool_socket_send(socketpool_socket_obj_t *self, const uint8_t *buf, size_t len);
void socketpool_socket_close(socketpool_socket_obj_t *self);
// Makes `self` a closed socket if it is not one yet.
void socketpool_socket_reset(socketpool_socket_obj_t *self);
// Hands every field over to dest and marks self closed without closing the
// descriptor.
void socketpool_socket_move(socketpool_socket_obj_t *self, socketpool_socket_obj_t *dest);
// Schedules a pass of the supervisor's background workflows 10 ms from now.
void socketpool_socket_poll_resume(void);

bool common_hal_socketpool_readable(socketpool_socket_obj_t *self);
bool common_hal_socketpool_writable(socketpool_socket_obj_t *self);

// ---- For protocols stacked on a socket (TLS) ------------------------------------------

// Waits at most wait_ms (capped at 10 ms per call by the callers' rounds)
// for the descriptor to be readable (want_write false) or writable. 1
// ready, 0 not yet, or a negative errno.
int socketpool_socket_poll(socketpool_socket_obj_t *self, bool want_write, uint32_t wait_ms);
// True when a deadline started at start_ms (the supervisor's millisecond
// clock) has passed under the socket's timeout.
bool socketpool_socket_deadline_passed(socketpool_socket_obj_t *self, uint64_t start_ms);
