// Starting and stopping the simulated board's kernel, and the process's
// command-line options.
//
// The process entry (ports/zephyr-ks/rtos/boot.cpp) parses the command line
// into an option table, then runs the firmware's `main` (renamed
// ks_rtos_app_main by a compile definition) on the RTOS main thread through
// ks_rtos_run_main. Tests call ks_rtos_run_main themselves.
#pragma once

#include <cstddef>

// Main-thread stack size used by the process entry. AddressSanitizer frames
// are several times larger, so the sanitized build gets more.
#ifdef KS_SANITIZE
#define KS_RTOS_MAIN_STACK_SIZE (1024u * 1024u)
#else
#define KS_RTOS_MAIN_STACK_SIZE (256u * 1024u)
#endif

// The firmware's main, provided by the executable.
int ks_rtos_app_main(void);

// Runs app_main on a new RTOS main thread (priority 0, name "main") whose
// stack of stack_size bytes the layer allocates, with an inaccessible guard
// page below it; starts the timer thread; waits for app_main to return and
// returns its result (-ENOMEM when the stack cannot be had). May be called
// more than once in a process, one main thread at a time.
int ks_rtos_run_main(int (*app_main)(void), size_t stack_size);

// Registers fn to run before a reboot and before the process stops (end of
// main, SIGINT, SIGTERM): devices save their state here (flash file flush,
// terminal restore). Hooks run in reverse order of registration, at most
// once per process. Up to 16 hooks; registering the same fn twice is a no-op.
void ks_rtos_on_reboot(void (*fn)(void));
// Runs the hooks now (the process entry calls it before exiting).
void ks_rtos_shutdown(void);

// Saves the process arguments for re-execution on a warm reboot. argv must
// stay valid (the process's own argv does); it is copied as pointers.
void ks_rtos_save_argv(int argc, char **argv);

// The value of command-line option --name (name given without dashes), ""
// for an option given without a value, or null when absent. Any option of
// the form "--name VALUE", "--name=VALUE" or a lone "--name" is recorded, so
// new options need no change to the entry code.
const char *ks_rtos_option(const char *name);
// Records an option (the entry does so for every option it reads; tests may
// set options directly). The strings must stay valid. 0, or -ENOMEM when the
// table (64 entries) is full. A later value replaces an earlier one.
int ks_rtos_set_option(const char *name, const char *value);

// Sends the kernel log to a file (appended) instead of stderr. Null or ""
// returns to stderr. 0 or a negative errno.
int ks_rtos_log_open(const char *path);

// Sets the hardware ID from hex text (2 to 64 hex digits, even count).
// 0 or -EINVAL. The default ID is the 8 bytes "KSRP2350" (4B 53 52 50 32 33 35 30).
int ks_rtos_set_device_id_hex(const char *hex);
