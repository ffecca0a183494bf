// microcontroller.ResetReason members, printed as
// microcontroller.ResetReason.<name>.
#include "shared-bindings/microcontroller/ResetReason.h"

#include "py/enum.h"

// Builds the ResetReason enumeration that Python code sees. The KS_ENUM_VALUE lines tie each
// member's name to its number from the header, the locals table makes the members reachable as
// attributes of the type, and the print slot writes a member with its module name in front. The
// type object at the end joins the table and the printer.
KS_ENUM_VALUE(mcu_reset_reason, POWER_ON, OM_QSTR_POWER_ON, RESET_REASON_POWER_ON);
KS_ENUM_VALUE(mcu_reset_reason, BROWNOUT, OM_QSTR_BROWNOUT, RESET_REASON_BROWNOUT);
KS_ENUM_VALUE(mcu_reset_reason, SOFTWARE, OM_QSTR_SOFTWARE, RESET_REASON_SOFTWARE);
KS_ENUM_VALUE(mcu_reset_reason, DEEP_SLEEP_ALARM, OM_QSTR_DEEP_SLEEP_ALARM, RESET_REASON_DEEP_SLEEP_ALARM);
KS_ENUM_VALUE(mcu_reset_reason, RESET_PIN, OM_QSTR_RESET_PIN, RESET_REASON_RESET_PIN);
KS_ENUM_VALUE(mcu_reset_reason, WATCHDOG, OM_QSTR_WATCHDOG, RESET_REASON_WATCHDOG);
KS_ENUM_VALUE(mcu_reset_reason, UNKNOWN, OM_QSTR_UNKNOWN, RESET_REASON_UNKNOWN);
KS_ENUM_VALUE(mcu_reset_reason, RESCUE_DEBUG, OM_QSTR_RESCUE_DEBUG, RESET_REASON_RESCUE_DEBUG);

// A member needs an entry here as well as its KS_ENUM_VALUE line, since attribute lookup on the
// type goes through this dictionary.
static const om_rom_map_elem_t mcu_reset_reason_locals_table[] = {
    KS_ENUM_MAP(mcu_reset_reason, POWER_ON, OM_QSTR_POWER_ON),
    KS_ENUM_MAP(mcu_reset_reason, BROWNOUT, OM_QSTR_BROWNOUT),
    KS_ENUM_MAP(mcu_reset_reason, SOFTWARE, OM_QSTR_SOFTWARE),
    KS_ENUM_MAP(mcu_reset_reason, DEEP_SLEEP_ALARM, OM_QSTR_DEEP_SLEEP_ALARM),
    KS_ENUM_MAP(mcu_reset_reason, RESET_PIN, OM_QSTR_RESET_PIN),
    KS_ENUM_MAP(mcu_reset_reason, WATCHDOG, OM_QSTR_WATCHDOG),
    KS_ENUM_MAP(mcu_reset_reason, UNKNOWN, OM_QSTR_UNKNOWN),
    KS_ENUM_MAP(mcu_reset_reason, RESCUE_DEBUG, OM_QSTR_RESCUE_DEBUG),
};
static OM_DEFINE_CONST_DICT(mcu_reset_reason_locals, mcu_reset_reason_locals_table);

static void mcu_reset_reason_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    // The shared helper prints any such enumeration, so the module name has to be supplied here.
    ks_enum_obj_print_helper(OM_QSTR_microcontroller, print, self, kind);
}

// With no make_new slot the type offers scripts no constructor.
OM_DEFINE_CONST_OBJ_TYPE(mcu_reset_reason_type, OM_QSTR_ResetReason, OM_TYPE_FLAG_NONE,
                         OM_SLOT(print, mcu_reset_reason_print), OM_SLOT(locals_dict, &mcu_reset_reason_locals));
