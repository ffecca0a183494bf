// microcontroller.ResetReason: numbered members.
#pragma once

#include "py/obj.h"

// Numbers the reset causes from 0 to 7; ResetReason.cpp turns each one into a Python member, so a
// new cause needs its entries there too.
typedef enum {
    RESET_REASON_POWER_ON = 0,
    RESET_REASON_BROWNOUT = 1,
    RESET_REASON_SOFTWARE = 2,
    RESET_REASON_DEEP_SLEEP_ALARM = 3,
    RESET_REASON_RESET_PIN = 4,
    RESET_REASON_WATCHDOG = 5,
    RESET_REASON_UNKNOWN = 6,
    RESET_REASON_RESCUE_DEBUG = 7,
} mcu_reset_reason_t;

extern const om_obj_type_t mcu_reset_reason_type;
