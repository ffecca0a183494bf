// Views of the port layer's state for the port itself and its tests.
#pragma once

#include <cstddef>

#include <zephyr/kernel.h>

#include "lib/tlsf/tlsf.h"

// Bytes of RAM between the end of the firmware's static image and the end
// of the SRAM given to the kernel; the port heap covers exactly this.
constexpr size_t PORT_HEAP_REGION_SIZE = 350584;
// The SRAM size, the largest block the port heap is built for.
constexpr size_t PORT_HEAP_MAX_BLOCK_SIZE = 0x82000;

// The port heap's allocator, null before port_heap_init or when the region
// was skipped.
tlsf_t port_heap_tlsf(void);
// The heap's pool, null when there is none.
tlsf_pool_t port_heap_pool(void);
// True when ptr lies in the RAM region the port heap manages.
bool port_heap_owns(const void *ptr);

// Given by port_interrupt_wake whenever a keyboard interrupt is scheduled:
// native code blocked in an RTOS wait (a Wi-Fi scan polling it) wakes up and
// lets the interrupt be raised. Set up by port_interrupt_wake_init.
extern struct k_sem om_interrupt_sem;

// The number of port_idle_until_interrupt calls so far: a wait that idles
// adds a few, one that spins adds none.
uint32_t port_idle_wait_count(void);
