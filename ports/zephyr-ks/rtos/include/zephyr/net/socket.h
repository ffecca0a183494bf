// BSD-style sockets of the RTOS's IP stack (the zsock_ calls), readiness
// polling, and name resolution.
//
// On the simulated board every descriptor is a host socket and the resolver
// is the host's: the board's traffic goes out through the host's own stack.
// Two rules of the simulation (ports/zephyr-ks/rtos/net_socket.cpp):
//   - a board port P that is bound (listening or receiving) is host port
//     P + the net port offset (option --net-port-offset, default 8000), on
//     the host's loopback address only, so a board server on port 80 needs
//     no privileges and is not reachable from other machines;
//   - a connect or send to the board's own IPv4 address (while an interface
//     has one) reaches the board's own ports the same way; every other
//     address, 127.0.0.1 included, is the host's.
//
// Results. Calls return -1 with errno set, as POSIX sockets do. errno holds
// the board C library's numbers (those of py/moderrno.h: EAGAIN 11,
// ETIMEDOUT 116, EINPROGRESS 119, ENOTCONN 128 ...) on the host too; the
// layer translates the host's numbers. Calls never wait longer than the
// descriptor's mode asks: a descriptor switched to ZSOCK_O_NONBLOCK returns
// EAGAIN (recv, send, accept) or EINPROGRESS (connect) instead of waiting.
//
// Contexts: any thread. Descriptors are process-wide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include <zephyr/kernel.h>
#include <zephyr/net/net_ip.h>

// Socket-level options (level ZSOCK_SOL_SOCKET) and TCP options.
#define ZSOCK_SOL_SOCKET 1
#define ZSOCK_SO_REUSEADDR 2
#define ZSOCK_SO_TYPE 3
#define ZSOCK_SO_ERROR 4
#define ZSOCK_SO_BROADCAST 6
#define ZSOCK_SO_SNDBUF 7
#define ZSOCK_SO_RCVBUF 8
#define ZSOCK_SO_KEEPALIVE 9
#define ZSOCK_SO_REUSEPORT 15
#define ZSOCK_TCP_NODELAY 1
#define ZSOCK_IP_TOS 1
#define ZSOCK_IP_TTL 2
#define ZSOCK_IP_MULTICAST_TTL 33

#define ZSOCK_SHUT_RD 0
#define ZSOCK_SHUT_WR 1
#define ZSOCK_SHUT_RDWR 2

// zsock_fcntl commands and the one status flag.
#define ZSOCK_F_GETFL 3
#define ZSOCK_F_SETFL 4
#define ZSOCK_O_NONBLOCK 0x4000

// Flags of send and receive.
#define ZSOCK_MSG_PEEK 0x02
#define ZSOCK_MSG_DONTWAIT 0x40

int zsock_socket(int family, int type, int proto);
int zsock_close(int sock);
int zsock_shutdown(int sock, int how);
int zsock_bind(int sock, const struct net_sockaddr *addr, net_socklen_t addrlen);
int zsock_connect(int sock, const struct net_sockaddr *addr, net_socklen_t addrlen);
int zsock_listen(int sock, int backlog);
int zsock_accept(int sock, struct net_sockaddr *addr, net_socklen_t *addrlen);
ssize_t zsock_send(int sock, const void *buf, size_t len, int flags);
ssize_t zsock_sendto(int sock, const void *buf, size_t len, int flags, const struct net_sockaddr *dest_addr,
                     net_socklen_t addrlen);
ssize_t zsock_recv(int sock, void *buf, size_t max_len, int flags);
ssize_t zsock_recvfrom(int sock, void *buf, size_t max_len, int flags, struct net_sockaddr *src_addr,
                       net_socklen_t *addrlen);
int zsock_setsockopt(int sock, int level, int optname, const void *optval, net_socklen_t optlen);
int zsock_getsockopt(int sock, int level, int optname, void *optval, net_socklen_t *optlen);
// The board-side address a socket is bound to (its board port).
int zsock_getsockname(int sock, struct net_sockaddr *addr, net_socklen_t *addrlen);
// ZSOCK_F_GETFL returns the flags; ZSOCK_F_SETFL sets them from the third
// argument (only ZSOCK_O_NONBLOCK counts).
int zsock_fcntl(int sock, int cmd, int flags);

// ---- Readiness ---------------------------------------------------------------

#define ZSOCK_POLLIN 0x0001
#define ZSOCK_POLLPRI 0x0002
#define ZSOCK_POLLOUT 0x0004
#define ZSOCK_POLLERR 0x0008
#define ZSOCK_POLLHUP 0x0010
#define ZSOCK_POLLNVAL 0x0020

struct zsock_pollfd {
    int fd;
    short events;
    short revents;
};

// Waits until one of the descriptors is ready or timeout_ms passes (-1: no
// limit, 0: just look). Returns the number of ready descriptors, 0 on
// timeout, -1 with errno on failure. The wait releases the caller's
// critical section while it blocks.
int zsock_poll(struct zsock_pollfd *fds, int nfds, int timeout_ms);

// ---- Name resolution -----------------------------------------------------------

#define DNS_EAI_BADFLAGS -1
#define DNS_EAI_NONAME -2
#define DNS_EAI_AGAIN -3
#define DNS_EAI_FAIL -4
#define DNS_EAI_FAMILY -6
#define DNS_EAI_SOCKTYPE -7
#define DNS_EAI_SERVICE -8
#define DNS_EAI_MEMORY -10
#define DNS_EAI_SYSTEM -11

#define ZSOCK_AI_PASSIVE 0x1
#define ZSOCK_AI_CANONNAME 0x2
#define ZSOCK_AI_NUMERICHOST 0x4

// One answer. Answers are a list that zsock_freeaddrinfo frees; each
// ai_addr points into its own record.
struct zsock_addrinfo {
    struct zsock_addrinfo *ai_next;
    struct net_sockaddr *ai_addr;
    net_socklen_t ai_addrlen;
    int ai_flags;
    int ai_family;
    int ai_socktype;
    int ai_protocol;
    char *ai_canonname;
    struct net_sockaddr _ai_addr;
    char _ai_canonname[64];
};

// Resolves host (a name or dotted quad; null with ZSOCK_AI_PASSIVE: any
// address) and service (decimal port text or null) through the host's
// resolver; hints may be null. IPv4 answers only, each (address, socket
// type) once, in the resolver's order. 0, or a DNS_EAI_ code.
int zsock_getaddrinfo(const char *host, const char *service, const struct zsock_addrinfo *hints,
                      struct zsock_addrinfo **res);
void zsock_freeaddrinfo(struct zsock_addrinfo *ai);
const char *zsock_gai_strerror(int errcode);

// ---- Round trips -----------------------------------------------------------------

// Measures one echo round trip to an IPv4 address: an ICMP echo where the
// host lets unprivileged processes send one, otherwise the time until a TCP
// connection to the address's port 7 is answered (accepted or refused both
// count as an answer). Returns the round trip in milliseconds (at least 0),
// or -1 when no answer came within timeout_ms. Waits in slices of at most
// 10 ms, calling `poll_abort` (when not null) between them: a true result
// abandons the wait (-1).
int net_ping_ipv4(const struct net_in_addr *addr, int timeout_ms, bool (*poll_abort)(void));
