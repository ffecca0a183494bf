// digitalio.DriveMode members, told apart by identity and printed as
// digitalio.DriveMode.<name>.
#include "py/omprint.h"
#include "shared-bindings/digitalio/DigitalInOut.h"

// The members are bare constant objects that share one type and differ only in address. Python
// code reaches them through the type's locals dictionary, and printing compares self with one of
// the addresses to choose the name.
const om_obj_base_t digitalio_drive_mode_push_pull_obj = {&digitalio_drive_mode_type};
const om_obj_base_t digitalio_drive_mode_open_drain_obj = {&digitalio_drive_mode_type};

static const om_rom_map_elem_t digitalio_drive_mode_locals_table[] = {
    {OM_ROM_QSTR(OM_QSTR_PUSH_PULL), OM_ROM_PTR(&digitalio_drive_mode_push_pull_obj)},
    {OM_ROM_QSTR(OM_QSTR_OPEN_DRAIN), OM_ROM_PTR(&digitalio_drive_mode_open_drain_obj)},
};
static OM_DEFINE_CONST_DICT(digitalio_drive_mode_locals, digitalio_drive_mode_locals_table);

static void digitalio_drive_mode_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    (void)kind;
    // The test names the open-drain object and lets PUSH_PULL cover the rest, so a member added to
    // the table alone would print as digitalio.DriveMode.PUSH_PULL.
    qstr name = self == om_obj_from_ptr(&digitalio_drive_mode_open_drain_obj) ? OM_QSTR_OPEN_DRAIN : OM_QSTR_PUSH_PULL;
    om_printf(print, "%q.%q.%q", OM_QSTR_digitalio, OM_QSTR_DriveMode, name);
}

OM_DEFINE_CONST_OBJ_TYPE(digitalio_drive_mode_type, OM_QSTR_DriveMode, OM_TYPE_FLAG_NONE,
                         OM_SLOT(print, digitalio_drive_mode_print),
                         OM_SLOT(locals_dict, &digitalio_drive_mode_locals));
