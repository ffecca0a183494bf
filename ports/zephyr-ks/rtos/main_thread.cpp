// The RTOS main thread, the option table, the reboot hooks and sys_reboot.
//
// The main thread's stack is mapped here with an inaccessible guard page
// below it, so a runaway recursion faults instead of overwriting the heap.
// A warm reboot runs the before-reboot hooks and re-executes the process
// image with the saved arguments; nothing else of the process survives.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <ks_rtos/boot.h>
#include <zephyr/logging/log.h>
#include <zephyr/sys/printk.h>
#include <zephyr/sys/reboot.h>

#include "kernel_internal.h"

LOG_MODULE_REGISTER(kernel);

namespace {

// ---- Options ---------------------------------------------------------------

struct option_entry {
    const char *name;
    const char *value;
};

constexpr int kMaxOptions = 64;
option_entry options[kMaxOptions];
int option_count;
pthread_mutex_t option_mutex = PTHREAD_MUTEX_INITIALIZER;

// ---- Reboot hooks ----------------------------------------------------------

constexpr int kMaxHooks = 16;
void (*hooks[kMaxHooks])(void);
int hook_count;
bool hooks_ran;
pthread_mutex_t hook_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

int saved_argc;
char **saved_argv;
int program_arg_count;
char **program_args;

// ---- Main thread -----------------------------------------------------------

struct main_call {
    int (*app_main)(void);
    int result;
};

void main_entry(void *p1, void *p2, void *p3) {
    (void)p2;
    (void)p3;
    main_call *call = (main_call *)p1;
    k_thread_name_set(k_current_get(), "main");   // before app_main can look
    call->result = call->app_main();
}

}  // namespace

const char *ks_rtos_option(const char *name) {
    const char *value = nullptr;
    pthread_mutex_lock(&option_mutex);
    for (int i = 0; i < option_count; i++) {
        if (strcmp(options[i].name, name) == 0) {
            value = options[i].value;
        }
    }
    pthread_mutex_unlock(&option_mutex);
    return value;
}

int ks_rtos_set_option(const char *name, const char *value) {
    int rc = 0;
    pthread_mutex_lock(&option_mutex);
    int i = 0;
    while (i < option_count && strcmp(options[i].name, name) != 0) {
        i++;
    }
    if (i < option_count) {
        options[i].value = value;
    } else if (option_count < kMaxOptions) {
        options[option_count++] = {name, value};
    } else {
        rc = -ENOMEM;
    }
    pthread_mutex_unlock(&option_mutex);
    return rc;
}

void ks_rtos_on_reboot(void (*fn)(void)) {
    pthread_mutex_lock(&hook_mutex);
    bool known = false;
    for (int i = 0; i < hook_count; i++) {
        known = known || hooks[i] == fn;
    }
    if (!known && hook_count < kMaxHooks) {
        hooks[hook_count++] = fn;
    } else if (!known) {
        LOG_WRN("ks_rtos_on_reboot: too many hooks, one dropped");
    }
    pthread_mutex_unlock(&hook_mutex);
}

void ks_rtos_run_reboot_hooks_once(void) {
    // Recursive: a hook that reboots or exits does not deadlock, and finds
    // hooks_ran already set.
    pthread_mutex_lock(&hook_mutex);
    if (!hooks_ran) {
        hooks_ran = true;
        for (int i = hook_count - 1; i >= 0; i--) {
            hooks[i]();
        }
    }
    pthread_mutex_unlock(&hook_mutex);
}

void ks_rtos_shutdown(void) { ks_rtos_run_reboot_hooks_once(); }

[[noreturn]] void ks_rtos_stop(int status) {
    ks_rtos_run_reboot_hooks_once();
    // _exit, not exit: other threads are still running, so static
    // destructors must not run under them. Keep what was printed, though.
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}

void ks_rtos_set_program_args(int count, char **args) {
    program_arg_count = count;
    program_args = args;
}

char **ks_rtos_program_args(int *count) {
    *count = program_arg_count;
    return program_args;
}

void ks_rtos_save_argv(int argc, char **argv) {
    saved_argc = argc;
    saved_argv = argv;
}

void sys_reboot(int type) {
    (void)type;   // warm and cold are the same on the host
    printk("Rebooting\n");
    ks_rtos_run_reboot_hooks_once();
    if (saved_argv != nullptr && saved_argc > 0) {
        execv("/proc/self/exe", saved_argv);
        LOG_ERR("sys_reboot: cannot re-execute: %s", strerror(errno));
    } else {
        LOG_ERR("sys_reboot: no saved arguments, stopping instead");
    }
    _exit(1);
}

int ks_rtos_run_main(int (*app_main)(void), size_t stack_size) {
    (void)ks_kernel_epoch_ns();   // uptime starts no later than main
    ks_timer_thread_start();
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    stack_size = (stack_size + page - 1) & ~(page - 1);
    size_t map_size = stack_size + page;
    void *map = mmap(nullptr, map_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                     -1, 0);
    if (map == MAP_FAILED) {
        LOG_ERR("ks_rtos_run_main: cannot map a %u-byte stack", (unsigned)stack_size);
        return -ENOMEM;
    }
    mprotect(map, page, PROT_NONE);   // guard page below the stack
    k_thread_stack_t *stack = (k_thread_stack_t *)map + page;

    static struct k_thread main_thread;
    main_call call = {app_main, 0};
    k_tid_t tid = k_thread_create(&main_thread, stack, stack_size, main_entry, &call, nullptr,
                                  nullptr, 0, 0, K_NO_WAIT);
    if (tid == nullptr) {
        munmap(map, map_size);
        return -ENOMEM;
    }
    k_thread_join(tid, K_FOREVER);
    munmap(map, map_size);
    return call.result;
}
