// Process entry of the simulated board.
//
//   kestrun-sim [OPTION]...                      boot the board
//   kestrun-sim [OPTION]... --run FILE.py [ARG]...   run one program and exit
//
// Options are GNU-style long options: "--name VALUE" or "--name=VALUE", in
// any order, a unique abbreviation of a name accepted; "--" ends them. The
// words that are not options are the program's arguments (sys.argv[1:]),
// so they need --run; an argument that starts with "-" goes after "--".
// The usage text below lists the options. --help and --version print to
// standard output and exit 0; a malformed command line (unknown option,
// missing or bad value, stray word) is reported on standard error with the
// usage line and exits 2; a flash file or log that cannot be opened exits 1.
// What is accepted is recorded in the option table (ks_rtos_option), where
// the devices read it.
//
// Stopping: SIGINT, SIGTERM, SIGQUIT and SIGHUP are blocked in every thread and taken by a
// signal thread, which runs the before-reboot hooks (flash file sync, console
// restore) and ends the process with status 128 + signal number. The quit
// key Ctrl-\ is no signal on the terminal console: the console takes it and
// stops the simulator with status 0. When the firmware's main returns, the
// hooks run and its result is the exit status.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <stdarg.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ks_rtos/boot.h>
#include <ks_rtos/verdict.h>
#include <zephyr/sys/printk.h>

#include "sim/bench/bench.h"
#include "sim/flash_sim.h"
#include "sim/usb_host_sim.h"
#include "sim/power_sim.h"

namespace {

const char prog[] = "kestrun-sim";

// Carries the temporary flash image over a warm reboot.
const char SCRATCH_FLASH_ENV[] = "KS_SIM_SCRATCH_FLASH";

const char usage_line[] = "usage: kestrun-sim [OPTION]... [--run FILE.py [ARG]...]\n";

const char help_text[] =
    "Boots the simulated Kestrun board on this terminal, or runs one program.\n"
    "\n"
    "  --flash PATH         flash image file (default " FLASH_SIM_DEFAULT_PATH
    ");\n"
    "                       created erased when missing, in an existing directory\n"
    "  --device-id HEX      hardware ID, 1 to 32 bytes in hex\n"
    "                       (default: the 32 bytes \"" KS_RTOS_DEFAULT_DEVICE_ID
    "\")\n"
    "  --log FILE           append the kernel log to FILE instead of standard error\n"
    "                       (with --run and no --log, standard error gets only its\n"
    "                       warnings and errors)\n"
    "  --console KIND       the console: tty (default: this terminal or standard\n"
    "                       input and output) or pty (a new pseudo-terminal,\n"
    "                       named in the kernel log)\n"
    "  --console-link PATH  with --console pty: a symbolic link PATH to it\n"
    "  --wiring FILE        what is connected to the pins: LEDs, buttons, wires\n"
    "                       (TOML; see README.md); without it only the board's\n"
    "                       own LED\n"
    "  --control SOCKET     listen on the Unix socket SOCKET for control lines:\n"
    "                       press/release buttons, set/get/watch pins, list\n"
    "  --trace FILE.vcd     record every pin level change with the board's time\n"
    "                       as a Value Change Dump (GTKWave, sigrok)\n"
    "  --net-port-offset N  a port P the board binds is host port P + N on\n"
    "                       127.0.0.1 (default 8000: board port 80 is\n"
    "                       127.0.0.1:8080); 0 to 65534, and a board port whose\n"
    "                       host port would pass 65535 cannot be bound\n"
    "  --usb-drive DIR      plug the board into a simulated USB host that shows its\n"
    "                       drive as the file DIR/" USB_DRIVE_FILE " (a FUSE mount at DIR)\n"
    "                       while the board runs: host tools read and write it\n"
    "                       live. Unmounting DIR ejects the drive and pulls the\n"
    "                       cable; SIGUSR1 plugs it in again\n"
    "  --hold-boot-button   power up with the BOOTSEL button held: the start-up wait\n"
    "                       sees it and the board starts in safe mode\n"
    "  --reset-cause CAUSE  power up as if the last run had ended in a brownout\n"
    "                       (a power dip) or a hard-fault (a fault lock-up); the\n"
    "                       board starts in safe mode for that reason\n"
    "  --saved-word WORD    the retained safe-mode word at power-up (default 0), a\n"
    "                       number such as 0xAD0011AF: 0xAD0000AF with a safe-mode\n"
    "                       reason in bits 15-8 starts the board in safe mode for it.\n"
    "                       The word survives a warm reset (microcontroller.reset());\n"
    "                       the three power-up options apply at power-up only\n"
    "  --code FILE.py       copy FILE.py onto the drive as /code.py at power-up\n"
    "  --drive DIR          copy the tree below DIR onto the drive's root at\n"
    "                       power-up (before --code). Without --flash, these two\n"
    "                       use a fresh drive in a temporary flash image\n"
    "  --expect-text TEXT   exit 0 as soon as TEXT appears on the console\n"
    "  --fail-text TEXT     exit 1 as soon as TEXT appears on the console\n"
    "  --fail-on-exception  exit 1 as soon as the program ends with an uncaught\n"
    "                       exception\n"
    "  --timeout SECONDS    exit 42 when none of these decided within SECONDS of\n"
    "                       the board's time. With any of the four the end of\n"
    "                       standard input does not stop the board, and a pty\n"
    "                       console is also copied to standard output\n"
    "  --run FILE.py        run FILE.py on a fresh interpreter and exit with its\n"
    "                       status; the words after it are its sys.argv[1:]\n"
    "                       (put \"--\" before the first one that starts with \"-\").\n"
    "                       No drive unless --flash is given.\n"
    "  -h, --help           show this help and exit\n"
    "  --version            show the version banner and exit\n"
    "\n"
    "On the terminal console, Ctrl-\\ quits the simulator (status 0), as does the end\n"
    "of a piped standard input. Status 2: a wrong command line; 1: the flash file,\n"
    "the log, the trace or the control socket cannot be opened, the flash file is\n"
    "in use by another simulator, or the wiring file has a mistake (reported as\n"
    "FILE:LINE:COLUMN: message).\n";

enum option_id {
    OPT_FLASH = 256,
    OPT_DEVICE_ID,
    OPT_LOG,
    OPT_CONSOLE,
    OPT_CONSOLE_LINK,
    OPT_WIRING,
    OPT_CONTROL,
    OPT_TRACE,
    OPT_NET_PORT_OFFSET,
    OPT_USB_DRIVE,
    OPT_RUN,
    OPT_HOLD_BOOT_BUTTON,
    OPT_RESET_CAUSE,
    OPT_SAVED_WORD,
    OPT_CODE,
    OPT_DRIVE,
    OPT_EXPECT_TEXT,
    OPT_FAIL_TEXT,
    OPT_FAIL_ON_EXCEPTION,
    OPT_TIMEOUT,
    OPT_VERSION,
};

// Options that take no value.
bool is_flag(int id) {
    return id == 'h' || id == OPT_VERSION || id == OPT_HOLD_BOOT_BUTTON || id == OPT_FAIL_ON_EXCEPTION;
}

const struct option long_options[] = {
    {"flash", required_argument, nullptr, OPT_FLASH},
    {"device-id", required_argument, nullptr, OPT_DEVICE_ID},
    {"log", required_argument, nullptr, OPT_LOG},
    {"console", required_argument, nullptr, OPT_CONSOLE},
    {"console-link", required_argument, nullptr, OPT_CONSOLE_LINK},
    {"wiring", required_argument, nullptr, OPT_WIRING},
    {"control", required_argument, nullptr, OPT_CONTROL},
    {"trace", required_argument, nullptr, OPT_TRACE},
    {"net-port-offset", required_argument, nullptr, OPT_NET_PORT_OFFSET},
    {"usb-drive", required_argument, nullptr, OPT_USB_DRIVE},
    {"run", required_argument, nullptr, OPT_RUN},
    {"hold-boot-button", no_argument, nullptr, OPT_HOLD_BOOT_BUTTON},
    {"reset-cause", required_argument, nullptr, OPT_RESET_CAUSE},
    {"saved-word", required_argument, nullptr, OPT_SAVED_WORD},
    {"code", required_argument, nullptr, OPT_CODE},
    {"drive", required_argument, nullptr, OPT_DRIVE},
    {"expect-text", required_argument, nullptr, OPT_EXPECT_TEXT},
    {"fail-text", required_argument, nullptr, OPT_FAIL_TEXT},
    {"fail-on-exception", no_argument, nullptr, OPT_FAIL_ON_EXCEPTION},
    {"timeout", required_argument, nullptr, OPT_TIMEOUT},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, OPT_VERSION},
    {nullptr, 0, nullptr, 0},
};

const char *option_name(int id) {
    for (const struct option *o = long_options; o->name != nullptr; o++) {
        if (o->val == id) {
            return o->name;
        }
    }
    return "?";
}

// How many option names start with the name in word ("--NAME[=VALUE]").
int matching_options(const char *word) {
    if (strncmp(word, "--", 2) != 0) {
        return 0;
    }
    word += 2;
    size_t len = strcspn(word, "=");
    int n = 0;
    for (const struct option *o = long_options; o->name != nullptr; o++) {
        n += strncmp(o->name, word, len) == 0;
    }
    return n;
}

// Reports a malformed command line; the caller exits with status 2.
[[gnu::format(printf, 1, 2)]] int usage_error(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fprintf(stderr, "%s: ", prog);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fprintf(stderr, "\n%sTry '%s --help' for more information.\n", usage_line, prog);
    return 2;
}

// Parses argv into the option table and the program's arguments. -1 to
// go on; otherwise the exit status (0 after --help or --version, 2 for a
// malformed command line). getopt_long moves the words that are not
// options behind the options, keeping their order, so they end up in
// argv[optind..]; a reboot re-executes the reordered argv, which parses
// the same.
int parse_options(int argc, char **argv) {
    opterr = 0;   // the messages below say more than getopt's
    for (;;) {
        int id = getopt_long(argc, argv, "h", long_options, nullptr);
        if (id == -1) {
            break;
        }
        switch (id) {
            case 'h':
                fputs(usage_line, stdout);
                fputs(help_text, stdout);
                return 0;
            case OPT_VERSION:
                printf("%s\n", ks_rtos_app_version());
                return 0;
            case '?':
                if (is_flag(optopt)) {
                    return usage_error("option '--%s' takes no value", option_name(optopt));
                }
                if (optopt >= OPT_FLASH) {
                    return usage_error("option '--%s' needs a value", option_name(optopt));
                }
                if (optopt != 0) {
                    return usage_error("unknown option '-%c'", optopt);
                }
                if (matching_options(argv[optind - 1]) > 1) {
                    return usage_error("ambiguous option '%s'", argv[optind - 1]);
                }
                return usage_error("unknown option '%s'", argv[optind - 1]);
            case OPT_HOLD_BOOT_BUTTON:
            case OPT_FAIL_ON_EXCEPTION:
                ks_rtos_set_option(option_name(id), "1");
                break;
            default:
                if (optarg[0] == '\0') {
                    return usage_error("option '--%s' needs a value", option_name(id));
                }
                ks_rtos_set_option(option_name(id), optarg);
                break;
        }
    }
    if (optind < argc && ks_rtos_option("run") == nullptr) {
        return usage_error("unexpected argument '%s' (program arguments follow --run FILE.py)", argv[optind]);
    }
    ks_rtos_set_program_args(argc - optind, argv + optind);
    const char *console = ks_rtos_option("console");
    if (console != nullptr && strcmp(console, "tty") != 0 && strcmp(console, "pty") != 0) {
        return usage_error("option '--console' is tty or pty, not '%s'", console);
    }
    if (ks_rtos_option("console-link") != nullptr && (console == nullptr || strcmp(console, "pty") != 0)) {
        return usage_error("option '--console-link' needs '--console pty'");
    }
    const char *offset = ks_rtos_option("net-port-offset");
    if (offset != nullptr) {
        char *end = nullptr;
        long n = strtol(offset, &end, 10);
        if (*end != '\0' || n < 0 || n > 65534 || !(offset[0] >= '0' && offset[0] <= '9')) {
            return usage_error("option '--net-port-offset' needs a number from 0 to 65534, not '%s'", offset);
        }
    }
    if (ks_rtos_option("usb-drive") != nullptr && ks_rtos_option("run") != nullptr) {
        return usage_error("option '--usb-drive' needs the booted board, not '--run'");
    }
    uint32_t word = 0;
    const char *saved_word = ks_rtos_option("saved-word");
    if (saved_word != nullptr && power_sim_check_saved_word(saved_word, &word) != 0) {
        return usage_error("option '--saved-word' needs a number from 0 to 0xFFFFFFFF, not '%s'", saved_word);
    }
    const char *reset_cause = ks_rtos_option("reset-cause");
    if (reset_cause != nullptr && power_sim_check_reset_cause(reset_cause) != 0) {
        return usage_error("option '--reset-cause' is brownout or hard-fault, not '%s'", reset_cause);
    }
    double seconds = 0;
    const char *timeout = ks_rtos_option("timeout");
    if (timeout != nullptr && ks_verdict_check_timeout(timeout, &seconds) != 0) {
        return usage_error("option '--timeout' needs a number of seconds above 0, not '%s'", timeout);
    }
    bool run = ks_rtos_option("run") != nullptr;
    for (const char *name : {"code", "drive", "expect-text", "fail-text", "fail-on-exception", "timeout"}) {
        if (run && ks_rtos_option(name) != nullptr) {
            return usage_error("option '--%s' is for the booted board, not '--run'", name);
        }
    }
    struct stat st;
    const char *code = ks_rtos_option("code");
    if (code != nullptr && (stat(code, &st) != 0 || !S_ISREG(st.st_mode) || access(code, R_OK) != 0)) {
        return usage_error("option '--code' needs a readable file, not '%s'", code);
    }
    const char *drive = ks_rtos_option("drive");
    if (drive != nullptr && (stat(drive, &st) != 0 || !S_ISDIR(st.st_mode))) {
        return usage_error("option '--drive' needs a directory, not '%s'", drive);
    }
    const char *device_id = ks_rtos_option("device-id");
    if (device_id != nullptr && ks_rtos_set_device_id_hex(device_id) != 0) {
        return usage_error("option '--device-id' needs 2 to 64 hex digits (1 to 32 bytes), not '%s'",
                           device_id);
    }
    return -1;
}

// The temporary flash image of --code and --drive without --flash: a file
// removed at once and kept open, so it goes with the process. Its
// descriptor is inherited by the re-executed process of a warm reboot,
// which finds it through the environment and keeps the drive.
const char *scratch_flash(void) {
    static char path[64];
    if (const char *carried = getenv(SCRATCH_FLASH_ENV); carried != nullptr) {
        snprintf(path, sizeof path, "%s", carried);
        return path;
    }
    const char *tmp = getenv("TMPDIR");
    char name[1024];
    snprintf(name, sizeof name, "%s/kestrun-flash-XXXXXX", tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp");
    int fd = mkstemp(name);
    if (fd < 0) {
        return nullptr;
    }
    unlink(name);
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    setenv(SCRATCH_FLASH_ENV, path, 1);
    return path;
}

// Opens the log and the flash file. 0, or 1 after reporting why not.
int open_log_and_flash(void) {
    const char *log = ks_rtos_option("log");
    if (log == nullptr && (ks_rtos_option("run") != nullptr || ks_verdict_active())) {
        // One program run as a host command, or a run to a verdict: its
        // standard error is for the outcome, with the board's warnings and
        // errors only.
        ks_rtos_log_quiet(true);
    }
    if (log != nullptr) {
        int rc = ks_rtos_log_open(log);
        if (rc != 0) {
            fprintf(stderr, "%s: cannot open log file '%s': %s\n", prog, log, strerror(-rc));
            return 1;
        }
    }
    const char *flash = ks_rtos_option("flash");
    if (flash == nullptr && ks_rtos_option("run") != nullptr) {
        // The host runner runs a program without the drive: no flash file
        // unless one is asked for.
        return 0;
    }
    if (flash == nullptr && (ks_rtos_option("code") != nullptr || ks_rtos_option("drive") != nullptr)) {
        flash = scratch_flash();
        if (flash == nullptr) {
            fprintf(stderr, "%s: cannot make a temporary flash file: %s\n", prog, strerror(errno));
            return 1;
        }
        ks_rtos_set_option("flash", flash);
    }
    if (flash == nullptr) {
        flash = FLASH_SIM_DEFAULT_PATH;
        ks_rtos_set_option("flash", flash);
    }
    int rc = flash_sim_open(flash);
    if (rc == -EBUSY) {
        fprintf(stderr, "%s: flash file '%s' is in use by another simulator; stop that one first\n", prog, flash);
        return 1;
    }
    if (rc == -EINVAL) {
        fprintf(stderr, "%s: flash file '%s' is not a %u-byte flash image; left untouched\n", prog, flash,
                FLASH_SIM_SIZE);
        return 1;
    }
    if (rc != 0) {
        fprintf(stderr, "%s: cannot open flash file '%s': %s\n", prog, flash, strerror(-rc));
        return 1;
    }
    return 0;
}

// Starts the power state (power-up or warm reset), opens the log, the
// flash file and the bench (wiring, trace, control socket). 0, or 1 after
// reporting why not.
int apply_options(void) {
    power_sim_start();
    ks_verdict_start();
    // The live drive's directory is checked before anything opens.
    const char *usb_drive = ks_rtos_option("usb-drive");
    if (usb_drive != nullptr) {
        struct stat st;
        int err = stat(usb_drive, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
        if (err != 0 && err != ENOTCONN) {   // ENOTCONN: a stale mount, detached at the start
            fprintf(stderr, "%s: cannot show the USB drive at '%s': %s\n", prog, usb_drive, strerror(err));
            return 1;
        }
    }
    if (open_log_and_flash() != 0) {
        return 1;
    }
    if (bench_open(ks_rtos_option("wiring"), ks_rtos_option("control"), ks_rtos_option("trace")) != 0) {
        ks_rtos_shutdown();   // what did open is closed again (the control socket's name goes)
        return 1;
    }
    return 0;
}

sigset_t stop_signals;
sigset_t taken_signals;   // the stop signals and SIGUSR1 (plug the USB cable in again)

void *signal_thread(void *arg) {
    (void)arg;
    int sig = 0;
    for (;;) {
        while (sigwait(&taken_signals, &sig) != 0) {
        }
        if (sig != SIGUSR1) {
            break;
        }
        usb_drive_replug();
    }
    printk("Stopping on signal %d\n", sig);
    ks_rtos_stop(128 + sig);
}

// A standard stream the process was started without is /dev/null, before
// anything opens a file: the flash file or the kernel log must never take
// its descriptor (a closed standard input reads as at its end).
void open_missing_standard_streams(void) {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null_fd >= 0 && null_fd != fd) {
                dup2(null_fd, fd);
                close(null_fd);
            }
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    open_missing_standard_streams();
    int rc = parse_options(argc, argv);
    if (rc >= 0) {
        return rc;
    }
    if (apply_options() != 0) {
        return 1;
    }
    ks_rtos_save_argv(argc, argv);

    // Block the stop signals before any other thread exists, so that every
    // thread inherits the mask and only the signal thread receives them.
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGQUIT);
    sigaddset(&stop_signals, SIGHUP);    // the terminal went away
    taken_signals = stop_signals;
    sigaddset(&taken_signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &taken_signals, nullptr);
    pthread_t signals;
    pthread_create(&signals, nullptr, signal_thread, nullptr);
    pthread_detach(signals);

    // The simulated USB host runs on threads of its own, which take the
    // signal mask above.
    const char *usb_drive = ks_rtos_option("usb-drive");
    if (usb_drive != nullptr) {
        rc = usb_drive_start(usb_drive);
        if (rc != 0) {
            fprintf(stderr, "%s: cannot show the USB drive at '%s': %s\n", prog, usb_drive, strerror(-rc));
            ks_rtos_shutdown();
            return 1;
        }
    }

    rc = ks_rtos_run_main(ks_rtos_app_main, KS_RTOS_MAIN_STACK_SIZE);
    ks_rtos_shutdown();
    return rc;
}
