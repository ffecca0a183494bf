// Process entry of the simulated board.
//
//   kestrun-sim [--flash PATH] [--device-id HEX] [--log FILE] [--run FILE.py] [--NAME [VALUE]]...
//
// --flash PATH     the flash image (default ./build/kestrun-flash.bin, relative
//                  to the working directory; created erased when missing)
// --device-id HEX  the hardware ID (default "KSRP2350" = 4B53525032333530)
// --log FILE       the kernel log goes to FILE (appended) instead of stderr
// --run FILE.py    runs one program on a fresh interpreter and exits with its
//                  status (the host runner; no flash file unless --flash)
// --help           prints this summary
//
// Every option is recorded in the option table (ks_rtos_option), including
// ones this file does not know: "--name VALUE", "--name=VALUE", or a lone
// "--name" (value ""). A word after an option is its value unless it starts
// with "--". Other devices read their options from the table.
//
// Stopping: SIGINT, SIGTERM, SIGQUIT and SIGHUP are blocked in every thread and taken by a
// signal thread, which runs the before-reboot hooks (flash file sync, console
// restore) and ends the process with status 128 + signal number. When the
// firmware's main returns, the hooks run and its result is the exit status.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <ks_rtos/boot.h>
#include <zephyr/sys/printk.h>

#include "sim/flash_sim.h"

namespace {

const char usage_text[] =
    "usage: %s [--flash PATH] [--device-id HEX] [--log FILE] [--run FILE.py] [--NAME [VALUE]]...\n"
    "  --flash PATH     flash image file (default " FLASH_SIM_DEFAULT_PATH ")\n"
    "  --device-id HEX  hardware ID, 1 to 32 bytes in hex (default 4B53525032333530)\n"
    "  --log FILE       write the kernel log to FILE instead of stderr\n"
    "  --run FILE.py    run one program and exit with its status\n"
    "  --help           show this help\n";

bool starts_option(const char *arg) { return strncmp(arg, "--", 2) == 0 && arg[2] != '\0'; }

// Records every option of argv in the option table. Returns 0, 1 after
// --help, or 2 for a malformed command line.
int parse_options(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            printf(usage_text, argv[0]);
            return 1;
        }
        if (!starts_option(arg)) {
            fprintf(stderr, "%s: unexpected argument '%s'\n", argv[0], arg);
            fprintf(stderr, usage_text, argv[0]);
            return 2;
        }
        const char *name = arg + 2;
        const char *value = "";
        const char *eq = strchr(name, '=');
        if (eq != nullptr) {
            // argv itself stays intact: a reboot re-executes it.
            name = strndup(name, (size_t)(eq - name));
            value = eq + 1;
        } else if (i + 1 < argc && !starts_option(argv[i + 1])) {
            value = argv[++i];
        }
        if (name == nullptr || ks_rtos_set_option(name, value) != 0) {
            fprintf(stderr, "%s: too many options\n", argv[0]);
            return 2;
        }
    }
    return 0;
}

// Applies the options this entry knows. 0, or 2 after reporting an error.
int apply_options(const char *prog) {
    const char *device_id = ks_rtos_option("device-id");
    if (device_id != nullptr && ks_rtos_set_device_id_hex(device_id) != 0) {
        fprintf(stderr, "%s: --device-id needs 2 to 64 hex digits, got '%s'\n", prog, device_id);
        return 2;
    }
    const char *log = ks_rtos_option("log");
    if (log != nullptr) {
        int rc = ks_rtos_log_open(log);
        if (rc != 0) {
            fprintf(stderr, "%s: cannot open log file '%s': %s\n", prog, log, strerror(-rc));
            return 2;
        }
    }
    const char *flash = ks_rtos_option("flash");
    if ((flash == nullptr || flash[0] == '\0') && ks_rtos_option("run") != nullptr) {
        // The host runner runs a program without the drive: no flash file
        // unless one is asked for.
        return 0;
    }
    if (flash == nullptr || flash[0] == '\0') {
        flash = FLASH_SIM_DEFAULT_PATH;
        ks_rtos_set_option("flash", flash);
    }
    int rc = flash_sim_open(flash);
    if (rc != 0) {
        fprintf(stderr, "%s: cannot open flash file '%s': %s\n", prog, flash, strerror(-rc));
        return 2;
    }
    return 0;
}

sigset_t stop_signals;

void *signal_thread(void *arg) {
    (void)arg;
    int sig = 0;
    while (sigwait(&stop_signals, &sig) != 0) {
    }
    printk("Stopping on signal %d\n", sig);
    ks_rtos_shutdown();
    // _exit, not exit: the other threads are still running, so static
    // destructors must not run under them. Keep what was printed, though.
    fflush(stdout);
    _exit(128 + sig);
}

}  // namespace

int main(int argc, char **argv) {
    int rc = parse_options(argc, argv);
    if (rc != 0) {
        return rc == 1 ? 0 : rc;
    }
    if (apply_options(argv[0]) != 0) {
        return 2;
    }
    ks_rtos_save_argv(argc, argv);

    // Block the stop signals before any other thread exists, so that every
    // thread inherits the mask and only the signal thread receives them.
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGQUIT);   // Ctrl-\ on the console terminal
    sigaddset(&stop_signals, SIGHUP);    // the terminal went away
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    pthread_t signals;
    pthread_create(&signals, nullptr, signal_thread, nullptr);
    pthread_detach(signals);

    rc = ks_rtos_run_main(ks_rtos_app_main, KS_RTOS_MAIN_STACK_SIZE);
    ks_rtos_shutdown();
    return rc;
}
