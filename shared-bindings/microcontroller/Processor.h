// The processor.
#pragma once

#include <cstdint>

// Bytes of the processor's unique ID.
#define COMMON_HAL_MCU_PROCESSOR_UID_LENGTH 32

// Fills raw_id with COMMON_HAL_MCU_PROCESSOR_UID_LENGTH bytes.
void common_hal_mcu_processor_get_uid(uint8_t raw_id[]);
