// The RTOS main thread's entry: the firmware's whole life is the run cycle.
// On the host, `--run FILE.py` runs one program instead (host_run.cpp).
// Host glue: it reads the simulator's option table (<ks_rtos/boot.h>).
#include "main.h"

#include <ks_rtos/boot.h>

#include "host_run.h"

const char *ks_rtos_app_version(void) { return kestrun_version_banner(); }

int main(void) {
    if (const char *program = ks_rtos_option("run"); program != nullptr && program[0] != '\0') {
        return ks_host_run(program);
    }
    return kestrun_main();
}
