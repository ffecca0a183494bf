// The simulated board's power and reset controller (see power_sim.h).
#include "sim/power_sim.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <ks_rtos/boot.h>
#include <zephyr/device.h>
#include <zephyr/drivers/bootsel.h>
#include <zephyr/drivers/hwinfo.h>
#include <zephyr/drivers/retained_mem.h>
#include <zephyr/logging/log.h>

// Keeps a small block of retained bytes, a reset cause and a button state for the simulated board,
// all guarded by one mutex. power_sim_start fills them, either from hex text carried in the
// environment by the previous process image or from the command-line options, and then registers
// hand_over_retained, which writes the bytes back to the environment before a reboot. The driver
// calls below only read or change this state under the lock, so power_sim_start has to run before
// them for the carried bytes or options to be seen.
LOG_MODULE_REGISTER(power_sim);

namespace {

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
uint8_t retained[POWER_SIM_RETAINED_SIZE];
uint32_t reset_cause;
bool boot_button;

// Returns -1 for a non-digit, which no digit's value can equal; 'c' gives 2 + 10 = 12.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The environment's retained bytes: exactly 2 * POWER_SIM_RETAINED_SIZE hex
// digits. False for anything else.
bool decode_retained(const char *text, uint8_t *out) {
    // The exact length check comes first, so the loop's pairs of indexes stay inside the text.
    if (strlen(text) != 2 * POWER_SIM_RETAINED_SIZE) {
        return false;
    }
    for (size_t i = 0; i < POWER_SIM_RETAINED_SIZE; i++) {
        int hi = hex_digit(text[2 * i]);
        int lo = hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            // Bytes before the bad digit are already in out, so the caller must ignore out on
            // false.
            return false;
        }
        // For "3f", hi is 3 and lo is 15, giving 0x3f.
        out[i] = (uint8_t)(hi << 4 | lo);
    }
    return true;
}

// Before a reboot (and before the process stops, where it does no harm):
// the retained bytes go to the next process image.
void hand_over_retained(void) {
    char text[2 * POWER_SIM_RETAINED_SIZE + 1];
    pthread_mutex_lock(&lock);
    for (size_t i = 0; i < POWER_SIM_RETAINED_SIZE; i++) {
        // Each call writes two digits and a terminator, which the next pair overwrites; the last
        // terminator lands in the extra byte of text.
        snprintf(text + 2 * i, 3, "%02x", retained[i]);
    }
    pthread_mutex_unlock(&lock);
    setenv(POWER_SIM_ENV, text, 1);
}

bool range_ok(const struct device *dev, off_t offset, size_t size) {
    // The offset is checked before the subtraction, which would otherwise wrap. With 32 bytes,
    // offset 30 accepts size 2 but not 3, and offset 32 accepts only size 0.
    return dev == &ks_device_retained_mem && offset >= 0 && (size_t)offset <= POWER_SIM_RETAINED_SIZE &&
           size <= POWER_SIM_RETAINED_SIZE - (size_t)offset;
}

}  // namespace

int power_sim_check_saved_word(const char *text, uint32_t *word) {
    if (text == nullptr) {
        return -EINVAL;
    }
    char *end = nullptr;
    // strtoull sets errno only on failure, so a stale value would look like an overflow.
    errno = 0;
    unsigned long long v = strtoull(text, &end, 0);
    // strtoull accepts a minus sign and negates the result as unsigned, hence the explicit test.
    // Base 0 reads "0x10" as 16 and "010" as 8.
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || v > 0xffffffffull) {
        return -EINVAL;
    }
    *word = (uint32_t)v;
    return 0;
}

int power_sim_check_reset_cause(const char *text) {
    if (text != nullptr && (strcmp(text, "brownout") == 0 || strcmp(text, "hard-fault") == 0)) {
        return 0;
    }
    return -EINVAL;
}

void power_sim_start(void) {
    const char *carried = getenv(POWER_SIM_ENV);
    uint8_t bytes[POWER_SIM_RETAINED_SIZE] = {};
    bool warm = carried != nullptr && decode_retained(carried, bytes);
    if (carried != nullptr) {
        if (!warm) {
            LOG_WRN("%s is malformed: starting from power-on", POWER_SIM_ENV);
        }
        // Removed even when malformed, so the next image finds the variable only if the reboot
        // hook sets it again.
        unsetenv(POWER_SIM_ENV);
    }
    pthread_mutex_lock(&lock);
    if (warm) {
        memcpy(retained, bytes, sizeof(retained));
        reset_cause = RESET_SOFTWARE;
        boot_button = false;
    } else {
        memset(retained, 0, sizeof(retained));
        uint32_t word = 0;
        // An absent or invalid option leaves the word's four bytes at 0.
        if (power_sim_check_saved_word(ks_rtos_option("saved-word"), &word) == 0) {
            memcpy(retained, &word, sizeof(word));   // little-endian, as on the board
        }
        const char *cause = ks_rtos_option("reset-cause");
        reset_cause = 0;
        if (cause != nullptr && strcmp(cause, "brownout") == 0) {
            reset_cause = RESET_BROWNOUT;
        } else if (cause != nullptr && strcmp(cause, "hard-fault") == 0) {
            reset_cause = RESET_CPU_LOCKUP;
        }
        boot_button = ks_rtos_option("hold-boot-button") != nullptr;
    }
    pthread_mutex_unlock(&lock);
    // Registered on warm starts too, so the bytes survive several reboots in a row.
    ks_rtos_on_reboot(hand_over_retained);
}

void power_sim_set_boot_button(bool pressed) {
    pthread_mutex_lock(&lock);
    boot_button = pressed;
    pthread_mutex_unlock(&lock);
}

int bootsel_button_get(void) {
    pthread_mutex_lock(&lock);
    int pressed = boot_button ? 1 : 0;
    pthread_mutex_unlock(&lock);
    return pressed;
}

int hwinfo_get_reset_cause(uint32_t *cause) {
    pthread_mutex_lock(&lock);
    *cause = reset_cause;
    pthread_mutex_unlock(&lock);
    return 0;
}

int hwinfo_clear_reset_cause(void) {
    pthread_mutex_lock(&lock);
    reset_cause = 0;
    pthread_mutex_unlock(&lock);
    return 0;
}

ssize_t retained_mem_size(const struct device *dev) {
    return dev == &ks_device_retained_mem ? (ssize_t)POWER_SIM_RETAINED_SIZE : -ENODEV;
}

int retained_mem_read(const struct device *dev, off_t offset, uint8_t *buffer, size_t size) {
    if (!range_ok(dev, offset, size)) {
        return -EINVAL;
    }
    pthread_mutex_lock(&lock);
    memcpy(buffer, retained + offset, size);
    pthread_mutex_unlock(&lock);
    return 0;
}

int retained_mem_write(const struct device *dev, off_t offset, const uint8_t *buffer, size_t size) {
    if (!range_ok(dev, offset, size)) {
        return -EINVAL;
    }
    pthread_mutex_lock(&lock);
    memcpy(retained + offset, buffer, size);
    pthread_mutex_unlock(&lock);
    return 0;
}

int retained_mem_clear(const struct device *dev) {
    // A wrong device gives -ENODEV here, whereas read and write report it as -EINVAL through
    // range_ok.
    if (dev != &ks_device_retained_mem) {
        return -ENODEV;
    }
    pthread_mutex_lock(&lock);
    memset(retained, 0, sizeof(retained));
    pthread_mutex_unlock(&lock);
    return 0;
}
