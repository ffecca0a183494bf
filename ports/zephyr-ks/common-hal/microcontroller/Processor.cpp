// The processor: its unique ID (the RTOS hardware-info device ID, padded with
// zero bytes to the fixed length the microcontroller module reports) and
// the nominal clock, sensor values and reset cause.
#include <cstring>

#include <zephyr/drivers/hwinfo.h>
#include <zephyr/sys/printk.h>

#include "shared-bindings/microcontroller/Processor.h"

void common_hal_mcu_processor_get_uid(uint8_t raw_id[]) {
    memset(raw_id, 0, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
    ssize_t len = hwinfo_get_device_id(raw_id, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
    if (len < 0) {
        printk("UID retrieval failed: %d\n", (int)len);
        memset(raw_id, 0, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
    } else if (len < COMMON_HAL_MCU_PROCESSOR_UID_LENGTH) {
        printk("UID shorter %d than defined length %d\n", (int)len, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
    }
}

// This port does not read the clock or the sensors; it reports the board's
// nominal values.
uint32_t common_hal_mcu_processor_get_frequency(void) { return 150000000; }

float common_hal_mcu_processor_get_temperature(void) { return 0.0f; }

float common_hal_mcu_processor_get_voltage(void) { return 3.3f; }

// From the RTOS reset cause; a start whose cause the hardware does not tell
// (or a fault lock-up, which has no member of its own) is UNKNOWN.
mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason(void) {
    uint32_t cause = 0;
    if (hwinfo_get_reset_cause(&cause) != 0) {
        return RESET_REASON_UNKNOWN;
    }
    if (cause & RESET_BROWNOUT) {
        return RESET_REASON_BROWNOUT;
    }
    if (cause & RESET_WATCHDOG) {
        return RESET_REASON_WATCHDOG;
    }
    if (cause & RESET_DEBUG) {
        return RESET_REASON_RESCUE_DEBUG;
    }
    if (cause & RESET_PIN) {
        return RESET_REASON_RESET_PIN;
    }
    if (cause & RESET_SOFTWARE) {
        return RESET_REASON_SOFTWARE;
    }
    if (cause & RESET_POR) {
        return RESET_REASON_POWER_ON;
    }
    return RESET_REASON_UNKNOWN;
}
