// The microcontroller module: the processor, interrupt masking, reset
// control. The port implements the common_hal_mcu_ functions.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-bindings/microcontroller/RunMode.h"

extern const om_obj_module_t microcontroller_module;

void common_hal_mcu_delay_us(uint32_t delay);
// Nestable: only the outermost disable masks, only the matching enable
// unmasks. An enable without a disable resets into safe mode.
void common_hal_mcu_disable_interrupts(void);
void common_hal_mcu_enable_interrupts(void);
void common_hal_mcu_on_next_reset(mcu_runmode_t runmode);
// Flushes the drive and resets the processor.
[[noreturn]] void common_hal_mcu_reset(void);
