// The console: one logical byte stream over the console channels, and the
// interpreter's standard-output and standard-input hooks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/runtime.h"

// Once only: board and port early hooks.
void serial_early_init(void);
// Board hook, then the port's console channel set-up.
void serial_init(void);
// True while a host program has the USB CDC console port open.
bool serial_usb_host_connected(void);
// True when some channel can show output to a watching user.
bool serial_connected(void);
// Number of input bytes waiting on all channels.
uint32_t serial_bytes_available(void);
// One input byte (first channel with data wins), or 255 when none.
char serial_read(void);
// Writes length bytes to every enabled channel; returns the count written.
uint32_t serial_write_substring(const char *text, uint32_t length);
// Writes a NUL-terminated text (not cooked, not captured).
void serial_write(const char *text);
// Prints a message through standard output (cooked and captured).
void serial_write_compressed(om_rom_error_text_t message);
// Set the flag and return its previous value.
bool serial_console_write_disable(bool disabled);
bool serial_display_write_disable(bool disabled);

// True when the console's input has ended for good and nothing waits on
// any channel. Only a host console ends (the simulator's standard input at
// its end); the board's USB port never does.
bool serial_input_ended(void);

// The host runner's streams: standard output keeps plain LF line ends, and
// standard error (descriptor 2 and the runner's tracebacks) goes to
// `error_write` when it is not null. With `plain_input` standard input is a
// pipe or a file, not a terminal: input() takes a line up to LF as it comes,
// without the line editor's echo. The board's console (the default) cooks LF
// into CR LF, has no separate error stream and edits lines.
void serial_set_host_streams(bool plain_lf, void (*error_write)(const char *text, size_t length),
                             bool plain_input);
bool serial_input_is_plain(void);
// The next character of text input: from the console a CR arrives as LF
// (Enter on a terminal sends CR); plain input arrives as it is, as a host
// Python reads its piped standard input. -1 at the end of input.
int serial_read_text_char(void);

// Interpreter hooks.
// Next input byte; blocks, running background callbacks while it waits.
// -1 at the end of input (serial_input_ended).
int om_hal_stdin_rx_chr(void);
// Raw standard output: captured by a running boot capture, then written.
void om_hal_stdout_tx_strn(const char *text, size_t length);
void om_hal_stdout_tx_str(const char *text);
// Standard output with every LF not preceded by CR (within the call) sent as
// CR LF (unchanged for the host runner, see serial_set_host_streams).
void om_hal_stdout_tx_strn_cooked(const char *text, size_t length);
// Standard error: cooked standard output, or the host runner's error stream.
void om_hal_stderr_tx_strn_cooked(const char *text, size_t length);

// Ready flags of om_hal_stdio_poll (the stream poll request's values).
#define OM_HAL_POLL_RD (0x0001)
// Of the flags asked, only the read flag is ever reported (1 when bytes wait).
uintptr_t om_hal_stdio_poll(uintptr_t flags);

// The console channel: the board's USB CDC console port (on the simulated
// board a pseudo-terminal or the terminal it was started from). A constant
// record of functions, all called on the main thread; the channel's own
// receive context fills its queue.
struct serial_channel_t {
    // Bytes waiting in the receive queue.
    uint32_t (*rx_count)(void);
    // The oldest received byte (0..255), or -1 when the queue is empty.
    int (*read_byte)(void);
    // Writes all bytes (dropped when no host listens).
    void (*write)(const char *text, uint32_t length);
    // True while a host program has the port open.
    bool (*host_connected)(void);
    // True when the input has ended for good and the queue is empty; null
    // for a channel whose input never ends. A port may stop the board
    // there instead of answering (the simulator's terminal console does:
    // the main thread asks only when it waits for input).
    bool (*input_ended)(void);
};

// Installs the console channel (null: no console function). serial_init
// installs the port's; tests install their own.
void serial_set_usb_console(const serial_channel_t *channel);

// The port side.
// The channel's output side, usable from the first output on; null when the
// board has no console channel.
const serial_channel_t *port_serial_early_init(void);
// Starts reception; the channel, or null when the console function is off.
const serial_channel_t *port_serial_init(void);

// The other channels the console spreads over, provided by the web-socket
// console and the display terminal (absent ones answer "no client", "not
// started").
bool websocket_connected(void);
// Bytes waiting from the web-socket client.
uint32_t websocket_available(void);
// Next byte from the client, or 255 when none.
char websocket_read_char(void);
// One text frame to the client; dropped without a client.
void websocket_write(const char *text, size_t length);
bool supervisor_terminal_started(void);
// Draws the bytes on the display terminal; the count it consumed (all of
// them without a terminal).
uint32_t supervisor_terminal_write(const char *text, uint32_t length);
