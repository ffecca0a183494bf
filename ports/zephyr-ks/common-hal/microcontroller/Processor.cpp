// The processor's unique ID: the RTOS hardware-info device ID, padded with
// zero bytes to the fixed length the microcontroller module reports.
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
