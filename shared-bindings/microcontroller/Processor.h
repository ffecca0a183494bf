// microcontroller.Processor: the one processor object and what the port
// reports about the processor.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-bindings/microcontroller/ResetReason.h"

// Bytes of the processor's unique ID.
#define COMMON_HAL_MCU_PROCESSOR_UID_LENGTH 32

extern const om_obj_type_t mcu_processor_type;
// microcontroller.cpu
extern const om_obj_base_t common_hal_mcu_processor_obj;

// Fills raw_id with COMMON_HAL_MCU_PROCESSOR_UID_LENGTH bytes.
void common_hal_mcu_processor_get_uid(uint8_t raw_id[]);
uint32_t common_hal_mcu_processor_get_frequency(void);
// Degrees Celsius; NaN when unknown.
float common_hal_mcu_processor_get_temperature(void);
// Volts; NaN when unknown.
float common_hal_mcu_processor_get_voltage(void);
mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason(void);
