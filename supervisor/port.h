// The port layer: what a board port supplies to the supervisor.
//
// The outer (port) heap, the main thread's stack bounds, the 1 ms tick and
// raw time, idling until something happens, rebooting, and board hooks. The
// supervisor and the interpreter call only these; everything board- or
// RTOS-specific stays below them.
//
// Contexts: every function runs on the main thread unless its comment says
// otherwise. The heap functions are not locked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "supervisor/shared/safe_mode.h"

// ---- Start-up and reset ----------------------------------------------------

// Sets up the port (main thread priority, the tick timer, the wake-up
// event). Returns the safe-mode reason the hardware asks for at start.
safe_mode_t port_init(void);
// Warm reboot; does not return.
[[noreturn]] void reset_cpu(void);
// Hooks run around each run of user code and at start-up.
void reset_port(void);
void reset_port_early(void);
void reset_board(void);
void board_init(void);
// After each run of the program (code.py or a requested file), with the
// script runner's result flags (EXEC_RESULT_...).
void port_program_ended(int32_t return_code);

// ---- Stack -----------------------------------------------------------------

// Lowest usable address of the main thread's stack (the stack grows down to
// it), and the address just above its usable part.
uint32_t *port_stack_get_limit(void);
uint32_t *port_stack_get_top(void);

// ---- Port heap -------------------------------------------------------------

// Creates the port heap; call once before any port_malloc.
void port_heap_init(void);
// Memory that outlives an interpreter run. Null when neither the port heap
// nor the system allocator has room. dma_capable has no effect on this board.
void *port_malloc(size_t size, bool dma_capable = false);
// Returns a block from port_malloc/port_realloc to the heap it came from;
// null does nothing.
void port_free(void *ptr);
// Resizes a port block (null allocates). Returns null on failure, leaving
// the block as it was.
void *port_realloc(void *ptr, size_t size, bool dma_capable = false);
// The largest request port_malloc can currently satisfy from the port heap
// itself (65536 when there is no port heap).
size_t port_heap_get_largest_free_size(void);
// Frees a block that lives on the interpreter heap or on the port heap.
void kestrun_free_obj(void *obj);

// ---- Time ------------------------------------------------------------------

// Time since start in 1/1024 s raw ticks; *subticks (when not null) gets the
// 1/32768 s remainder (0..31).
uint64_t port_get_raw_ticks(uint8_t *subticks);
// Starts and stops the 1 ms periodic timer that calls supervisor_tick().
void port_enable_tick(void);
void port_disable_tick(void);

// ---- Idling ----------------------------------------------------------------

// Asks the next port_idle_until_interrupt to end no later than `ticks` raw
// ticks from now; of several requests the earliest wins.
void port_interrupt_after_ticks(uint32_t ticks);
// Waits until port_wake_main_task is called (or was called since the last
// idle ended) or the requested time passes; then forgets the request.
void port_idle_until_interrupt(void);
// Ends the main thread's idle. Any context: threads and interrupts.
void port_wake_main_task(void);
// Sleeps the calling thread; negative counts as 0.
void port_task_sleep_ms(int32_t ms);

// ---- Critical section, interrupt wake-up, kernel log ------------------------

// Holds off interrupts and other threads until the matching exit, which
// takes the key this returns. Nestable; any context.
unsigned int port_critical_enter(void);
void port_critical_exit(unsigned int key);
// Wakes native code blocked in a wait of the port so that a keyboard
// interrupt just made pending is raised soon (any context); the init sets
// this up once (later calls do nothing). For the interpreter's scheduler.
void port_interrupt_wake_init(void);
void port_interrupt_wake(void);
// Writes a low-level diagnostic to the RTOS kernel log (never the Python
// console). Any context.
void port_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- Random source ---------------------------------------------------------

// Fills buf with len bytes from the hardware random source; false when the
// source fails (buf is then undefined).
bool port_random_bytes(uint8_t *buf, size_t len);

// ---- Saved word, boot button, background hooks -----------------------------

// A word that survives a warm reset on boards that keep one (not this one).
uint32_t port_get_saved_word(void);
void port_set_saved_word(uint32_t word);
bool port_boot_button_pressed(void);
// Writes port details to the boot output (nothing here).
void port_boot_info(void);
void port_background_task(void);
void port_background_tick(void);
void port_start_background_tick(void);
void port_finish_background_tick(void);
// Marks port-owned roots for the interpreter's collector.
void port_gc_collect(void);
