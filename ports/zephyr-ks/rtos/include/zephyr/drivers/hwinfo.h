// The processor's unique hardware ID. On the simulated board it is fixed and
// can be set on the command line (--device-id HEX), so output that shows it
// stays stable between runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Copies up to `length` bytes of the ID; returns the count or a negative errno.
ssize_t hwinfo_get_device_id(uint8_t *buffer, size_t length);

// Reset causes (a bit set): what ended the previous run.
#define RESET_PIN (1u << 0)          // the reset line
#define RESET_SOFTWARE (1u << 1)     // a warm reboot (sys_reboot)
#define RESET_BROWNOUT (1u << 2)     // the supply dipped
#define RESET_POR (1u << 3)          // power-on
#define RESET_WATCHDOG (1u << 4)
#define RESET_DEBUG (1u << 5)
#define RESET_CPU_LOCKUP (1u << 8)   // the processor locked up in a fault

// The causes of the last reset (0 when unknown). On the simulated board a
// plain start reports none, a warm reboot RESET_SOFTWARE, and the command
// line can ask for a brown-out or a fault lock-up (--reset-cause). Always 0.
int hwinfo_get_reset_cause(uint32_t *cause);
// Forgets the causes, as the processor's reset register is cleared. Always 0.
int hwinfo_clear_reset_cause(void);
