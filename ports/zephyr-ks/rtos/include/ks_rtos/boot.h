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
// The firmware's version banner (one line, no line end), provided by the
// executable: what --version prints.
const char *ks_rtos_app_version(void);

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
// Stops the simulator from any thread, as the stop signals do: runs the
// hooks, keeps what was printed and ends the process with `status`.
[[noreturn]] void ks_rtos_stop(int status);

// Saves the process arguments for re-execution on a warm reboot. argv must
// stay valid (the process's own argv does); it is copied as pointers.
void ks_rtos_save_argv(int argc, char **argv);

// The value of command-line option --name (name given without dashes), or
// null when absent. The entry knows the options (boot.cpp) and refuses
// others; what it accepts it records here for the devices to read.
const char *ks_rtos_option(const char *name);
// Records an option (the entry does so for every option it reads; tests may
// set options directly). The strings must stay valid. 0, or -ENOMEM when the
// table (64 entries) is full. A later value replaces an earlier one.
int ks_rtos_set_option(const char *name, const char *value);

// Sends the kernel log to a file (appended) instead of stderr. Null or ""
// returns to stderr. 0 or a negative errno.
int ks_rtos_log_open(const char *path);
// While quiet and on stderr, the kernel log writes only warnings and errors
// (module messages at wrn and err); printk lines and inf and dbg messages
// are dropped. A log file always gets every line. The host runner's stderr
// is quiet unless --log is given.
void ks_rtos_log_quiet(bool quiet);

// The arguments that follow the program of --run (its sys.argv[1:]):
// recorded by the entry, read by the host runner. The strings stay valid.
void ks_rtos_set_program_args(int count, char **args);
char **ks_rtos_program_args(int *count);

// Sets the hardware ID from hex text (2 to 64 hex digits, even count).
// 0 or -EINVAL. The default ID is the full 32 bytes of KS_RTOS_DEFAULT_DEVICE_ID.
int ks_rtos_set_device_id_hex(const char *hex);
// The default hardware ID: 32 bytes of text, so that /boot_out.txt and the
// USB serial number are the same on every run.
#define KS_RTOS_DEFAULT_DEVICE_ID "KSRP2350 simulated board 0000001"
