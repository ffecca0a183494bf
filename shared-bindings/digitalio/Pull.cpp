// digitalio.Pull members, told apart by identity and printed as
// digitalio.Pull.<name>.
#include "py/omprint.h"
#include "shared-bindings/digitalio/DigitalInOut.h"

// Provides the two pull members as constant objects without data, listed in the type's locals
// dictionary and named again by the print function from their address.
const om_obj_base_t digitalio_pull_up_obj = {&digitalio_pull_type};
const om_obj_base_t digitalio_pull_down_obj = {&digitalio_pull_type};

static const om_rom_map_elem_t digitalio_pull_locals_table[] = {
    {OM_ROM_QSTR(OM_QSTR_UP), OM_ROM_PTR(&digitalio_pull_up_obj)},
    {OM_ROM_QSTR(OM_QSTR_DOWN), OM_ROM_PTR(&digitalio_pull_down_obj)},
};
static OM_DEFINE_CONST_DICT(digitalio_pull_locals, digitalio_pull_locals_table);

static void digitalio_pull_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    (void)kind;
    // UP is the fallback, not a checked case: only the address of the pull-down object gives DOWN.
    qstr name = self == om_obj_from_ptr(&digitalio_pull_down_obj) ? OM_QSTR_DOWN : OM_QSTR_UP;
    om_printf(print, "%q.%q.%q", OM_QSTR_digitalio, OM_QSTR_Pull, name);
}

OM_DEFINE_CONST_OBJ_TYPE(digitalio_pull_type, OM_QSTR_Pull, OM_TYPE_FLAG_NONE, OM_SLOT(print, digitalio_pull_print),
                         OM_SLOT(locals_dict, &digitalio_pull_locals));
