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

// Interpreter hooks.
// Next input byte; blocks, running background callbacks while it waits.
int om_hal_stdin_rx_chr(void);
// Raw standard output: captured by a running boot capture, then written.
void om_hal_stdout_tx_strn(const char *text, size_t length);
void om_hal_stdout_tx_str(const char *text);
// Standard output with every LF not preceded by CR (within the call) sent as CR LF.
void om_hal_stdout_tx_strn_cooked(const char *text, size_t length);

// The port's console channel (the terminal of the simulated board).
// True when the channel can carry output to a user.
bool port_serial_connected(void);
// Bytes that can be read now without blocking.
uint32_t port_serial_bytes_available(void);
// One byte; only called when port_serial_bytes_available() > 0.
char port_serial_read(void);
// Writes all bytes; returns length.
uint32_t port_serial_write_substring(const char *text, uint32_t length);
