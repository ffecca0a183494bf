// microcontroller.RunMode members, told apart by identity and printed as
// microcontroller.RunMode.<name>.
#include "shared-bindings/microcontroller/RunMode.h"

#include "py/omprint.h"
#include "py/runtime.h"

// Represents each run mode by one constant object that holds only its type, so a member is known
// by its address. The locals table publishes the objects under their Python names, while two
// parallel arrays link object, name and enum number. Both the argument conversion and the printer
// go through mcu_runmode_from_obj.
const om_obj_base_t mcu_runmode_uf2_obj = {&mcu_runmode_type};
const om_obj_base_t mcu_runmode_normal_obj = {&mcu_runmode_type};
const om_obj_base_t mcu_runmode_safe_mode_obj = {&mcu_runmode_type};
const om_obj_base_t mcu_runmode_bootloader_obj = {&mcu_runmode_type};

static const om_rom_map_elem_t mcu_runmode_locals_table[] = {
    {OM_ROM_QSTR(OM_QSTR_UF2), OM_ROM_PTR(&mcu_runmode_uf2_obj)},
    {OM_ROM_QSTR(OM_QSTR_NORMAL), OM_ROM_PTR(&mcu_runmode_normal_obj)},
    {OM_ROM_QSTR(OM_QSTR_SAFE_MODE), OM_ROM_PTR(&mcu_runmode_safe_mode_obj)},
    {OM_ROM_QSTR(OM_QSTR_BOOTLOADER), OM_ROM_PTR(&mcu_runmode_bootloader_obj)},
};
static OM_DEFINE_CONST_DICT(mcu_runmode_locals, mcu_runmode_locals_table);

// The members in mcu_runmode_t order.
static const om_obj_base_t *const runmode_members[] = {
    &mcu_runmode_uf2_obj, &mcu_runmode_normal_obj, &mcu_runmode_safe_mode_obj, &mcu_runmode_bootloader_obj};
// Indexed by the same number as runmode_members, so the two arrays and the enum must change
// together.
static const qstr runmode_names[] = {OM_QSTR_UF2, OM_QSTR_NORMAL, OM_QSTR_SAFE_MODE, OM_QSTR_BOOTLOADER};

// Searches by address and returns the position as the mode: SAFE_MODE matches at i = 2, which is
// RUNMODE_SAFE_MODE.
mcu_runmode_t mcu_runmode_from_obj(om_obj_t obj) {
    for (size_t i = 0; i < sizeof(runmode_members) / sizeof(runmode_members[0]); ++i) {
        if (obj == om_obj_from_ptr(runmode_members[i])) {
            return (mcu_runmode_t)i;
        }
    }
    // Reached when no member matched; the call raises, so no return value is needed.
    om_arg_error_invalid(OM_QSTR_run_mode);
}

static void mcu_runmode_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    (void)kind;
    om_printf(print, "%q.%q.%q", OM_QSTR_microcontroller, OM_QSTR_RunMode, runmode_names[mcu_runmode_from_obj(self)]);
}

OM_DEFINE_CONST_OBJ_TYPE(mcu_runmode_type, OM_QSTR_RunMode, OM_TYPE_FLAG_NONE, OM_SLOT(print, mcu_runmode_print),
                         OM_SLOT(locals_dict, &mcu_runmode_locals));
