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

// This port does not read the clock, the sensors or the reset cause; it
// reports the board's nominal values.
uint32_t common_hal_mcu_processor_get_frequency(void) { return 150000000; }

float common_hal_mcu_processor_get_temperature(void) { return 0.0f; }

float common_hal_mcu_processor_get_voltage(void) { return 3.3f; }

mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason(void) { return RESET_REASON_UNKNOWN; }
