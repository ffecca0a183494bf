// The console multiplexer: one logical byte stream over the USB CDC console
// channel, the web-socket console and (output only) the display terminal,
// plus the interpreter's standard-input and standard-output hooks.
//
// Reads take the first channel with data, the web socket first. Writes go to
// the display terminal, then (unless console writes are disabled) to the web
// socket and the USB CDC channel. Everything here runs on the main thread;
// `usb_console` is one word, stored and loaded atomically because the port
// publishes it from start-up code.
#include "supervisor/shared/serial.h"

#include <atomic>
#include <cstring>

#include "main.h"
#include "py/omprint.h"
#include "py/scheduler.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"

namespace {

bool _serial_console_early_inited;
bool _serial_console_write_disabled;
bool _serial_display_write_disabled;
std::atomic<const serial_channel_t *> usb_console{nullptr};
bool host_plain_lf;
bool host_plain_input;
void (*host_error_write)(const char *text, size_t length);

// Longest wait for console input between runs of the background callbacks
// when nothing wakes the main thread earlier (input and Ctrl-C do).
constexpr uint32_t STDIN_POLL_TICKS = 64;

}  // namespace

void serial_set_usb_console(const serial_channel_t *channel) {
    usb_console.store(channel, std::memory_order_release);
}

void serial_early_init(void) {
    if (_serial_console_early_inited) {
        return;
    }
    _serial_console_early_inited = true;
    // The simulated board's terminal exists from the start, so output
    // written before the workflows start reaches it as well.
    serial_set_usb_console(port_serial_early_init());
}

void serial_init(void) { serial_set_usb_console(port_serial_init()); }

bool serial_usb_host_connected(void) {
    const serial_channel_t *usb = usb_console.load(std::memory_order_acquire);
    return usb != nullptr && usb->host_connected();
}

bool serial_connected(void) {
    if (websocket_connected() || supervisor_terminal_started()) {
        return true;
    }
    // The host's side of the port is not consulted: an existing channel
    // counts as connected, so messages are not lost before a host opens it.
    return usb_console.load(std::memory_order_acquire) != nullptr;
}

bool serial_input_ended(void) {
    if (websocket_available() > 0) {
        return false;
    }
    const serial_channel_t *usb = usb_console.load(std::memory_order_acquire);
    return usb != nullptr && usb->input_ended != nullptr && usb->input_ended();
}

void serial_set_host_streams(bool plain_lf, void (*error_write)(const char *text, size_t length),
                             bool plain_input) {
    host_plain_lf = plain_lf;
    host_error_write = error_write;
    host_plain_input = plain_input;
}

bool serial_input_is_plain(void) { return host_plain_input; }

int serial_read_text_char(void) {
    int c = om_hal_stdin_rx_chr();
    return c == '\r' && !host_plain_input ? '\n' : c;
}

uint32_t serial_bytes_available(void) {
    uint32_t count = websocket_available();
    const serial_channel_t *usb = usb_console.load(std::memory_order_acquire);
    if (usb != nullptr) {
        count += usb->rx_count();
    }
    return count;
}

char serial_read(void) {
    if (websocket_available() > 0) {
        return websocket_read_char();
    }
    const serial_channel_t *usb = usb_console.load(std::memory_order_acquire);
    if (usb != nullptr) {
        int c = usb->read_byte();
        if (c >= 0) {
            return (char)c;
        }
    }
    return (char)255;
}

uint32_t serial_write_substring(const char *text, uint32_t length) {
    if (length == 0) {
        return 0;
    }
    uint32_t result = length;
    if (!_serial_display_write_disabled) {
        result = supervisor_terminal_write(text, length);
    }
    if (_serial_console_write_disabled) {
        return result;
    }
    websocket_write(text, length);
    const serial_channel_t *usb = usb_console.load(std::memory_order_acquire);
    if (usb == nullptr) {
        return length;
    }
    usb->write(text, length);
    return result;
}

void serial_write(const char *text) { serial_write_substring(text, (uint32_t)strlen(text)); }

void serial_write_compressed(om_rom_error_text_t message) { om_printf(&om_plat_print, "%S", message); }

bool serial_console_write_disable(bool disabled) {
    bool previous = _serial_console_write_disabled;
    _serial_console_write_disabled = disabled;
    return previous;
}

bool serial_display_write_disable(bool disabled) {
    bool previous = _serial_display_write_disabled;
    _serial_display_write_disabled = disabled;
    return previous;
}

// ---- Interpreter hooks -------------------------------------------------------

// Raises a pending exception (Ctrl-C, reload) while it waits. The main
// thread idles between checks; received input and Ctrl-C post its wake
// event, so the wait neither spins nor lags.
int om_hal_stdin_rx_chr(void) {
    for (;;) {
        background_callback_run_all();
        om_handle_pending(OM_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
        if (serial_bytes_available() > 0) {
            return (unsigned char)serial_read();
        }
        if (serial_input_ended()) {
            return -1;
        }
        port_interrupt_after_ticks(STDIN_POLL_TICKS);
        port_idle_until_interrupt();
    }
}

void om_hal_stdout_tx_strn(const char *text, size_t length) {
    if (boot_output != nullptr) {
        boot_output_append(boot_output, text, length);
    }
    serial_write_substring(text, (uint32_t)length);
}

void om_hal_stdout_tx_str(const char *text) { om_hal_stdout_tx_strn(text, strlen(text)); }

// A CR before an LF counts only within the same call.
void om_hal_stdout_tx_strn_cooked(const char *text, size_t length) {
    if (host_plain_lf) {
        om_hal_stdout_tx_strn(text, length);
        return;
    }
    size_t start = 0;
    for (size_t i = 0; i < length; i++) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            om_hal_stdout_tx_strn(text + start, i - start);
            om_hal_stdout_tx_strn("\r\n", 2);
            start = i + 1;
        }
    }
    om_hal_stdout_tx_strn(text + start, length - start);
}

void om_hal_stderr_tx_strn_cooked(const char *text, size_t length) {
    if (host_error_write != nullptr) {
        host_error_write(text, length);
    } else {
        om_hal_stdout_tx_strn_cooked(text, length);
    }
}

uintptr_t om_hal_stdio_poll(uintptr_t flags) {
    if ((flags & OM_HAL_POLL_RD) != 0 && serial_bytes_available() > 0) {
        return OM_HAL_POLL_RD;
    }
    return 0;
}
