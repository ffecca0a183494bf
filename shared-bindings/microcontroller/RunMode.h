// microcontroller.RunMode: identity members.
#pragma once

#include "py/obj.h"

typedef enum {
    RUNMODE_UF2 = 0,
    RUNMODE_NORMAL = 1,
    RUNMODE_SAFE_MODE = 2,
    RUNMODE_BOOTLOADER = 3,
} mcu_runmode_t;

extern const om_obj_type_t mcu_runmode_type;
extern const om_obj_base_t mcu_runmode_uf2_obj;
extern const om_obj_base_t mcu_runmode_normal_obj;
extern const om_obj_base_t mcu_runmode_safe_mode_obj;
extern const om_obj_base_t mcu_runmode_bootloader_obj;

// The mode of a member; ValueError naming run_mode for anything else.
mcu_runmode_t mcu_runmode_from_obj(om_obj_t obj);
