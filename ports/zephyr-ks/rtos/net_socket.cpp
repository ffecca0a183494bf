// The RTOS's sockets over the host's own sockets and resolver.
//
// A board descriptor is the host descriptor itself. What the layer adds:
//   - numbers: the stack's address families, option levels and names, and
//     the board C library's errno values are translated both ways;
//   - ports: a board port P that is bound is host port P + the offset of
//     --net-port-offset (default 8000) on 127.0.0.1, and a connect or send
//     to the board's own IPv4 address goes to that host port on 127.0.0.1
//     (the table of bound ports turns it back for zsock_getsockname);
//   - waiting: zsock_poll gives the critical section away while it blocks,
//     as a blocking RTOS call does.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include <ks_rtos/boot.h>
#include <zephyr/net/net_if.h>
#include <zephyr/net/socket.h>
#include <zephyr/sys/printk.h>

#include "kernel_internal.h"

namespace {

// Translates each socket call into the host's equivalent and its result back into the board's
// terms. Calls that take an address pass it through host_destination or the similar code in
// zsock_bind, which apply the port offset, and addresses handed back go through board_address_of.
// Failures end in fail or fail_from_host, so errno holds a board number when -1 is returned. Name
// lookup and ping have return codes of their own instead. The table of bound ports is the state
// these calls share, and it is indexed by descriptor.
constexpr int DEFAULT_PORT_OFFSET = 8000;

// ---- Error numbers ---------------------------------------------------------------

struct errno_pair {
    int host;
    int board;
};

// clang-format off
const errno_pair errno_table[] = {
    {EAGAIN, 11}, {EBADF, 9}, {ENOMEM, 12}, {EACCES, 13}, {EFAULT, 14}, {EBUSY, 16}, {EINVAL, 22},
    {ENFILE, 23}, {EMFILE, 24}, {EPIPE, 32}, {ENOSYS, 88}, {EOPNOTSUPP, 95}, {ECONNRESET, 104},
    {ENOBUFS, 105}, {EAFNOSUPPORT, 106}, {EPROTOTYPE, 107}, {ENOTSOCK, 108}, {ENOPROTOOPT, 109},
    {ESHUTDOWN, 110}, {ECONNREFUSED, 111}, {EADDRINUSE, 112}, {ECONNABORTED, 113}, {ENETUNREACH, 114},
    {ENETDOWN, 115}, {ETIMEDOUT, 116}, {EHOSTDOWN, 117}, {EHOSTUNREACH, 118}, {EINPROGRESS, 119},
    {EALREADY, 120}, {EDESTADDRREQ, 121}, {EMSGSIZE, 122}, {EPROTONOSUPPORT, 123},
    {ESOCKTNOSUPPORT, 124}, {EADDRNOTAVAIL, 125}, {ENETRESET, 126}, {EISCONN, 127}, {ENOTCONN, 128},
    {EINTR, 4}, {EIO, 5},
};
// clang-format on

constexpr int BOARD_EINVAL = 22;
// Used where this layer rejects a call itself, with no host errno to translate.
constexpr int BOARD_EAFNOSUPPORT = 106;
constexpr int BOARD_ENOPROTOOPT = 109;
constexpr int BOARD_EADDRNOTAVAIL = 125;
constexpr int BOARD_EIO = 5;

// On Linux, for example, ETIMEDOUT is 110 and becomes 116, while EINPROGRESS is 115 and becomes
// 119. A host error with no entry is reported as EIO, and so would be 0, so callers must not pass
// a success value.
int board_errno(int host) {
    for (const errno_pair &p : errno_table) {
        if (p.host == host) {
            return p.board;
        }
    }
    return BOARD_EIO;
}

// -1 with errno set to the board's number for the host's errno.
int fail_from_host(void) {
    // Must run straight after the failed host call, before anything else can change errno.
    errno = board_errno(errno);
    return -1;
}

int fail(int board) {
    errno = board;
    return -1;
}

// ---- Ports ------------------------------------------------------------------------

int port_offset(void) {
    // Read anew on each use. A text that is not a number gives 0 from atoi, which makes board and
    // host ports equal.
    const char *text = ks_rtos_option("net-port-offset");
    return text == nullptr ? DEFAULT_PORT_OFFSET : atoi(text);
}

// The board port each descriptor is bound to, 0 when none.
constexpr int MAX_TRACKED_FD = 4096;
// Atomic because any thread may open, bind or close descriptors; as a static it starts out all
// zero.
std::atomic<uint16_t> bound_port[MAX_TRACKED_FD];

// Descriptors outside the table are skipped silently; for those zsock_getsockname reports the
// host's address unchanged.
void set_bound_port(int fd, uint16_t port) {
    if (fd >= 0 && fd < MAX_TRACKED_FD) {
        bound_port[fd].store(port);
    }
}

// True when addr (network order) is an address of one of the board's own
// interfaces.
bool is_board_address(uint32_t s_addr) {
    if (s_addr == 0) {
        return false;
    }
    struct net_in_addr a;
    a.s_addr = s_addr;
    return net_if_ipv4_select_src_iface_by_addr(&a) != nullptr;
}

// A board IPv4 socket address as the host address it reaches. -1 with
// errno when the address is not IPv4.
int host_destination(const struct net_sockaddr *addr, net_socklen_t addrlen, struct sockaddr_in *out) {
    // The length is checked before the family is read, so a short buffer is refused without being
    // looked at.
    if (addr == nullptr || addrlen < sizeof(struct net_sockaddr_in) || addr->sa_family != NET_AF_INET) {
        return fail(BOARD_EAFNOSUPPORT);
    }
    const struct net_sockaddr_in *in = net_sin(addr);
    memset(out, 0, sizeof(*out));
    out->sin_family = AF_INET;
    // Both sides keep port and address in network order, so they are copied without swapping.
    out->sin_port = in->sin_port;
    out->sin_addr.s_addr = in->sin_addr.s_addr;
    if (is_board_address(in->sin_addr.s_addr)) {
        // With the default offset, board port 80 becomes 8080, while 60000 would become 68000 and
        // is refused. The sum is kept in an unsigned so it cannot wrap at 16 bits before the
        // check.
        unsigned host_port = net_ntohs(in->sin_port) + (unsigned)port_offset();
        if (host_port > 65535) {
            return fail(BOARD_EADDRNOTAVAIL);
        }
        out->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        out->sin_port = htons((uint16_t)host_port);
    }
    return 0;
}

// Callers that do not want the address pass null for either pointer, and nothing is written.
void board_address_of(const struct sockaddr_in *in, struct net_sockaddr *out, net_socklen_t *outlen) {
    if (out == nullptr || outlen == nullptr) {
        return;
    }
    struct net_sockaddr_in b;
    memset(&b, 0, sizeof(b));
    b.sin_family = NET_AF_INET;
    b.sin_port = in->sin_port;
    b.sin_addr.s_addr = in->sin_addr.s_addr;
    // Copies at most what the caller has room for but then stores the full size in *outlen, so a
    // caller can see that its buffer was too small.
    size_t n = *outlen < sizeof(b) ? *outlen : sizeof(b);
    memcpy(out, &b, n);
    *outlen = sizeof(b);
}

// ---- Options -----------------------------------------------------------------------

struct option_pair {
    // Level and name are matched as a pair, since the same option number can occur at different
    // levels.
    int board_level, board_name;
    int host_level, host_name;
};

// clang-format off
const option_pair option_table[] = {
    {ZSOCK_SOL_SOCKET, ZSOCK_SO_REUSEADDR, SOL_SOCKET, SO_REUSEADDR},
    {ZSOCK_SOL_SOCKET, ZSOCK_SO_TYPE,      SOL_SOCKET, SO_TYPE},
    {ZSOCK_SOL_SOCKET, ZSOCK_SO_ERROR,     SOL_SOCKET, SO_ERROR},
    {ZSOCK_SOL_SOCKET, ZSOCK_SO_BROADCAST, SOL_SOCKET, SO_BROADCAST},
    {ZSOCK_SOL_SOCKET, ZSOCK_SO_SNDBUF,    SOL_SOCKET, SO_SNDBUF},
    {ZSOCK_SOL_SOCKET, ZSOCK_SO_RCVBUF,    SOL_SOCKET, SO_RCVBUF},
    {ZSOCK_SOL_SOCKET, ZSOCK_SO_KEEPALIVE, SOL_SOCKET, SO_KEEPALIVE},
    {ZSOCK_SOL_SOCKET, ZSOCK_SO_REUSEPORT, SOL_SOCKET, SO_REUSEPORT},
    {NET_IPPROTO_TCP,  ZSOCK_TCP_NODELAY,  IPPROTO_TCP, TCP_NODELAY},
    {NET_IPPROTO_IP,   ZSOCK_IP_TOS,       IPPROTO_IP, IP_TOS},
    {NET_IPPROTO_IP,   ZSOCK_IP_TTL,       IPPROTO_IP, IP_TTL},
    {NET_IPPROTO_IP,   ZSOCK_IP_MULTICAST_TTL, IPPROTO_IP, IP_MULTICAST_TTL},
};
// clang-format on

const option_pair *find_option(int level, int name) {
    for (const option_pair &o : option_table) {
        if (o.board_level == level && o.board_name == name) {
            return &o;
        }
    }
    return nullptr;
}

int host_socktype(int type) {
    switch (type) {
        case NET_SOCK_STREAM:
            return SOCK_STREAM;
        case NET_SOCK_DGRAM:
            return SOCK_DGRAM;
        case NET_SOCK_RAW:
            return SOCK_RAW;
        default:
            // Negative marks an unknown type; zsock_socket and zsock_getaddrinfo test for it
            // before calling the host.
            return -1;
    }
}

int board_socktype(int type) {
    switch (type) {
        case SOCK_STREAM:
            return NET_SOCK_STREAM;
        case SOCK_DGRAM:
            return NET_SOCK_DGRAM;
        case SOCK_RAW:
            return NET_SOCK_RAW;
        default:
            // Unlike host_socktype, an unknown type gives 0 here, which means unspecified in an
            // address record.
            return 0;
    }
}

}   // namespace

// ---- Descriptors ------------------------------------------------------------------

int zsock_socket(int family, int type, int proto) {
    if (family != NET_AF_INET) {
        return fail(BOARD_EAFNOSUPPORT);
    }
    int host_type = host_socktype(type);
    if (host_type < 0) {
        return fail(124);   // ESOCKTNOSUPPORT
    }
    // Close-on-exec keeps the descriptor out of any program the host process may start.
    int fd = socket(AF_INET, host_type | SOCK_CLOEXEC, proto);
    if (fd < 0) {
        return fail_from_host();
    }
    // The host reuses descriptor numbers, so an entry left from an earlier socket is cleared.
    set_bound_port(fd, 0);
    return fd;
}

int zsock_close(int sock) {
    // Cleared before the close: afterwards the host may give the same number to a socket opened by
    // another thread, whose entry would then be wiped.
    set_bound_port(sock, 0);
    return close(sock) == 0 ? 0 : fail_from_host();
}

int zsock_shutdown(int sock, int how) {
    // Any value other than the read or write one shuts down both directions.
    int host_how = how == ZSOCK_SHUT_RD ? SHUT_RD : how == ZSOCK_SHUT_WR ? SHUT_WR : SHUT_RDWR;
    return shutdown(sock, host_how) == 0 ? 0 : fail_from_host();
}

int zsock_bind(int sock, const struct net_sockaddr *addr, net_socklen_t addrlen) {
    if (addr == nullptr || addrlen < sizeof(struct net_sockaddr_in) || addr->sa_family != NET_AF_INET) {
        return fail(BOARD_EAFNOSUPPORT);
    }
    uint16_t board_port = net_ntohs(net_sin(addr)->sin_port);
    struct sockaddr_in host;
    memset(&host, 0, sizeof(host));
    host.sin_family = AF_INET;
    // The address the caller asked for is not used: each bound socket listens on loopback only and
    // cannot be reached from outside the host.
    host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 stays 0 without the offset, so that the host picks a free port.
    if (board_port != 0) {
        unsigned host_port = board_port + (unsigned)port_offset();
        // With the default offset the highest board port that can be bound is 57535, since 57535 +
        // 8000 = 65535.
        if (host_port > 65535) {
            return fail(BOARD_EADDRNOTAVAIL);
        }
        host.sin_port = htons((uint16_t)host_port);
    }
    if (bind(sock, (struct sockaddr *)&host, sizeof(host)) != 0) {
        return fail_from_host();
    }
    if (board_port == 0) {
        socklen_t len = sizeof(host);
        // Asks the host which port it picked, as the bind call does not return it.
        getsockname(sock, (struct sockaddr *)&host, &len);
        set_bound_port(sock, ntohs(host.sin_port));
    } else {
        set_bound_port(sock, board_port);
        printk("net: board port %u is host 127.0.0.1:%u\n", board_port, ntohs(host.sin_port));
    }
    return 0;
}

int zsock_getsockname(int sock, struct net_sockaddr *addr, net_socklen_t *addrlen) {
    struct sockaddr_in host;
    socklen_t len = sizeof(host);
    if (getsockname(sock, (struct sockaddr *)&host, &len) != 0) {
        return fail_from_host();
    }
    if (sock >= 0 && sock < MAX_TRACKED_FD && bound_port[sock].load() != 0) {
        host.sin_port = htons(bound_port[sock].load());
        host.sin_addr.s_addr = 0;
    }
    board_address_of(&host, addr, addrlen);
    return 0;
}

int zsock_connect(int sock, const struct net_sockaddr *addr, net_socklen_t addrlen) {
    struct sockaddr_in host;
    // host_destination has already set errno to a board number, so it must not go through
    // fail_from_host again.
    if (host_destination(addr, addrlen, &host) != 0) {
        return -1;
    }
    // On a non-blocking socket the host's EINPROGRESS comes back as the board's 119, and the
    // caller then waits with zsock_poll.
    return connect(sock, (struct sockaddr *)&host, sizeof(host)) == 0 ? 0 : fail_from_host();
}

int zsock_listen(int sock, int backlog) { return listen(sock, backlog) == 0 ? 0 : fail_from_host(); }

int zsock_accept(int sock, struct net_sockaddr *addr, net_socklen_t *addrlen) {
    struct sockaddr_in peer;
    socklen_t len = sizeof(peer);
    int fd = accept4(sock, (struct sockaddr *)&peer, &len, SOCK_CLOEXEC);
    if (fd < 0) {
        return fail_from_host();
    }
    // The accepted socket has its own number, which may carry an old entry; it does not inherit
    // the listener's.
    set_bound_port(fd, 0);
    board_address_of(&peer, addr, addrlen);
    return fd;
}

ssize_t zsock_send(int sock, const void *buf, size_t len, int flags) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE, which
    // would end the whole process by default. Of the caller's flags only DONTWAIT is passed on.
    int host_flags = MSG_NOSIGNAL | ((flags & ZSOCK_MSG_DONTWAIT) ? MSG_DONTWAIT : 0);
    ssize_t n = send(sock, buf, len, host_flags);
    return n >= 0 ? n : fail_from_host();
}

ssize_t zsock_sendto(int sock, const void *buf, size_t len, int flags, const struct net_sockaddr *dest_addr,
                     net_socklen_t addrlen) {
    int host_flags = MSG_NOSIGNAL | ((flags & ZSOCK_MSG_DONTWAIT) ? MSG_DONTWAIT : 0);
    // Without a destination this is a plain send and relies on an earlier connect.
    if (dest_addr == nullptr) {
        ssize_t n = send(sock, buf, len, host_flags);
        return n >= 0 ? n : fail_from_host();
    }
    struct sockaddr_in host;
    if (host_destination(dest_addr, addrlen, &host) != 0) {
        return -1;
    }
    ssize_t n = sendto(sock, buf, len, host_flags, (struct sockaddr *)&host, sizeof(host));
    return n >= 0 ? n : fail_from_host();
}

ssize_t zsock_recv(int sock, void *buf, size_t max_len, int flags) {
    return zsock_recvfrom(sock, buf, max_len, flags, nullptr, nullptr);
}

ssize_t zsock_recvfrom(int sock, void *buf, size_t max_len, int flags, struct net_sockaddr *src_addr,
                       net_socklen_t *addrlen) {
    int host_flags = ((flags & ZSOCK_MSG_DONTWAIT) ? MSG_DONTWAIT : 0) | ((flags & ZSOCK_MSG_PEEK) ? MSG_PEEK : 0);
    struct sockaddr_in peer;
    // Zeroed so that the caller gets a zero address, not stack contents, if neither recvfrom nor
    // getpeername fills it in.
    memset(&peer, 0, sizeof(peer));
    socklen_t len = sizeof(peer);
    ssize_t n = recvfrom(sock, buf, max_len, host_flags, (struct sockaddr *)&peer, &len);
    if (n < 0) {
        return fail_from_host();
    }
    if (src_addr != nullptr && addrlen != nullptr) {
        if (len < sizeof(peer)) {   // a connected stream: ask for the peer
            len = sizeof(peer);
            getpeername(sock, (struct sockaddr *)&peer, &len);
        }
        board_address_of(&peer, src_addr, addrlen);
    }
    return n;
}

int zsock_setsockopt(int sock, int level, int optname, const void *optval, net_socklen_t optlen) {
    const option_pair *o = find_option(level, optname);
    if (o == nullptr) {
        return fail(BOARD_ENOPROTOOPT);
    }
    // The value itself is handed over unchanged; only level and name are translated.
    return setsockopt(sock, o->host_level, o->host_name, optval, optlen) == 0 ? 0 : fail_from_host();
}

int zsock_getsockopt(int sock, int level, int optname, void *optval, net_socklen_t *optlen) {
    const option_pair *o = find_option(level, optname);
    if (o == nullptr) {
        return fail(BOARD_ENOPROTOOPT);
    }
    // Goes through a local socklen_t, and *optlen is updated only on success.
    socklen_t len = *optlen;
    if (getsockopt(sock, o->host_level, o->host_name, optval, &len) != 0) {
        return fail_from_host();
    }
    *optlen = len;
    if (len == sizeof(int)) {
        int *value = static_cast<int *>(optval);
        // A pending error is a host errno and needs translating, but 0 means no error and must
        // stay 0, as board_errno would turn it into EIO. The level is checked too because option
        // numbers repeat between levels.
        if (o->host_name == SO_ERROR && o->host_level == SOL_SOCKET && *value != 0) {
            *value = board_errno(*value);
        } else if (o->host_name == SO_TYPE && o->host_level == SOL_SOCKET) {
            *value = board_socktype(*value);
        }
    }
    return 0;
}

int zsock_fcntl(int sock, int cmd, int flags) {
    // Read first for both commands: the get needs the value and the set must keep the other host
    // flags. A bad descriptor is therefore reported before an unknown command.
    int host_flags = fcntl(sock, F_GETFL);
    if (host_flags < 0) {
        return fail_from_host();
    }
    if (cmd == ZSOCK_F_GETFL) {
        return (host_flags & O_NONBLOCK) ? ZSOCK_O_NONBLOCK : 0;
    }
    if (cmd != ZSOCK_F_SETFL) {
        return fail(BOARD_EINVAL);
    }
    // Only the non-blocking bit follows the caller; clearing it leaves the rest of the host's
    // flags as they were.
    host_flags = (flags & ZSOCK_O_NONBLOCK) ? (host_flags | O_NONBLOCK) : (host_flags & ~O_NONBLOCK);
    return fcntl(sock, F_SETFL, host_flags) == 0 ? 0 : fail_from_host();
}

// ---- Readiness ---------------------------------------------------------------------

int zsock_poll(struct zsock_pollfd *fds, int nfds, int timeout_ms) {
    constexpr int MAX_FDS = 16;
    // Bounds the array on the stack; more than 16 descriptors are refused with EINVAL, not cut
    // short.
    if (nfds < 0 || nfds > MAX_FDS) {
        return fail(BOARD_EINVAL);
    }
    struct pollfd host[MAX_FDS];
    for (int i = 0; i < nfds; i++) {
        host[i].fd = fds[i].fd;
        host[i].events = (short)(((fds[i].events & ZSOCK_POLLIN) ? POLLIN : 0) |
                                 ((fds[i].events & ZSOCK_POLLOUT) ? POLLOUT : 0) |
                                 ((fds[i].events & ZSOCK_POLLPRI) ? POLLPRI : 0));
        host[i].revents = 0;
    }
    // A zero timeout cannot block, so the critical section is kept and the depth is 0. Otherwise
    // the returned depth has to be given back through ks_crit_restore on every way out.
    int depth = timeout_ms != 0 ? ks_crit_release() : 0;
    // A fixed end time in milliseconds, so that interruptions do not stretch the wait: a 250 ms
    // call entered at 1000 ends at 1250, and after a signal at 1100 it waits another 150.
    int64_t deadline = timeout_ms < 0 ? -1 : ks_monotonic_ns() / 1000000 + timeout_ms;
    int n;
    for (;;) {
        int wait = timeout_ms < 0 ? -1 : (int)(deadline - ks_monotonic_ns() / 1000000);
        // Once the deadline has passed the remainder can be negative, which poll takes as no
        // limit, so a finite timeout is held at 0.
        n = poll(host, (nfds_t)nfds, wait < 0 && timeout_ms >= 0 ? 0 : wait);
        if (n >= 0 || errno != EINTR) {
            break;
        }
    }
    // Kept aside because taking the critical section back may overwrite errno before it is
    // translated.
    int saved = errno;
    ks_crit_restore(depth);
    if (n < 0) {
        errno = saved;
        return fail_from_host();
    }
    for (int i = 0; i < nfds; i++) {
        // Errors, hang-ups and invalid descriptors are reported even when the caller did not ask
        // for them, as the host's poll does.
        short r = host[i].revents;
        fds[i].revents = (short)(((r & POLLIN) ? ZSOCK_POLLIN : 0) | ((r & POLLOUT) ? ZSOCK_POLLOUT : 0) |
                                 ((r & POLLPRI) ? ZSOCK_POLLPRI : 0) | ((r & POLLERR) ? ZSOCK_POLLERR : 0) |
                                 ((r & POLLHUP) ? ZSOCK_POLLHUP : 0) | ((r & POLLNVAL) ? ZSOCK_POLLNVAL : 0));
    }
    return n;
}

// ---- Name resolution --------------------------------------------------------------------

namespace {

// Codes without a match fall to DNS_EAI_NONAME, so an unfamiliar host failure reads as a name that
// was not found.
int board_eai(int host) {
    switch (host) {
        case EAI_BADFLAGS:
            return DNS_EAI_BADFLAGS;
        case EAI_AGAIN:
            return DNS_EAI_AGAIN;
        case EAI_FAIL:
            return DNS_EAI_FAIL;
        case EAI_FAMILY:
            return DNS_EAI_FAMILY;
        case EAI_SOCKTYPE:
            return DNS_EAI_SOCKTYPE;
        case EAI_SERVICE:
            return DNS_EAI_SERVICE;
        case EAI_MEMORY:
            return DNS_EAI_MEMORY;
        case EAI_SYSTEM:
            return DNS_EAI_SYSTEM;
        default:
            return DNS_EAI_NONAME;
    }
}

}   // namespace

// Returns a DNS_EAI code, not -1 with errno. *res is null on each failure; on success the caller
// owns the list and releases it with zsock_freeaddrinfo.
int zsock_getaddrinfo(const char *host, const char *service, const struct zsock_addrinfo *hints,
                      struct zsock_addrinfo **res) {
    *res = nullptr;
    struct addrinfo h;
    memset(&h, 0, sizeof(h));
    // The host is asked for IPv4 only, so an unspecified family in the hints narrows to IPv4 as
    // well.
    h.ai_family = AF_INET;
    if (hints != nullptr) {
        if (hints->ai_family != NET_AF_UNSPEC && hints->ai_family != NET_AF_INET) {
            return DNS_EAI_FAMILY;
        }
        if (hints->ai_socktype != 0) {
            h.ai_socktype = host_socktype(hints->ai_socktype);
            if (h.ai_socktype < 0) {
                return DNS_EAI_SOCKTYPE;
            }
        }
        h.ai_protocol = hints->ai_protocol;
        // Only these three flags are translated; others in the hints are dropped.
        h.ai_flags = ((hints->ai_flags & ZSOCK_AI_PASSIVE) ? AI_PASSIVE : 0) |
                     ((hints->ai_flags & ZSOCK_AI_CANONNAME) ? AI_CANONNAME : 0) |
                     ((hints->ai_flags & ZSOCK_AI_NUMERICHOST) ? AI_NUMERICHOST : 0);
    }
    struct addrinfo *answers = nullptr;
    int rc = getaddrinfo(host, service, &h, &answers);
    if (rc != 0) {
        return board_eai(rc);
    }
    // The tail pointer starts at first and then moves to each new record's ai_next, which keeps
    // the host's order without a special case for the first entry.
    struct zsock_addrinfo *first = nullptr;
    struct zsock_addrinfo **tail = &first;
    for (struct addrinfo *a = answers; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(struct sockaddr_in)) {
            continue;
        }
        const struct sockaddr_in *in = (const struct sockaddr_in *)a->ai_addr;
        int type = board_socktype(a->ai_socktype);
        bool seen = false;
        // Skips an answer whose type, address and protocol are already in the list. The same
        // address for stream and for datagram counts as two entries.
        for (struct zsock_addrinfo *z = first; z != nullptr; z = z->ai_next) {
            seen |= z->ai_socktype == type && net_sin(z->ai_addr)->sin_addr.s_addr == in->sin_addr.s_addr &&
                    z->ai_protocol == a->ai_protocol;
        }
        if (seen) {
            continue;
        }
        struct zsock_addrinfo *z = (struct zsock_addrinfo *)calloc(1, sizeof(*z));
        if (z == nullptr) {
            // Both lists are released here: the host's answers and the records built so far.
            freeaddrinfo(answers);
            zsock_freeaddrinfo(first);
            return DNS_EAI_MEMORY;
        }
        z->ai_family = NET_AF_INET;
        z->ai_socktype = type;
        z->ai_protocol = a->ai_protocol;
        // Points into the record itself, as the canonical name does below. Each record is thus one
        // allocation, but a copy made by value would refer to the original.
        z->ai_addr = &z->_ai_addr;
        z->ai_addrlen = sizeof(struct net_sockaddr_in);
        struct net_sockaddr_in *out = net_sin(z->ai_addr);
        out->sin_family = NET_AF_INET;
        out->sin_port = in->sin_port;
        out->sin_addr.s_addr = in->sin_addr.s_addr;
        if (a->ai_canonname != nullptr) {
            // Copies at most one byte less than the buffer; calloc has zeroed the last byte, so a
            // cut name is still terminated.
            strncpy(z->_ai_canonname, a->ai_canonname, sizeof(z->_ai_canonname) - 1);
            z->ai_canonname = z->_ai_canonname;
        }
        *tail = z;
        tail = &z->ai_next;
    }
    freeaddrinfo(answers);
    // The host may have answered with nothing usable; an empty list is reported as an unknown
    // name, so success means at least one record.
    if (first == nullptr) {
        return DNS_EAI_NONAME;
    }
    *res = first;
    return 0;
}

void zsock_freeaddrinfo(struct zsock_addrinfo *ai) {
    while (ai != nullptr) {
        // The link is read before the record is freed. A null list is accepted and does nothing.
        struct zsock_addrinfo *next = ai->ai_next;
        free(ai);
        ai = next;
    }
}

const char *zsock_gai_strerror(int errcode) {
    switch (errcode) {
        case DNS_EAI_NONAME:
            return "Name or service not known";
        case DNS_EAI_AGAIN:
            return "Temporary failure in name resolution";
        case DNS_EAI_FAIL:
            return "Non-recoverable failure in name resolution";
        case DNS_EAI_FAMILY:
            return "Address family not supported";
        case DNS_EAI_MEMORY:
            return "Out of memory";
        default:
            return "Name resolution failed";
    }
}

char *net_addr_ntop(net_sa_family_t family, const void *src, char *buf, size_t size) {
    if (family != NET_AF_INET) {
        return nullptr;
    }
    // Null also when buf is too small for the text.
    return inet_ntop(AF_INET, src, buf, (socklen_t)size) != nullptr ? buf : nullptr;
}

int net_addr_pton(net_sa_family_t family, const char *src, void *dst) {
    if (family != NET_AF_INET) {
        return -EINVAL;
    }
    // inet_pton returns 1 for success; this call returns 0 instead, and text that is not a dotted
    // IPv4 address gives -EINVAL.
    return inet_pton(AF_INET, src, dst) == 1 ? 0 : -EINVAL;
}

// ---- Round trips -------------------------------------------------------------------------

namespace {

// Waits in 10 ms slices for fd to be ready for `events`; 1 ready, 0 timed
// out or abandoned, -1 failed.
int wait_ready(int fd, short events, int64_t deadline_ms, bool (*poll_abort)(void)) {
    for (;;) {
        if (poll_abort != nullptr && poll_abort()) {
            return 0;
        }
        int64_t left = deadline_ms - ks_monotonic_ns() / 1000000;
        // Also covers a deadline already in the past, in which case fd is not polled at all.
        if (left <= 0) {
            return 0;
        }
        struct pollfd p = {fd, events, 0};
        // The slice bounds how long an abort goes unnoticed. Near the end it shrinks: with 4 ms
        // left the wait is 4 ms, not 10.
        int n = poll(&p, 1, left < 10 ? (int)left : 10);
        if (n > 0) {
            return 1;
        }
        // An interrupted or empty slice goes round again, where abort and deadline are checked
        // afresh.
        if (n < 0 && errno != EINTR) {
            return -1;
        }
    }
}

// An ICMP echo over an unprivileged datagram socket; -2 when the host does
// not allow one.
int ping_icmp(const struct sockaddr_in *to, int64_t start_ms, int64_t deadline_ms, bool (*poll_abort)(void)) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
    if (fd < 0) {
        return -2;
    }
    struct icmphdr req;
    // The identifier and checksum may stay zero, as Linux fills them in for this kind of socket.
    // It also passes up only replies that belong to this socket, without the IP header.
    memset(&req, 0, sizeof(req));
    req.type = ICMP_ECHO;
    req.un.echo.sequence = htons(1);
    int result = -1;
    if (sendto(fd, &req, sizeof(req), 0, (const struct sockaddr *)to, sizeof(*to)) == (ssize_t)sizeof(req)) {
        // Loops because a message that is not an echo reply does not end the wait; the deadline
        // stays the same, so stray messages cannot prolong it.
        while (wait_ready(fd, POLLIN, deadline_ms, poll_abort) == 1) {
            struct icmphdr reply;
            ssize_t n = recv(fd, &reply, sizeof(reply), 0);
            if (n >= (ssize_t)sizeof(reply) && reply.type == ICMP_ECHOREPLY) {
                // Whole milliseconds, so a fast reply gives 0; success is any value of 0 or more.
                result = (int)(ks_monotonic_ns() / 1000000 - start_ms);
                break;
            }
        }
    }
    close(fd);
    return result;
}

// A TCP connection attempt to port 7: an accept or a refusal both mean the
// address answered.
int ping_tcp(const struct sockaddr_in *to, int64_t start_ms, int64_t deadline_ms, bool (*poll_abort)(void)) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    // Works on a copy so that the caller's address keeps its port.
    struct sockaddr_in dest = *to;
    dest.sin_port = htons(7);
    int result = -1;
    int rc = connect(fd, (const struct sockaddr *)&dest, sizeof(dest));
    // A non-blocking connect can finish at once, which may happen on loopback; otherwise
    // EINPROGRESS leads to the wait below.
    if (rc == 0 || errno == ECONNREFUSED) {
        result = (int)(ks_monotonic_ns() / 1000000 - start_ms);
    } else if (errno == EINPROGRESS && wait_ready(fd, POLLOUT, deadline_ms, poll_abort) == 1) {
        int err = 0;
        socklen_t len = sizeof(err);
        // POLLOUT says only that the attempt has ended; SO_ERROR tells whether it was accepted,
        // refused or failed otherwise.
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0 || err == ECONNREFUSED) {
            result = (int)(ks_monotonic_ns() / 1000000 - start_ms);
        }
    }
    close(fd);
    return result;
}

}   // namespace

// Returns the round trip in milliseconds, or -1 for a timeout, an abort or a failure. The -2 of
// ping_icmp stays internal and selects the TCP attempt.
int net_ping_ipv4(const struct net_in_addr *addr, int timeout_ms, bool (*poll_abort)(void)) {
    struct sockaddr_in to;
    memset(&to, 0, sizeof(to));
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = addr->s_addr;
    // The board's own address does not exist on the host, so it is answered by loopback.
    if (is_board_address(addr->s_addr)) {
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    // Released for the whole attempt so that other threads can run meanwhile; poll_abort is
    // therefore called without the critical section held.
    int depth = ks_crit_release();
    int64_t start = ks_monotonic_ns() / 1000000;
    // Start and deadline are shared by both methods, so falling back to TCP does not extend the
    // timeout. A negative timeout counts as 0, which leaves wait_ready no time to wait.
    int64_t deadline = start + (timeout_ms < 0 ? 0 : timeout_ms);
    int result = ping_icmp(&to, start, deadline, poll_abort);
    if (result == -2) {
        result = ping_tcp(&to, start, deadline, poll_abort);
    }
    ks_crit_restore(depth);
    return result;
}
