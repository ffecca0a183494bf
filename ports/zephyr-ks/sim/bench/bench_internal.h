// Between the bench's own files (not for models).
#pragma once

#include "bench.h"

// Joins the nets of two pins (wiring-file time only, before bench_start).
void bench_join(bench_pin_t a, bench_pin_t b);
// Whether two pins are on one net.
bool bench_same_net(bench_pin_t a, bench_pin_t b);

// The trace: opened by bench_open, its header written by bench_trace_start
// (after every model started), closed by bench_trace_close.
int bench_trace_open(const char *path);
void bench_trace_start(void);
void bench_trace_close(void);
// The pin signals the core declares, one per pin.
void bench_trace_declare_pins(void);
void bench_trace_pin(bench_pin_t pin, bench_level level);

// The control channel: listening socket and its thread.
int bench_control_open(const char *path);
void bench_control_close(void);
// The commands of the core (set, get, watch, list, help).
extern const bench_command bench_core_commands[];

// The uptime of the board in ticks, as recorded in the trace and events.
int64_t bench_now_ticks(void);
// "12.3456": seconds of uptime with the tick's four decimals.
void bench_format_time(int64_t ticks, char *buf, size_t len);

// Adds the board's own parts (its LED); before the wiring file is read.
void bench_add_board_parts(void);
