// Fakes of every interface the run cycle calls. They record into `world`
// and answer from its script.
#include "fakes.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "common-hal/microcontroller/Pin.h"
#include "py/omhooks.h"
#include "py/omprint.h"
#include "extmod/vfs.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/modsys.h"
#include "py/nlr.h"
#include "py/omstate.h"
#include "py/qstr.h"
#include "py/stackctrl.h"
#include "shared-bindings/microcontroller/Processor.h"
#include "shared-bindings/os/__init__.h"
#include "shared-module/displayio/__init__.h"
#include "shared-module/socketpool/__init__.h"
#include "shared-module/wifi/__init__.h"
#include "shared/readline/readline.h"
#include "supervisor/port.h"
#include "supervisor/shared/autoreload.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/next_code.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/workflow.h"
#include "supervisor/usb.h"

// Lets the run cycle execute on a host: most calls append an event to the trace in `world`, and
// answers come from scripted fields there, so a test sets up a world, runs the cycle and then
// compares trace, output and counters. `world` must point to a live object before these functions
// are called. The idle count serves as the clock, deciding when keys arrive and when a reload is
// ready. Idling too long and resetting into safe mode leave by C++ exception, while interpreter
// errors use longjmp along the nlr chain. Some state lives outside `world` and outlasts it.
fake_world *world;
om_state_ctx_t om_state_ctx;
pyexec_mode_kind_t pyexec_mode_kind;

// An event is a bare name or "name:detail"; only() relies on the first colon ending the name.
static void ev(const std::string &e) { world->trace.push_back(e); }

// Keeps trace order and repeats. Only the part before the first colon is compared, so asking for
// "run" returns "run:code.py" whole; an event without a colon is compared in full.
std::vector<std::string> fake_world::only(std::initializer_list<const char *> names) const {
    std::vector<std::string> r;
    for (const auto &e : trace) {
        std::string name = e.substr(0, e.find(':'));
        for (const char *n : names) {
            if (name == n) {
                r.push_back(e);
            }
        }
    }
    return r;
}
// Compares the whole event, detail included: "run" does not count "run:code.py".
size_t fake_world::count(const std::string &event) const {
    size_t n = 0;
    for (const auto &e : trace) {
        n += e == event;
    }
    return n;
}

void reset_run_cycle_state(void) {
    supervisor_set_run_reason(RUN_REASON_STARTUP);
    next_code_configuration = nullptr;  // blocks of earlier worlds are gone with them
    prev_traceback_string = nullptr;
    boot_output = nullptr;
    _exec_result = {};
    pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
    // Zeroing the interpreter state also empties the nlr chain and the mount table, so a later
    // jump cannot land in a stack frame that has ended.
    memset(&om_state_ctx, 0, sizeof(om_state_ctx));
}

// ---- Port and safe mode ----------------------------------------------------------

static safe_mode_t current_safe_mode;
safe_mode_t port_init(void) { ev("port_init"); return world->port_init_result; }
void reset_all_pins(void) { ev("reset_all_pins"); }
void port_heap_init(void) { ev("port_heap_init"); }
// The world's script decides which sizes fail. Only failures are traced; successes go into
// `blocks` with their size, and port_free takes them out, so `blocks` lists what is still
// allocated.
void *port_malloc(size_t size, bool) {
    if (world->malloc_fails(size)) {
        ev("port_malloc_fail:" + std::to_string(size));
        return nullptr;
    }
    void *p = malloc(size);
    world->blocks[p] = size;
    return p;
}
void port_free(void *p) {
    if (p != nullptr) {
        world->blocks.erase(p);
        free(p);
    }
}
static uint32_t fake_stack[64];
uint32_t *port_stack_get_limit(void) { return fake_stack; }
// One past the last element, so top minus limit is 64 words, or 256 bytes.
uint32_t *port_stack_get_top(void) { return fake_stack + 64; }
// Only records the request; no wakeup follows, and time moves on through port_idle_until_interrupt
// alone.
void port_interrupt_after_ticks(uint32_t ticks) { world->wakeup_ticks.push_back(ticks); }
// Advances the idle count that serial_bytes_available and autoreload_ready compare against. With a
// limit of 3 the fourth call throws, which gets a test out of a wait that would otherwise go on
// forever.
void port_idle_until_interrupt(void) {
    ev("idle");
    if (++world->idles > world->idle_limit) {
        throw idle_limit{};
    }
}
void reset_port(void) { ev("reset_port"); }
void reset_port_early(void) { ev("reset_port_early"); }
void reset_board(void) { ev("reset_board"); }
void board_init(void) { ev("board_init"); }
void port_program_ended(int32_t) {}
void port_boot_info(void) { ev("port_boot_info"); }
void port_task_sleep_ms(int32_t ms) { world->sleeps_ms.push_back(ms); }
// Kept outside `world`, so a new world does not change the mode; only set_safe_mode does.
safe_mode_t get_safe_mode(void) { return current_safe_mode; }
void set_safe_mode(safe_mode_t m) { current_safe_mode = m; }
// Callers rely on this never returning. The exception unwinds to the test with the reason, after
// the event has been traced.
[[noreturn]] void reset_into_safe_mode(safe_mode_t reason) {
    ev("reset_into_safe_mode:" + std::to_string(reason));
    throw safe_mode_reset{reason};
}
safe_mode_t wait_for_safe_mode_reset(void) { ev("wait_for_safe_mode_reset"); return world->wait_result; }
// Goes straight to the output, so this text is not captured in boot_output.
void print_safe_mode_message(safe_mode_t reason) { world->out += "<safe mode reason " + std::to_string(reason) + ">"; }

// ---- Console -----------------------------------------------------------------------

void serial_early_init(void) { ev("serial_early_init"); }
void serial_init(void) { ev("serial_init"); }
bool serial_connected(void) { return world->connected; }
// Keys stay hidden until enough idles have passed: with keys_after_idles at 2, the result is 0 at
// idle counts 0 and 1, and the number of queued keys from 2 on.
uint32_t serial_bytes_available(void) {
    return world->idles >= world->keys_after_idles ? (uint32_t)world->keys.size() : 0;
}
bool serial_input_ended(void) { return false; }   // the board's console never ends
// Needs a queued key, since front() on an empty queue is undefined; check serial_bytes_available
// first.
char serial_read(void) {
    char c = world->keys.front();
    world->keys.pop_front();
    ev("serial_read");
    return c;
}
// Bypasses boot_output, unlike om_hal_stdout_tx_strn.
void serial_write(const char *text) { world->out += text; }
void om_hal_stdout_tx_strn(const char *text, size_t len) {
    // While a boot_output buffer is set, text goes both there and to the console.
    if (boot_output != nullptr) {
        boot_output_append(boot_output, text, len);
    }
    world->out.append(text, len);
}
void om_hal_stdout_tx_str(const char *text) { om_hal_stdout_tx_strn(text, strlen(text)); }
// Puts "\r" before a newline that lacks one: "a\nb" becomes "a\r\nb", and "\r\n" passes unchanged.
// It looks back only within this call, so a "\r" that ended the previous call is not seen.
void om_hal_stdout_tx_strn_cooked(const char *text, size_t len) {
    for (size_t i = 0; i < len; i++) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            om_hal_stdout_tx_strn("\r", 1);
        }
        om_hal_stdout_tx_strn(text + i, 1);
    }
}
// The decompressed text, terminator included, must fit in OM_MESSAGE_BUF_SIZE.
void serial_write_compressed(om_rom_error_text_t message) {
    char t[OM_MESSAGE_BUF_SIZE];
    decompress(message, t);
    om_hal_stdout_tx_strn_cooked(t, strlen(t));
}
// The formatted printer as far as the run cycle uses it: its messages hold
// only C printf conversions.
static void fake_plat_print_strn(void *, const char *text, size_t len) { om_hal_stdout_tx_strn_cooked(text, len); }
// The data pointer can be null because the print function ignores it.
const om_print_t om_plat_print = {nullptr, fake_plat_print_strn};
int om_vcprintf(const om_print_t *print, const compressed_string *compressed_fmt, va_list args) {
    char fmt[OM_MESSAGE_BUF_SIZE];
    decompress(compressed_fmt, fmt);
    char buf[160];
    int n = vsnprintf(buf, sizeof(buf), fmt, args);
    if (n > 0) {
        // vsnprintf returns the full length even when it cuts the text. A 200-character message
        // prints its first 159 characters but still returns 200; a negative result prints nothing.
        print->print_strn(print->data, buf, (size_t)n < sizeof(buf) ? (size_t)n : sizeof(buf) - 1);
    }
    return n;
}

// ---- Status bar, auto-reload, callbacks, workflows, USB --------------------------------

void supervisor_status_bar_init(void) { ev("status_bar_init"); }
void supervisor_status_bar_update(void) { ev("status_bar_update"); }
void supervisor_status_bar_request_update(bool force) { ev(std::string("status_bar_request_update:") + (force ? "1" : "0")); }
void supervisor_status_bar_suspend(void) { ev("status_bar_suspend"); }
void supervisor_status_bar_resume(void) { ev("status_bar_resume"); }
void autoreload_enable(void) { ev("autoreload_enable"); world->autoreload_enabled = true; }
bool autoreload_is_enabled(void) { return world->autoreload_enabled; }
// Each bit of the mask is one reason to suspend; resuming clears just the bits given, so other
// reasons stay in force.
void autoreload_suspend(uint32_t m) { ev("autoreload_suspend:" + std::to_string(m)); world->autoreload_suspended |= m; }
void autoreload_resume(uint32_t m) { ev("autoreload_resume:" + std::to_string(m)); world->autoreload_suspended &= ~m; }
// A negative setting means never, 0 means at once, and 3 means from the third idle on.
bool autoreload_ready(void) {
    return world->autoreload_ready_after_idles >= 0 && world->idles >= world->autoreload_ready_after_idles;
}
bool autoreload_pending(void) { return world->autoreload_pending; }
// Setting the count back to -1 makes a scripted reload fire once; otherwise it would be ready
// again in the next cycle.
void autoreload_reset(void) { ev("autoreload_reset"); world->autoreload_pending = false; world->autoreload_ready_after_idles = -1; }
background_callback_t *background_callback_queue_head;
void background_callback_run_all(void) {}
void background_callback_reset(void) { ev("background_callback_reset"); }
void supervisor_workflow_start(void) { ev("workflow_start"); }
void supervisor_workflow_reset(void) { ev("workflow_reset"); }
void usb_init(void) { ev("usb_init"); }
void usb_set_defaults(void) { ev("usb_set_defaults"); }
void usb_setup_with_vm(void) { ev("usb_setup_with_vm"); }

// ---- Drive, files, settings ---------------------------------------------------------------

static int fake_drive;
// The two digits in the event are create_allowed and force_create, so "filesystem_init:10" allows
// creation without forcing it. On success the mount table holds a single entry whose object is the
// small int 1, the value om_vfs_umount must be given to remove it; on failure the table is empty.
bool filesystem_init(bool create_allowed, bool force_create) {
    ev(std::string("filesystem_init:") + (create_allowed ? "1" : "0") + (force_create ? "1" : "0"));
    static om_vfs_mount_t drive_mount = {"/", 1, om_obj_new_small_int(1), nullptr};
    OM_STATE_VM(vfs_mount_table) = world->fs_init_ok ? &drive_mount : nullptr;
    return world->fs_init_ok;
}
bool filesystem_present(void) { return world->fs_init_ok; }
// Only an address to pass around: no fs_user_mount_t lies behind it, so it must not be
// dereferenced.
fs_user_mount_t *filesystem_kestrun(void) { return reinterpret_cast<fs_user_mount_t *>(&fake_drive); }
void filesystem_flush(void) { ev("filesystem_flush"); }
void filesystem_set_ignore_write_protection(fs_user_mount_t *, bool on) { ev(std::string("ignore_write_protection:") + (on ? "1" : "0")); }
void filesystem_set_internal_writable_by_usb(bool on) { ev(std::string("writable_by_usb:") + (on ? "1" : "0")); }
void filesystem_set_internal_concurrent_write_protection(bool on) { ev(std::string("concurrent_write_protection:") + (on ? "1" : "0")); }
// Knows one path, and fails for it too while boot_out is unset, leaving out_len untouched. At most
// `size` bytes are copied and no terminator is added, so callers must go by out_len.
bool filesystem_read_internal_file(const char *path, char *buf, size_t size, size_t *out_len) {
    if (std::string(path) != "/boot_out.txt" || !world->boot_out) {
        return false;
    }
    size_t n = std::min(size, world->boot_out->size());
    memcpy(buf, world->boot_out->data(), n);
    *out_len = n;
    return true;
}
// The text replaces boot_out, so a later filesystem_read_internal_file returns it; the write
// counter lets a test tell an unchanged file from one rewritten with equal text.
void filesystem_write_internal_file(const char *path, const char *data, size_t len) {
    ev(std::string("write_file:") + path);
    world->boot_out = std::string(data, len);
    world->boot_out_writes++;
}
om_import_stat_t om_vfs_import_stat(const char *path) {
    return world->files.count(path) ? OM_IMPORT_STAT_FILE : OM_IMPORT_STAT_NO_EXIST;
}
void om_vfs_umount(om_obj_t obj) {
    ev("umount");
    // `link` points at the pointer that leads to the current entry, so the head and later entries
    // are unlinked the same way; if nothing matches, the table stays as it is.
    auto **link = reinterpret_cast<om_vfs_mount_t **>(&OM_STATE_VM(vfs_mount_table));
    while (*link != nullptr && (*link)->obj != obj) {
        link = &(*link)->next;
    }
    if (*link != nullptr) {
        *link = (*link)->next;
    }
}
// Leaves `value` alone when the key is absent, so a default the caller stored there survives.
settings_err_t settings_get_int(const char *key, int32_t *value) {
    auto it = world->settings.find(key);
    if (it == world->settings.end()) {
        return SETTINGS_ERR_NOT_FOUND;
    }
    *value = it->second;
    return SETTINGS_OK;
}
void common_hal_os_chdir(const char *path) {
    ev(std::string("chdir:") + path);
    if (!world->dirs.count(path)) {
        // A small int stands for the exception object, as om_obj_print_exception expects. longjmp
        // runs no C++ destructors, so no object that needs one may be alive here; the string
        // passed to ev is already gone.
        nlr_jump(om_obj_new_small_int(2));
    }
}

// ---- Script runner and prompts ---------------------------------------------------------------

int pyexec_file(const char *filename, pyexec_result_t *result) {
    ev(std::string("run:") + filename);
    // Runs before the lookup below, so the callback can still change the code this very run
    // returns.
    if (world->on_run) {
        world->on_run(filename);
    }
    // A file without a scripted code finishes with 0. In that case the exception fields are not
    // written, so the caller must have cleared the result beforehand.
    auto it = world->codes.find(filename);
    int code = it == world->codes.end() ? 0 : it->second;
    result->return_code = code;
    if (code != 0) {
        result->exception = om_obj_new_small_int(code);  // any non-null word stands for the exception
        result->exception_line = 7;
        strcpy(result->exception_filename, filename);
    }
    return code;
}
// Both prompts draw on the same two queues, one entry per call. An empty mode queue leaves the
// current mode alone, and an empty code queue yields 1.
static int next_repl(const char *name) {
    ev(name);
    if (!world->repl_modes.empty()) {
        pyexec_mode_kind = world->repl_modes.front();
        world->repl_modes.pop_front();
    }
    if (world->repl_codes.empty()) {
        return 1;
    }
    int code = world->repl_codes.front();
    world->repl_codes.pop_front();
    return code;
}
int pyexec_friendly_repl(void) { return next_repl("friendly_repl"); }
int pyexec_raw_repl(void) { return next_repl("raw_repl"); }
void readline_init0(void) { ev("readline_init0"); }

// ---- Interpreter -------------------------------------------------------------------------------

void om_init(void) { ev("om_init"); }
void om_deinit(void) { ev("om_deinit"); }
// The quotes keep an empty entry visible: "" and "/" give "sys_path:'','/'".
void om_sys_set_path(const char *const *entries, size_t count) {
    std::string s = "sys_path:";
    for (size_t i = 0; i < count; i++) {
        s += std::string(i ? "," : "") + "'" + entries[i] + "'";
    }
    ev(s);
}
void om_sys_clear_argv(void) { ev("sys_argv_clear"); }
void om_stack_set_top(void *top) { OM_STATE_THREAD(stack_top) = static_cast<char *>(top); }
void om_stack_set_limit(size_t bytes) { OM_STATE_THREAD(stack_limit) = bytes; }
// Traces the size in bytes, because the addresses differ from run to run.
void om_pystack_init(void *start, void *end) {
    ev("pystack:" + std::to_string(static_cast<char *>(end) - static_cast<char *>(start)));
}
// `exc` must be a small int, as pyexec_file and common_hal_os_chdir make it; 5 prints "Traceback:
// error 5".
void om_obj_print_exception(const om_print_t *print, om_obj_t exc) {
    std::string text = "Traceback: error " + std::to_string(om_obj_small_int_value(exc)) + "\n";
    print->print_strn(print->data, text.data(), text.size());
}
static char *fake_heap_start, *fake_heap_end;
// Keeps the bounds for gc_ptr_on_heap; `end` is exclusive.
void gc_init(void *start, void *end) {
    ev("gc_init:" + std::to_string(static_cast<char *>(end) - static_cast<char *>(start)));
    fake_heap_start = static_cast<char *>(start);
    fake_heap_end = static_cast<char *>(end);
}
void gc_finalise_instances(void) {}
void gc_deinit(void) {
    ev("gc_deinit");
    // With both bounds null the range test in gc_ptr_on_heap fails for every pointer, but blocks
    // from m_malloc still count as heap.
    fake_heap_start = fake_heap_end = nullptr;
}
// The fake heap: the first area, and blocks handed out by m_malloc.
static std::set<void *> heap_blocks;
bool gc_ptr_on_heap(void *ptr) {
    char *p = static_cast<char *>(ptr);
    return (p >= fake_heap_start && p < fake_heap_end) || heap_blocks.count(ptr);
}
// Returns zero-filled memory and registers it, so gc_ptr_on_heap accepts the block's start address
// but not one inside it.
void *m_malloc(size_t n) {
    void *p = calloc(1, n);
    heap_blocks.insert(p);
    return p;
}
void qstr_reset(void) { ev("qstr_reset"); }
// Every name reads the same, so printed type names do not depend on the exception raised.
const char *qstr_str(qstr) { return "OSError"; }
const om_obj_type_t *om_obj_get_type(om_obj_t) {
    static om_obj_type_t type;
    return &type;
}
void reset_displays(void) { ev("reset_displays"); }
void common_hal_displayio_auto_primary_display(void) { ev("auto_primary_display"); }
uint32_t maybe_refresh_epaperdisplay(void) { return world->epaper_refresh; }
void socketpool_user_reset(void) { ev("socketpool_user_reset"); }
void wifi_user_reset(void) { ev("wifi_user_reset"); }
// Fills in a0, a1, a2 and so on, a fixed ID that tests can predict; the caller's array must hold
// the full UID length.
void common_hal_mcu_processor_get_uid(uint8_t raw_id[]) {
    for (int i = 0; i < COMMON_HAL_MCU_PROCESSOR_UID_LENGTH; i++) {
        raw_id[i] = (uint8_t)(0xa0 + i);
    }
}

// ---- Non-local return (the subset the run cycle uses) ------------------------------------------

void nlr_push_tail(nlr_buf_t *buf) {
    buf->prev = OM_STATE_THREAD(nlr_top);
    OM_STATE_THREAD(nlr_top) = buf;
}
// For leaving a protected block normally; after a jump the handler is already unlinked, and
// popping again would drop the outer one.
void nlr_pop(void) { OM_STATE_THREAD(nlr_top) = OM_STATE_THREAD(nlr_top)->prev; }
[[noreturn]] void nlr_jump(om_obj_t val) {
    nlr_buf_t *top = OM_STATE_THREAD(nlr_top);
    if (top == nullptr) {
        // With no handler there is nothing to jump to, and the code below would dereference null,
        // so this call must not return.
        nlr_jump_fail(val);
    }
    // Unlinked before the jump, so an error raised while handling this one goes to the next outer
    // handler. The value is stored first too, and setjmp then returns 1 in the function that set
    // up the handler.
    OM_STATE_THREAD(nlr_top) = top->prev;
    top->ret_val = val;
    longjmp(top->regs, 1);
}
