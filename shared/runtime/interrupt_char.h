// The interrupt character: the input byte that raises KeyboardInterrupt.
//
// The script runner sets it to Ctrl-C (3) just before user code starts and
// back to -1 (none) as soon as it ends. Console receive paths (which run in
// other threads) compare every received byte with it: on a match they drop
// the bytes queued so far and schedule a KeyboardInterrupt instead of
// queuing the byte. While it is -1, byte 3 is ordinary input.
#pragma once

#include <atomic>

#define CHAR_CTRL_C (3)

// Read by receive threads, written by the interpreter thread: a single word
// accessed atomically.
extern std::atomic<int> om_interrupt_char;

// c is a byte value, or -1 for none.
void om_hal_set_interrupt_char(int c);
// True while an exception (a keyboard interrupt, a reload) is pending.
bool om_hal_is_interrupted(void);
