// The RTOS main thread's entry: the firmware's whole life is the run cycle.
// On the host, `--run FILE.py` runs one program instead (host_run.cpp).
// Host glue: it reads the simulator's option table (<ks_rtos/boot.h>).
#include "main.h"

#include <ks_rtos/boot.h>
#include <zephyr/kernel.h>

#include "host_run.h"
#include "supervisor/flash.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/filesystem.h"

namespace {

// A stop of the simulator (a stop signal, a reboot, the end of main) marks
// the drive clean when it can be: the FAT volume is the main thread's, so
// from another thread (the signal thread) the work goes to the main thread
// as a background callback, waited for up to half a second. A main thread
// that does not get to it in time leaves the drive marked dirty, and the
// next start-up checks it, as after a power cut.
k_tid_t main_thread;
background_callback_t settle_callback;
struct k_sem settled;
// Set once main has returned having settled the drive itself: no main
// thread is left to run the callback, and nothing can have changed since.
bool main_finished;

void settle_now(void) {
    filesystem_settle();
    (void)supervisor_flash_flush();  // the mark (and all before it) on flash
}

void settle_on_main(void *) {
    settle_now();
    k_sem_give(&settled);
}

void settle_drive_on_stop(void) {
    if (__atomic_load_n(&main_finished, __ATOMIC_ACQUIRE)) {
        return;
    }
    if (k_current_get() == main_thread) {
        settle_now();
        return;
    }
    background_callback_add(&settle_callback, settle_on_main, nullptr);
    (void)k_sem_take(&settled, K_MSEC(500));
}

}  // namespace

const char *ks_rtos_app_version(void) { return kestrun_version_banner(); }

int main(void) {
    main_thread = k_current_get();
    k_sem_init(&settled, 0, 1);
    ks_rtos_on_reboot(settle_drive_on_stop);
    if (const char *program = ks_rtos_option("run"); program != nullptr && program[0] != '\0') {
        int status = ks_host_run(program);
        settle_now();
        __atomic_store_n(&main_finished, true, __ATOMIC_RELEASE);
        return status;
    }
    return kestrun_main();
}
