// k_poll, FIFOs and poll signals; the sockets' number translation and port
// mapping over real loopback sockets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ks_rtos/boot.h>
#include <zephyr/kernel.h>
#include <zephyr/net/socket.h>

#include <thread>

#include "rtos_test_util.h"

using ks_test::ticks_since;

// Checks the kernel's waiting objects and the board's socket layer. The poll and FIFO tests make
// objects ready from a second thread while the test thread waits, and check both the wake-up and
// what is left in the object afterwards. The socket tests call the zsock functions over real host
// sockets on the loopback address and compare errors, options and ports with the board's own
// numbers. The port offset is an option shared by the whole process, so the test that changes it
// sets it to a fixed value again at the end.
TEST(Poll, TimesOutWhenNothingIsReady) {
    struct k_sem sem;
    k_sem_init(&sem, 0, 1);
    struct k_poll_event ev;
    k_poll_event_init(&ev, K_POLL_TYPE_SEM_AVAILABLE, K_POLL_MODE_NOTIFY_ONLY, &sem);
    int64_t t0 = k_uptime_ticks();
    EXPECT_EQ(k_poll(&ev, 1, K_MSEC(30)), -EAGAIN);
    EXPECT_GE(ticks_since(t0), 300);
    EXPECT_EQ(ev.state, (uint32_t)K_POLL_STATE_NOT_READY);
    EXPECT_EQ(k_poll(&ev, 1, K_NO_WAIT), -EAGAIN);
}

// Each kind of object made ready from another thread wakes the poller,
// which takes nothing from it.
TEST(Poll, WakesForEachKindOfObjectAndTakesNothing) {
    struct k_sem sem;
    struct k_msgq q;
    char qbuf[4 * sizeof(int)];
    struct k_poll_signal sig;
    struct k_fifo fifo;
    k_sem_init(&sem, 0, 1);
    k_msgq_init(&q, qbuf, sizeof(int), 4);
    k_poll_signal_init(&sig);
    k_fifo_init(&fifo);
    // A queued item lends its first word to the FIFO as a link, so it has to be writable and stay
    // alive while queued.
    void *item[2] = {nullptr, nullptr};
    struct k_poll_event ev[4];
    k_poll_event_init(&ev[0], K_POLL_TYPE_SEM_AVAILABLE, K_POLL_MODE_NOTIFY_ONLY, &sem);
    k_poll_event_init(&ev[1], K_POLL_TYPE_MSGQ_DATA_AVAILABLE, K_POLL_MODE_NOTIFY_ONLY, &q);
    k_poll_event_init(&ev[2], K_POLL_TYPE_SIGNAL, K_POLL_MODE_NOTIFY_ONLY, &sig);
    k_poll_event_init(&ev[3], K_POLL_TYPE_FIFO_DATA_AVAILABLE, K_POLL_MODE_NOTIFY_ONLY, &fifo);
    // makers, ev and states share one order: index i names the same object in all three.
    const std::function<void()> makers[] = {
        [&] { k_sem_give(&sem); },
        [&] {
            int v = 7;
            k_msgq_put(&q, &v, K_NO_WAIT);
        },
        [&] { k_poll_signal_raise(&sig, -5); },
        [&] { k_fifo_put(&fifo, item); },
    };
    const uint32_t states[] = {K_POLL_STATE_SEM_AVAILABLE, K_POLL_STATE_MSGQ_DATA_AVAILABLE, K_POLL_STATE_SIGNALED,
                               K_POLL_STATE_FIFO_DATA_AVAILABLE};
    for (int i = 0; i < 4; i++) {
        std::thread maker([&, i] {
            // The delay gives the main thread time to be waiting in k_poll before the object
            // becomes ready.
            k_msleep(20);
            makers[i]();
        });
        int64_t t0 = k_uptime_ticks();
        ASSERT_EQ(k_poll(&ev[i], 1, K_SECONDS(5)), 0) << i;
        // A tick is 100 us, so the limit is 3 s. That is well under the 5 s timeout, so the
        // wake-up came from the object.
        EXPECT_LT(ticks_since(t0), 30000) << i;
        EXPECT_EQ(ev[i].state, states[i]) << i;
        maker.join();
    }
    // The semaphore still has its count and the queue its message: k_poll reports readiness, and
    // taking is left to the caller.
    EXPECT_EQ(k_sem_count_get(&sem), 1u);
    EXPECT_EQ(k_msgq_num_used_get(&q), 1u);
    unsigned int signaled = 0;
    int result = 0;
    k_poll_signal_check(&sig, &signaled, &result);
    EXPECT_EQ(signaled, 1u);
    EXPECT_EQ(result, -5);
    EXPECT_FALSE(k_fifo_is_empty(&fifo));
    // All four at once: every state is set.
    EXPECT_EQ(k_poll(ev, 4, K_NO_WAIT), 0);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(ev[i].state, states[i]) << i;
    }
    k_poll_signal_reset(&sig);
    k_poll_signal_check(&sig, &signaled, &result);
    EXPECT_EQ(signaled, 0u);
}

TEST(Fifo, KeepsOrderAndLinksThroughTheFirstWord) {
    struct k_fifo fifo;
    k_fifo_init(&fifo);
    // Left uninitialised on purpose of the test's needs: the FIFO writes the first word itself and
    // the items are compared by address.
    void *items[3][2];
    for (auto &it : items) {
        k_fifo_put(&fifo, it);
    }
    EXPECT_EQ(items[0][0], static_cast<void *>(items[1]));   // the link lives in the item
    for (auto &it : items) {
        EXPECT_EQ(k_fifo_get(&fifo, K_NO_WAIT), static_cast<void *>(it));
    }
    EXPECT_EQ(k_fifo_get(&fifo, K_NO_WAIT), nullptr);
    EXPECT_TRUE(k_fifo_is_empty(&fifo));
    std::thread putter([&] {
        k_msleep(20);
        // items[2] may be queued again because it was taken out above. An item still in the FIFO
        // would have its link overwritten.
        k_fifo_put(&fifo, items[2]);
    });
    EXPECT_EQ(k_fifo_get(&fifo, K_SECONDS(5)), static_cast<void *>(items[2]));
    putter.join();
}

namespace {

// Builds an IPv4 address in the stack's own layout from dotted text and a port in host byte order,
// which is stored in network order. Text that does not parse fails the test but still returns an
// address.
struct net_sockaddr board_addr(const char *ip, uint16_t port) {
    struct net_sockaddr sa = {};
    net_sin(&sa)->sin_family = NET_AF_INET;
    net_sin(&sa)->sin_port = net_htons(port);
    EXPECT_EQ(net_addr_pton(NET_AF_INET, ip, &net_sin(&sa)->sin_addr), 0);
    return sa;
}

// Binding to port 0 makes the host choose a free port, and getsockname tells which one. The socket
// is closed before returning, so nothing holds the port afterwards and callers should use it soon.
uint16_t free_host_port(void) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (struct sockaddr *)&a, sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, (struct sockaddr *)&a, &len);
    close(fd);
    return ntohs(a.sin_port);
}

}   // namespace

// Errors come back in the board C library's numbers, whatever the host's.
TEST(Sockets, ErrnoAndOptionsAreTheBoardsNumbers) {
    int s = zsock_socket(NET_AF_INET, NET_SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    ASSERT_EQ(zsock_fcntl(s, ZSOCK_F_SETFL, ZSOCK_O_NONBLOCK), 0);
    // The flag comes back as the stack's own constant, translated in both directions.
    EXPECT_EQ(zsock_fcntl(s, ZSOCK_F_GETFL, 0), ZSOCK_O_NONBLOCK);
    char buf[4];
    EXPECT_EQ(zsock_recv(s, buf, sizeof(buf), 0), -1);
    EXPECT_EQ(errno, 128);   // ENOTCONN (host 107)
    int one = 1;
    EXPECT_EQ(zsock_setsockopt(s, 99, 99, &one, sizeof(one)), -1);
    EXPECT_EQ(errno, 109);   // ENOPROTOOPT (host 92)
    // A closed port: the connect is in progress (119, host 115), then the
    // pending error is ECONNREFUSED (111).
    struct net_sockaddr closed = board_addr("127.0.0.1", free_host_port());
    int rc = zsock_connect(s, &closed, sizeof(struct net_sockaddr_in));
    int err = errno;
    if (rc != 0) {
        EXPECT_TRUE(err == 119 || err == 111) << err;
        struct zsock_pollfd p = {s, ZSOCK_POLLOUT, 0};
        // The socket is non-blocking, so the outcome arrives later: poll waits until the connect
        // has been decided, and SO_ERROR then tells how.
        EXPECT_EQ(zsock_poll(&p, 1, 5000), 1);
        int pending = 0;
        net_socklen_t len = sizeof(pending);
        EXPECT_EQ(zsock_getsockopt(s, ZSOCK_SOL_SOCKET, ZSOCK_SO_ERROR, &pending, &len), 0);
        // An error is reported once: if connect itself already returned 111, nothing is pending
        // and 0 is expected.
        EXPECT_EQ(pending, err == 111 ? 0 : 111);
    }
    int type = 0;
    net_socklen_t len = sizeof(type);
    EXPECT_EQ(zsock_getsockopt(s, ZSOCK_SOL_SOCKET, ZSOCK_SO_TYPE, &type, &len), 0);
    EXPECT_EQ(type, NET_SOCK_STREAM);
    EXPECT_EQ(zsock_close(s), 0);
    EXPECT_EQ(zsock_socket(NET_AF_INET6, NET_SOCK_STREAM, 0), -1);
    EXPECT_EQ(errno, 106);   // EAFNOSUPPORT (host 97)
}

// A bound board port P is host 127.0.0.1:P + offset; the socket still
// reports P; a port past 65535 on the host side cannot be bound.
TEST(Sockets, BoundPortsAreOffsetOnTheHost) {
    uint16_t host_port = free_host_port();
    // Static because the option table keeps the pointer, not a copy.
    static char offset[8];
    // Chosen so that board port 1000 lands on the free host port: with host port 41000 the offset
    // is 40000, and 1000 + 40000 = 41000.
    snprintf(offset, sizeof(offset), "%d", host_port - 1000);
    ASSERT_EQ(ks_rtos_set_option("net-port-offset", offset), 0);
    int s = zsock_socket(NET_AF_INET, NET_SOCK_STREAM, 0);
    struct net_sockaddr any = board_addr("0.0.0.0", 1000);
    ASSERT_EQ(zsock_bind(s, &any, sizeof(struct net_sockaddr_in)), 0);
    ASSERT_EQ(zsock_listen(s, 1), 0);
    struct net_sockaddr name;
    net_socklen_t len = sizeof(name);
    ASSERT_EQ(zsock_getsockname(s, &name, &len), 0);
    EXPECT_EQ(net_ntohs(net_sin(&name)->sin_port), 1000);
    int c = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(host_port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The host completes the connection from the listen backlog, so connect returns before
    // zsock_accept is called and one thread is enough.
    EXPECT_EQ(connect(c, (struct sockaddr *)&to, sizeof(to)), 0);
    struct net_sockaddr peer;
    len = sizeof(peer);
    int a = zsock_accept(s, &peer, &len);
    EXPECT_GE(a, 0);
    char text[NET_INET_ADDRSTRLEN];
    EXPECT_STREQ(net_addr_ntop(NET_AF_INET, &net_sin(&peer)->sin_addr, text, sizeof(text)), "127.0.0.1");
    close(c);
    zsock_close(a);
    zsock_close(s);
    // 1000 + 65000 = 66000, which is above 65535.
    ASSERT_EQ(ks_rtos_set_option("net-port-offset", "65000"), 0);
    s = zsock_socket(NET_AF_INET, NET_SOCK_DGRAM, 0);
    any = board_addr("0.0.0.0", 1000);
    EXPECT_EQ(zsock_bind(s, &any, sizeof(struct net_sockaddr_in)), -1);
    EXPECT_EQ(errno, 125);   // EADDRNOTAVAIL
    zsock_close(s);
    // The option stays set after this test, so later sockets must not be left with the offset that
    // makes binding fail.
    ASSERT_EQ(ks_rtos_set_option("net-port-offset", "8000"), 0);
}

TEST(Sockets, ResolverAnswersIPv4InTheStacksNumbers) {
    struct zsock_addrinfo hints = {};
    hints.ai_socktype = NET_SOCK_DGRAM;
    struct zsock_addrinfo *res = nullptr;
    // The service is given as digits and becomes the port, so no service name has to be looked up.
    ASSERT_EQ(zsock_getaddrinfo("localhost", "53", &hints, &res), 0);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->ai_family, NET_AF_INET);
    EXPECT_EQ(res->ai_socktype, NET_SOCK_DGRAM);
    EXPECT_EQ(net_ntohs(net_sin(res->ai_addr)->sin_port), 53);
    EXPECT_EQ(net_sin(res->ai_addr)->sin_addr.s4_addr[0], 127);
    zsock_freeaddrinfo(res);
    // The .invalid domain is reserved and does not resolve.
    EXPECT_EQ(zsock_getaddrinfo("no-such-host.invalid", nullptr, nullptr, &res), DNS_EAI_NONAME);
    // res still held the list freed above, so null shows that a failed call overwrites it.
    EXPECT_EQ(res, nullptr);
}
