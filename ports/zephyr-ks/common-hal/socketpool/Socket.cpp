// Sockets over the RTOS's non-blocking descriptors: each wait is a loop of
// rounds (deadline, background callbacks, one try without waiting, then a
// readiness wait of at most 10 ms), never a wait inside the stack.
#include "common-hal/socketpool/Socket.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <zephyr/kernel.h>
#include <zephyr/net/socket.h>

#include "py/moderrno.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/tick.h"
#include "supervisor/shared/web_workflow/web_workflow.h"

namespace {

// Bounds each readiness wait in the loops below, so background callbacks and a user interrupt get
// their turn between waits even when the socket blocks forever.
constexpr uint32_t ROUND_MS = 10;

// Module numbers that differ from the stack's.
constexpr int MODULE_AF_INET = 2;
constexpr int MODULE_AF_INET6 = 10;
constexpr int MODULE_SOL_SOCKET = 0xFFF;
constexpr int MODULE_SO_REUSEADDR = 4;
constexpr int MODULE_IP_MULTICAST_TTL = 5;

// Builds an IPv4 address. The four IP bytes are copied in the order they stand, while the port is
// converted to network order: 80 is stored as the bytes 0x00 0x50.
void to_sockaddr(const socketpool_addr_t *a, struct net_sockaddr *out) {
    memset(out, 0, sizeof(*out));
    struct net_sockaddr_in *in = net_sin(out);
    in->sin_family = NET_AF_INET;
    in->sin_port = net_htons(a->port);
    memcpy(in->sin_addr.s4_addr, a->ip, 4);
}

// The reverse of to_sockaddr. The record must hold an IPv4 address, as its family is not checked.
void from_sockaddr(const struct net_sockaddr *sa, socketpool_addr_t *out) {
    const struct net_sockaddr_in *in = net_sin(sa);
    memcpy(out->ip, in->sin_addr.s4_addr, 4);
    out->port = net_ntohs(in->sin_port);
}

// True for a finite timeout as well as for blocking forever.
bool is_blocking(socketpool_socket_obj_t *self) { return self->timeout_ms != SOCKETPOOL_NONBLOCKING; }

// The rest of this round's wait: up to ROUND_MS, less when the deadline is
// closer.
uint32_t round_wait(socketpool_socket_obj_t *self, uint64_t start_ms) {
    // Blocking forever is a marker, not a duration, so it must be handled before the subtraction.
    if (self->timeout_ms == SOCKETPOOL_BLOCK_FOREVER) {
        return ROUND_MS;
    }
    uint64_t elapsed = supervisor_ticks_ms64() - start_ms;
    // Guards the unsigned subtraction against wrapping once the deadline is over. With a timeout
    // of 25 ms, 5 ms elapsed leaves 20 and waits 10, 18 elapsed waits 7, and 30 elapsed waits 0.
    uint64_t left = elapsed >= self->timeout_ms ? 0 : self->timeout_ms - elapsed;
    return left < ROUND_MS ? (uint32_t)left : ROUND_MS;
}

// Reads the flags first so that the others survive the change.
void set_nonblocking(int fd) { zsock_fcntl(fd, ZSOCK_F_SETFL, zsock_fcntl(fd, ZSOCK_F_GETFL, 0) | ZSOCK_O_NONBLOCK); }

int stack_type(int type) { return type == NET_SOCK_STREAM || type == NET_SOCK_DGRAM ? type : NET_SOCK_RAW; }

struct k_timer resume_timer;
bool resume_timer_ready;

// The supervisor's workflows take their next step from here, 10 ms after
// the last resume.
void resume_expired(struct k_timer *) {
    // Timer expiry functions run in interrupt context, so this only requests the work and wakes
    // the main task, which carries it out.
    supervisor_workflow_request_background();
    port_wake_main_task();
}

}   // namespace

// Neither marker value has a deadline. A non-blocking socket therefore never times out here, and
// the loops must end for it by themselves.
bool socketpool_socket_deadline_passed(socketpool_socket_obj_t *self, uint64_t start_ms) {
    if (self->timeout_ms == SOCKETPOOL_NONBLOCKING || self->timeout_ms == SOCKETPOOL_BLOCK_FOREVER) {
        return false;
    }
    return supervisor_ticks_ms64() - start_ms >= self->timeout_ms;
}

// Returns 1 when ready, 0 when the wait ran out, or a negative error. The reported events are not
// examined, so an error or hang-up also counts as ready and the caller learns the outcome from the
// operation it tries next.
int socketpool_socket_poll(socketpool_socket_obj_t *self, bool want_write, uint32_t wait_ms) {
    if (self->num < 0) {
        return -OM_EBADF;
    }
    struct zsock_pollfd p = {self->num, (short)(want_write ? ZSOCK_POLLOUT : ZSOCK_POLLIN), 0};
    int n = zsock_poll(&p, 1, (int)wait_ms);
    if (n < 0) {
        return -errno;
    }
    return n > 0 ? 1 : 0;
}

// A closed socket or a failed poll reads as not readable, since only 1 counts.
bool common_hal_socketpool_readable(socketpool_socket_obj_t *self) {
    return socketpool_socket_poll(self, false, 0) == 1;
}

bool common_hal_socketpool_writable(socketpool_socket_obj_t *self) {
    return socketpool_socket_poll(self, true, 0) == 1;
}

// Makes an IPv4 socket whatever family is asked for, and uses proto only for raw ones. The fields
// are filled in before the descriptor is created, so on failure the object is complete but has a
// negative num, which the other calls answer with -OM_EBADF.
bool socketpool_socket(socketpool_socketpool_obj_t *pool, int family, int type, int proto,
                       socketpool_socket_obj_t *sock) {
    (void)family;
    int t = stack_type(type);
    sock->type = t;
    sock->ipproto = t == NET_SOCK_RAW ? proto : 0;
    sock->family = NET_AF_INET;
    sock->pool = pool;
    sock->timeout_ms = SOCKETPOOL_BLOCK_FOREVER;
    sock->connected = false;
    sock->ssl_socket = OM_OBJ_NULL;
    sock->num = zsock_socket(NET_AF_INET, t, sock->ipproto);
    if (sock->num < 0) {
        return false;
    }
    // Lets a program that is run again bind the same port while old connections are still winding
    // down.
    int one = 1;
    zsock_setsockopt(sock->num, ZSOCK_SOL_SOCKET, ZSOCK_SO_REUSEADDR, &one, sizeof(one));
    // The loops below need this: a call that waited inside the stack would hold up background
    // callbacks and ignore timeout_ms.
    set_nonblocking(sock->num);
    return true;
}

// Takes the first address found. A failure returns the resolver's own code, not a negated errno.
int socketpool_resolve_host(int type, const char *host, socketpool_addr_t *out) {
    struct zsock_addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = NET_AF_INET;
    hints.ai_socktype = stack_type(type);
    struct zsock_addrinfo *res = nullptr;
    int rc = zsock_getaddrinfo(host, nullptr, &hints, &res);
    if (rc != 0) {
        return rc;
    }
    if (res == nullptr) {
        return DNS_EAI_NONAME;
    }
    // No service is passed to the lookup, so its record has no useful port; the one the caller put
    // in out is kept.
    uint16_t port = out->port;
    from_sockaddr(res->ai_addr, out);
    out->port = port;
    zsock_freeaddrinfo(res);
    return 0;
}

// Fills at most max answers and returns their number, or a resolver code on failure. Further
// results are dropped, and an empty list counts as an unknown name.
int common_hal_socketpool_getaddrinfo(const char *host, int port, int family, int type, int proto, int flags,
                                      socketpool_addrinfo_t *answers, int max) {
    struct zsock_addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_flags = flags;
    hints.ai_family = family == MODULE_AF_INET ? NET_AF_INET : family == MODULE_AF_INET6 ? NET_AF_INET6 : NET_AF_UNSPEC;
    hints.ai_socktype = type;
    hints.ai_protocol = proto;
    char service[8];
    // Masking keeps the port within 16 bits (65616 becomes 80), so at most five digits and the
    // terminator go into the 8 bytes.
    snprintf(service, sizeof(service), "%u", (unsigned)(port & 0xffff));
    struct zsock_addrinfo *res = nullptr;
    int rc = zsock_getaddrinfo(host, service, &hints, &res);
    if (rc != 0) {
        return rc;
    }
    int n = 0;
    for (struct zsock_addrinfo *a = res; a != nullptr && n < max; a = a->ai_next, n++) {
        socketpool_addrinfo_t *out = &answers[n];
        out->family = a->ai_family == NET_AF_INET ? MODULE_AF_INET : MODULE_AF_INET6;
        out->type = a->ai_socktype;
        out->proto = a->ai_protocol;
        out->canonname[0] = '\0';
        if (a->ai_canonname != nullptr) {
            snprintf(out->canonname, sizeof(out->canonname), "%s", a->ai_canonname);
        }
        from_sockaddr(a->ai_addr, &out->addr);
    }
    zsock_freeaddrinfo(res);
    return n > 0 ? n : DNS_EAI_NONAME;
}

int common_hal_socketpool_socket_bind(socketpool_socket_obj_t *self, const socketpool_addr_t *addr) {
    if (self->num < 0) {
        return -OM_EBADF;
    }
    struct net_sockaddr sa;
    to_sockaddr(addr, &sa);
    return zsock_bind(self->num, &sa, sizeof(struct net_sockaddr_in)) == 0 ? 0 : -errno;
}

int common_hal_socketpool_socket_listen(socketpool_socket_obj_t *self, int backlog) {
    if (self->num < 0) {
        return -OM_EBADF;
    }
    return zsock_listen(self->num, backlog) == 0 ? 0 : -errno;
}

// Starts the handshake, then polls in rounds until it ends, the deadline passes or the user
// interrupts. connected is set only on success.
int common_hal_socketpool_socket_connect(socketpool_socket_obj_t *self, const socketpool_addr_t *addr) {
    if (self->num < 0) {
        return -OM_EBADF;
    }
    struct net_sockaddr sa;
    to_sockaddr(addr, &sa);
    if (zsock_connect(self->num, &sa, sizeof(struct net_sockaddr_in)) == 0) {
        self->connected = true;
        return 0;
    }
    // On a non-blocking descriptor this error means the handshake has begun; the others are real
    // failures.
    if (errno != OM_EINPROGRESS) {
        return -errno;
    }
    if (self->timeout_ms == SOCKETPOOL_NONBLOCKING) {
        return -OM_ETIMEDOUT;
    }
    uint64_t start = supervisor_ticks_ms64();
    for (;;) {
        background_callback_run_all();
        if (om_hal_is_interrupted()) {
            return -OM_EAGAIN;
        }
        // The socket turns writable when the handshake ends, whether it succeeded or not; SO_ERROR
        // below tells which.
        int ready = socketpool_socket_poll(self, true, round_wait(self, start));
        if (ready < 0) {
            return ready;
        }
        if (ready == 1) {
            int err = 0;
            net_socklen_t len = sizeof(err);
            zsock_getsockopt(self->num, ZSOCK_SOL_SOCKET, ZSOCK_SO_ERROR, &err, &len);
            if (err != 0) {
                return -err;
            }
            self->connected = true;
            return 0;
        }
        // Tested after the poll, so a connection that completes in the last round still counts.
        if (socketpool_socket_deadline_passed(self, start)) {
            return -OM_ETIMEDOUT;
        }
    }
}

// Returns the new descriptor. When accepted is given, that object holds the same descriptor and
// closes it; otherwise closing it falls to the caller.
int socketpool_socket_accept(socketpool_socket_obj_t *self, socketpool_addr_t *peer,
                             socketpool_socket_obj_t *accepted) {
    if (self->num < 0) {
        return -OM_EBADF;
    }
    uint64_t start = supervisor_ticks_ms64();
    for (;;) {
        // Sampled before the try but acted on after it, so there is one last attempt once the time
        // is up. A 25 ms timeout waits about 10, 10 and 5 ms, tries again, and only then reports
        // the timeout.
        bool passed = socketpool_socket_deadline_passed(self, start);
        background_callback_run_all();
        struct net_sockaddr sa;
        net_socklen_t len = sizeof(sa);
        int fd = zsock_accept(self->num, &sa, &len);
        if (fd >= 0) {
            set_nonblocking(fd);
            if (peer != nullptr) {
                from_sockaddr(&sa, peer);
            }
            if (accepted != nullptr) {
                // Closes whatever the target held, so its num must be a descriptor it owns or
                // negative; socketpool_socket_reset prepares a fresh object for this.
                socketpool_socket_close(accepted);
                accepted->num = fd;
                accepted->pool = self->pool;
                accepted->type = self->type;
                accepted->family = self->family;
                accepted->ipproto = self->ipproto;
                accepted->connected = true;
                accepted->ssl_socket = OM_OBJ_NULL;
                accepted->timeout_ms = SOCKETPOOL_NONBLOCKING;
            }
            return fd;
        }
        // Saved at once because the calls that follow may change errno.
        int err = errno;
        if (!is_blocking(self)) {
            return -OM_EAGAIN;
        }
        if (om_hal_is_interrupted()) {
            return -OM_EAGAIN;
        }
        if (err != OM_EAGAIN) {
            return -err;
        }
        if (passed) {
            return -OM_ETIMEDOUT;
        }
        // The result is not needed: the next accept shows whether a connection is there.
        socketpool_socket_poll(self, false, round_wait(self, start));
    }
}

// Returns as soon as some bytes arrive, which may be fewer than len. The deadline is sampled
// before the try, as in accept.
int socketpool_socket_recv_into(socketpool_socket_obj_t *self, uint8_t *buf, size_t len) {
    if (self->num < 0) {
        return -OM_EBADF;
    }
    uint64_t start = supervisor_ticks_ms64();
    for (;;) {
        bool passed = socketpool_socket_deadline_passed(self, start);
        background_callback_run_all();
        ssize_t n = zsock_recv(self->num, buf, len, 0);
        if (n > 0) {
            return (int)n;
        }
        // Zero means the peer closed its side. A blocking socket returns 0 for end of stream,
        // while a non-blocking one is marked unconnected and gets -OM_ENOTCONN.
        if (n == 0) {
            if (!is_blocking(self)) {
                self->connected = false;
                return -OM_ENOTCONN;
            }
            return 0;
        }
        if (errno != OM_EAGAIN) {
            return -errno;
        }
        if (!is_blocking(self) || om_hal_is_interrupted()) {
            return -OM_EAGAIN;
        }
        if (passed) {
            return -OM_ETIMEDOUT;
        }
        socketpool_socket_poll(self, false, round_wait(self, start));
    }
}

int common_hal_socketpool_socket_recvfrom_into(socketpool_socket_obj_t *self, uint8_t *buf, size_t len,
                                               socketpool_addr_t *source) {
    if (self->num < 0) {
        return -OM_EBADF;
    }
    uint64_t start = supervisor_ticks_ms64();
    for (;;) {
        // Checked before the try, so an interrupt leaves a waiting datagram in the stack.
        if (om_hal_is_interrupted()) {
            return -OM_EAGAIN;
        }
        bool passed = socketpool_socket_deadline_passed(self, start);
        background_callback_run_all();
        struct net_sockaddr sa;
        memset(&sa, 0, sizeof(sa));
        net_socklen_t salen = sizeof(sa);
        ssize_t n = zsock_recvfrom(self->num, buf, len, 0, &sa, &salen);
        // Zero is a success here, unlike in recv_into: a datagram may be empty. source is written
        // without a null check.
        if (n >= 0) {
            from_sockaddr(&sa, source);
            return (int)n;
        }
        if (errno != OM_EAGAIN) {
            return -errno;
        }
        if (!is_blocking(self)) {
            return -OM_EAGAIN;
        }
        if (passed) {
            return -OM_ETIMEDOUT;
        }
        socketpool_socket_poll(self, false, round_wait(self, start));
    }
}

// May send only part of the buffer; the caller continues from the returned count. A reset or
// missing connection also clears connected.
int socketpool_socket_send(socketpool_socket_obj_t *self, const uint8_t *buf, size_t len) {
    if (self->num < 0) {
        return -OM_EBADF;
    }
    uint64_t start = supervisor_ticks_ms64();
    for (;;) {
        bool passed = socketpool_socket_deadline_passed(self, start);
        ssize_t n = zsock_send(self->num, buf, len, 0);
        if (n >= 0) {
            return (int)n;
        }
        int err = errno;
        if (err == OM_ECONNRESET || err == OM_ENOTCONN) {
            self->connected = false;
        }
        if (err != OM_EAGAIN || !is_blocking(self) || om_hal_is_interrupted()) {
            return -err;
        }
        if (passed) {
            return -OM_ETIMEDOUT;
        }
        // Reached only after a try that found no room, so a send that goes through at once runs no
        // background callbacks.
        background_callback_run_all();
        socketpool_socket_poll(self, true, round_wait(self, start));
    }
}

// Makes a single try: timeout_ms plays no part, and a full buffer comes back as an error at once.
int common_hal_socketpool_socket_sendto(socketpool_socket_obj_t *self, const uint8_t *buf, size_t len,
                                        const socketpool_addr_t *addr) {
    if (self->num < 0) {
        return -OM_EBADF;
    }
    struct net_sockaddr sa;
    to_sockaddr(addr, &sa);
    ssize_t n = zsock_sendto(self->num, buf, len, 0, &sa, sizeof(struct net_sockaddr_in));
    return n >= 0 ? (int)n : -errno;
}

// Translates the module's numbers into the stack's; options not named here pass through unchanged.
// Level 0xFFF with option 4, for example, becomes ZSOCK_SOL_SOCKET with ZSOCK_SO_REUSEADDR.
int common_hal_socketpool_socket_setsockopt(socketpool_socket_obj_t *self, int level, int optname, const void *value,
                                            size_t len) {
    if (self->num < 0) {
        return -OM_EBADF;
    }
    if (level == MODULE_SOL_SOCKET || level == ZSOCK_SOL_SOCKET) {
        level = ZSOCK_SOL_SOCKET;
        if (optname == MODULE_SO_REUSEADDR) {
            optname = ZSOCK_SO_REUSEADDR;
        }
    } else if (level == NET_IPPROTO_IP && optname == MODULE_IP_MULTICAST_TTL) {
        optname = ZSOCK_IP_MULTICAST_TTL;
    }
    return zsock_setsockopt(self->num, level, optname, value, (net_socklen_t)len) == 0 ? 0 : -errno;
}

void socketpool_socket_close(socketpool_socket_obj_t *self) {
    self->connected = false;
    if (self->num >= 0) {
        zsock_shutdown(self->num, ZSOCK_SHUT_RDWR);
        zsock_close(self->num);
    }
    // Makes later calls return -OM_EBADF and keeps a second close from hitting a descriptor number
    // the stack has since given to another socket.
    self->num = -1;
}

// Only an object without a type yet is prepared. Zeroed memory would otherwise hold num 0, which
// close takes for an open descriptor; an object that has its type keeps its socket.
void socketpool_socket_reset(socketpool_socket_obj_t *self) {
    if (self->base.type == nullptr) {
        self->num = -1;
        self->connected = false;
        self->ssl_socket = OM_OBJ_NULL;
    }
}

// Hands over the descriptor with all other fields, including type and timeout. Whatever dest held
// is overwritten without being closed, so it must not own an open socket.
void socketpool_socket_move(socketpool_socket_obj_t *self, socketpool_socket_obj_t *dest) {
    *dest = *self;
    // The source must give up the number, or closing either object would close the other's socket.
    self->num = -1;
    self->connected = false;
    self->ssl_socket = OM_OBJ_NULL;
}

void socketpool_socket_poll_resume(void) {
    if (!resume_timer_ready) {
        k_timer_init(&resume_timer, resume_expired, nullptr);
        resume_timer_ready = true;
    }
    // Restarting a running timer begins the delay anew, and K_NO_WAIT as the period makes it fire
    // once. The delay is given in ticks, so 100 of them are 10 ms only at 10,000 ticks per second.
    k_timer_start(&resume_timer, K_TICKS(100), K_NO_WAIT);
}
