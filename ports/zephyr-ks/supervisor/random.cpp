// The hardware random source, through the RTOS's cryptographically secure
// random service.
#include <zephyr/random/random.h>

#include "supervisor/port.h"

bool port_random_bytes(uint8_t *buf, size_t len) { return sys_csrand_get(buf, len) == 0; }
