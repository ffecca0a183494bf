// IPv4 and IPv6 addresses, socket addresses and byte order of the RTOS's IP
// stack. The names carry the stack's net_ prefix, so they never meet the C
// library's socket names in one file; the numbers are the stack's own
// (IPv4 is address family 1), not the host's.
#pragma once

#include <cstddef>
#include <cstdint>

typedef unsigned short net_sa_family_t;
typedef uint32_t net_socklen_t;

#define NET_AF_UNSPEC 0
#define NET_AF_INET 1
#define NET_AF_INET6 2

#define NET_SOCK_STREAM 1
#define NET_SOCK_DGRAM 2
#define NET_SOCK_RAW 3

#define NET_IPPROTO_IP 0
#define NET_IPPROTO_ICMP 1
#define NET_IPPROTO_TCP 6
#define NET_IPPROTO_UDP 17
#define NET_IPPROTO_IPV6 41
#define NET_IPPROTO_RAW 255

#define NET_INADDR_ANY 0u
#define NET_INADDR_BROADCAST 0xffffffffu

// An IPv4 address in network byte order (s4_addr[0] is the first octet).
struct net_in_addr {
    union {
        uint8_t s4_addr[4];
        uint32_t s_addr;
    };
};

struct net_in6_addr {
    uint8_t s6_bytes[16];   // first byte first
};

struct net_sockaddr_in {
    net_sa_family_t sin_family;
    uint16_t sin_port;   // network byte order
    struct net_in_addr sin_addr;
};

struct net_sockaddr_in6 {
    net_sa_family_t sin6_family;
    uint16_t sin6_port;
    struct net_in6_addr sin6_addr;
    uint8_t sin6_scope_id;
};

// Large enough for either family.
struct net_sockaddr {
    net_sa_family_t sa_family;
    char data[sizeof(struct net_sockaddr_in6) - sizeof(net_sa_family_t)];
};

#define NET_INET_ADDRSTRLEN 16

static inline uint16_t net_htons(uint16_t x) { return (uint16_t)((x << 8) | (x >> 8)); }
static inline uint16_t net_ntohs(uint16_t x) { return net_htons(x); }
static inline uint32_t net_htonl(uint32_t x) {
    return (x << 24) | ((x & 0xff00u) << 8) | ((x >> 8) & 0xff00u) | (x >> 24);
}
static inline uint32_t net_ntohl(uint32_t x) { return net_htonl(x); }

static inline struct net_sockaddr_in *net_sin(struct net_sockaddr *addr) {
    return reinterpret_cast<struct net_sockaddr_in *>(addr);
}
static inline const struct net_sockaddr_in *net_sin(const struct net_sockaddr *addr) {
    return reinterpret_cast<const struct net_sockaddr_in *>(addr);
}

// Writes the text form of an address of `family` ("192.168.4.2") into buf;
// returns buf, or null when the family is unknown or buf is too small.
char *net_addr_ntop(net_sa_family_t family, const void *src, char *buf, size_t size);
// Parses dotted-quad text into *dst (4 bytes); 0, or -EINVAL.
int net_addr_pton(net_sa_family_t family, const char *src, void *dst);
