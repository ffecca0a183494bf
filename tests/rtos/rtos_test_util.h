// Helpers shared by the RTOS layer tests.
#pragma once

#include <zephyr/kernel.h>

#include <functional>

namespace ks_test {

// Ticks of uptime since `start`.
inline int64_t ticks_since(int64_t start) { return k_uptime_ticks() - start; }

// Spins (without sleeping, so a held critical section stays held) for `ms`.
inline void busy_wait_ms(int ms) {
    int64_t end = k_uptime_ticks() + (int64_t)ms * 10;
    while (k_uptime_ticks() < end) {
    }
}

// Polls `done` until it holds or `ms` pass; true when it held.
inline bool wait_for(const std::function<bool()> &done, int ms = 2000) {
    int64_t end = k_uptime_ticks() + (int64_t)ms * 10;
    while (!done()) {
        if (k_uptime_ticks() > end) {
            return false;
        }
        k_msleep(1);
    }
    return true;
}

}  // namespace ks_test
