// The simulated board's start-up hook and the run cycle's report of a
// program's end.
//
// board_init (after the drive is up, before boot.py) puts the files of
// --drive DIR (its whole tree, merged into the drive's root) and then
// --code FILE.py (as /code.py) on the drive, at power-up only: a warm reset
// keeps the drive as the last run left it, as on the board. Files are
// copied through the drive's own FAT module, so no host tool is needed.
//
// Host glue: reads host files and the simulator's options (<ks_rtos/...>);
// on the board these hooks belong to the board's own files.
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <ks_rtos/boot.h>
#include <ks_rtos/verdict.h>
#include <zephyr/drivers/hwinfo.h>

#include "ports/zephyr-ks/supervisor/drive_seed.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/port.h"

namespace {

const char prog[] = "kestrun-sim";

// A copy that cannot be made stops the simulator: a run on a drive that
// lacks its files is no run of what was asked for.
[[noreturn]] void seed_failed(const char *what, const char *path, const char *why) {
    fprintf(stderr, "%s: cannot copy %s '%s' onto the drive: %s\n", prog, what, path, why);
    ks_rtos_stop(1);
}

void copy_file(const char *host_path, const char *drive_path) {
    FILE *in = fopen(host_path, "rb");
    if (in == nullptr) {
        seed_failed("file", host_path, strerror(errno));
    }
    if (const char *why = drive_seed_open(drive_path)) {
        fclose(in);
        seed_failed("file", host_path, why);
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) {
        if (const char *why = drive_seed_write(buf, n)) {
            drive_seed_close();
            fclose(in);
            seed_failed("file", host_path, why);
        }
    }
    bool read_error = ferror(in) != 0;
    fclose(in);
    const char *why = drive_seed_close();
    if (read_error || why != nullptr) {
        seed_failed("file", host_path, read_error ? "read error" : why);
    }
}

// Copies the tree below host_dir into drive_dir (which exists).
void copy_tree(const char *host_dir, const char *drive_dir, int depth) {
    if (depth > 16) {
        seed_failed("directory", host_dir, "nested too deeply");
    }
    struct dirent **names = nullptr;
    int count = scandir(host_dir, &names, nullptr, alphasort);
    if (count < 0) {
        seed_failed("directory", host_dir, strerror(errno));
    }
    for (int i = 0; i < count; i++) {
        const char *name = names[i]->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
            continue;
        }
        char host_path[1024];
        char drive_path[512];
        if ((size_t)snprintf(host_path, sizeof host_path, "%s/%s", host_dir, name) >= sizeof host_path ||
            (size_t)snprintf(drive_path, sizeof drive_path, "%s/%s", strcmp(drive_dir, "/") == 0 ? "" : drive_dir,
                             name) >= sizeof drive_path) {
            seed_failed("file", name, "its path is too long");
        }
        struct stat st;
        if (stat(host_path, &st) != 0) {
            seed_failed("file", host_path, strerror(errno));
        }
        if (S_ISDIR(st.st_mode)) {
            if (const char *why = drive_seed_mkdir(drive_path)) {
                seed_failed("directory", host_path, why);
            }
            copy_tree(host_path, drive_path, depth + 1);
        } else if (S_ISREG(st.st_mode)) {
            copy_file(host_path, drive_path);
        }
        // Other kinds (sockets, devices) have no place on a FAT drive.
    }
    for (int i = 0; i < count; i++) {
        free(names[i]);
    }
    free(names);
}

}  // namespace

void board_init(void) {
    const char *drive = ks_rtos_option("drive");
    const char *code = ks_rtos_option("code");
    uint32_t cause = 0;
    hwinfo_get_reset_cause(&cause);
    if ((drive == nullptr && code == nullptr) || (cause & RESET_SOFTWARE) != 0) {
        return;
    }
    if (const char *why = drive_seed_begin()) {
        seed_failed(drive != nullptr ? "directory" : "file", drive != nullptr ? drive : code, why);
    }
    if (drive != nullptr) {
        copy_tree(drive, "/", 0);
    }
    if (code != nullptr) {
        copy_file(code, "/code.py");
    }
    drive_seed_end();
}

void port_program_ended(int32_t return_code) {
    ks_verdict_program_ended((return_code & EXEC_RESULT_EXCEPTION) != 0 &&
                             (return_code & (EXEC_RESULT_RELOAD | EXEC_RESULT_FORCED_EXIT)) == 0);
}
