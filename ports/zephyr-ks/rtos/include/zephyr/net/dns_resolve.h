// The resolver's server list. On the simulated board names are resolved by
// the host's resolver (zsock_getaddrinfo); the list records the servers the
// network announced (or a program set), as the board would use them.
#pragma once

#include <zephyr/net/net_ip.h>

#define CONFIG_DNS_RESOLVER_MAX_SERVERS 1

struct dns_resolve_context {
    struct {
        struct net_sockaddr dns_server;   // family NET_AF_UNSPEC: unset
    } servers[CONFIG_DNS_RESOLVER_MAX_SERVERS];
};

struct dns_resolve_context *dns_resolve_get_default(void);
// Replaces the servers with the null-terminated list servers_sa (up to
// CONFIG_DNS_RESOLVER_MAX_SERVERS IPv4 addresses; servers_str is not used on
// this board and may be null). 0, or -EINVAL.
int dns_resolve_reconfigure(struct dns_resolve_context *ctx, const char *servers_str[],
                            const struct net_sockaddr *servers_sa[]);
