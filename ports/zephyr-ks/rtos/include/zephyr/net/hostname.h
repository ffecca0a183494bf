// The board's network host name.
#pragma once

#include <cstddef>

#define NET_HOSTNAME_MAX_LEN 63

// The current name ("" before the first set). Valid until the next set.
const char *net_hostname_get(void);
// Sets the name from len bytes (no terminator needed). 0, or -ENOMEM when
// longer than NET_HOSTNAME_MAX_LEN.
int net_hostname_set(const char *host, size_t len);
