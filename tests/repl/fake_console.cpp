// The serial and interrupt-character functions the prompts call, over the
// scripted console.
#include "fake_console.h"

#include <cstring>

#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/omprint.h"
#include "py/scheduler.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/serial.h"

fake_console_t fake_console;
std::atomic<int> om_interrupt_char{-1};

uint32_t serial_bytes_available(void) { return (uint32_t)fake_console.input.size(); }
char serial_read(void) {
    // An empty queue gives byte 255 here; it is om_hal_stdin_rx_chr that throws, so a caller of
    // this function has to check serial_bytes_available first.
    if (fake_console.input.empty()) {
        return (char)255;
    }
    char c = fake_console.input.front();
    fake_console.input.pop_front();
    return c;
}
uint32_t serial_write_substring(const char *text, uint32_t length) {
    fake_console.out.append(text, length);
    return length;
}
// Like the console's: pending exceptions are raised while it waits.
int om_hal_stdin_rx_chr(void) {
    // The count is compared before it is incremented, so raise_before_read = 0 hits the first
    // read. The default of -1 matches none, since reads counts up from 0.
    if (fake_console.reads++ == fake_console.raise_before_read) {
        om_sched_exception(om_obj_new_exception_msg(&om_type_ValueError, OM_ERROR_TEXT("boom")));
    }
    // This runs before a byte is taken. When the pending exception is raised, the scripted input
    // is untouched and the next read still gets the same key.
    om_handle_pending(OM_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    if (fake_console.input.empty()) {
        throw input_exhausted{};
    }
    // Through unsigned char, UTF-8 bytes stay positive: 0xc3 is returned as 195, not as a negative
    // number where char is signed.
    return (unsigned char)serial_read();
}
void om_hal_stdout_tx_strn(const char *text, size_t length) { serial_write_substring(text, (uint32_t)length); }
void om_hal_stdout_tx_str(const char *text) { om_hal_stdout_tx_strn(text, strlen(text)); }
void om_hal_stdout_tx_strn_cooked(const char *text, size_t length) {
    for (size_t i = 0; i < length; i++) {
        // "a\nb" goes out as "a\r\nb", while "\r\n" passes unchanged. The look back stays within
        // this call: a "\r" that ended the previous call is not seen, and a leading "\n" then gets
        // another one.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            om_hal_stdout_tx_strn("\r", 1);
        }
        om_hal_stdout_tx_strn(text + i, 1);
    }
}
void om_hal_stderr_tx_strn_cooked(const char *text, size_t length) { om_hal_stdout_tx_strn_cooked(text, length); }
void om_hal_set_interrupt_char(int c) {
    fake_console.interrupt_char = c;
    fake_console.interrupt_char_sets += c == 3;
    om_interrupt_char = c;
}
bool om_hal_is_interrupted(void) { return false; }

// The rest of the console's interface, so that the real console is never
// linked in beside the fake.
void serial_early_init(void) {}
void serial_init(void) {}
bool serial_usb_host_connected(void) { return true; }
bool serial_connected(void) { return true; }
void serial_write(const char *text) { serial_write_substring(text, (uint32_t)strlen(text)); }
void serial_write_compressed(om_rom_error_text_t message) { om_printf(&om_plat_print, "%S", message); }
bool serial_console_write_disable(bool) { return false; }
bool serial_display_write_disable(bool) { return false; }
// Reports readable while scripted bytes remain; a request for write readiness is never granted.
uintptr_t om_hal_stdio_poll(uintptr_t flags) { return fake_console.input.empty() ? 0 : (flags & OM_HAL_POLL_RD); }
void serial_set_usb_console(const serial_channel_t *) {}
bool serial_input_ended(void) { return false; }
void serial_set_host_streams(bool, void (*)(const char *, size_t), bool) {}
bool serial_input_is_plain(void) { return false; }
int serial_read_text_char(void) {
    int c = om_hal_stdin_rx_chr();
    return c == '\r' ? '\n' : c;
}
