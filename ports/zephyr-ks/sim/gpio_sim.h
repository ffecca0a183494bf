// The simulated GPIO controllers' own calls, besides the RTOS GPIO API.
#pragma once

// Waits until every edge interrupt queued so far has been delivered, or
// timeout_ms passed (a thread holding the critical section holds delivery
// off). The control channel calls it after each command, so that the next
// command's changes come after the handlers saw this one's.
void gpio_sim_wait_edges(int timeout_ms);
