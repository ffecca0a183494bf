// digitalio.Direction members, told apart by identity and printed as
// digitalio.Direction.<name>.
#include "py/omprint.h"
#include "shared-bindings/digitalio/DigitalInOut.h"

// Two constant objects hold nothing but a type pointer, so a member is recognised by its address
// alone. The locals dictionary makes them attributes of the type, and the printer turns the
// address back into a name.
const om_obj_base_t digitalio_direction_input_obj = {&digitalio_direction_type};
const om_obj_base_t digitalio_direction_output_obj = {&digitalio_direction_type};

static const om_rom_map_elem_t digitalio_direction_locals_table[] = {
    {OM_ROM_QSTR(OM_QSTR_INPUT), OM_ROM_PTR(&digitalio_direction_input_obj)},
    {OM_ROM_QSTR(OM_QSTR_OUTPUT), OM_ROM_PTR(&digitalio_direction_output_obj)},
};
static OM_DEFINE_CONST_DICT(digitalio_direction_locals, digitalio_direction_locals_table);

static void digitalio_direction_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    (void)kind;
    // Only the address of the output object selects OUTPUT. Every other self prints as INPUT, so a
    // further member would need a test of its own.
    qstr name = self == om_obj_from_ptr(&digitalio_direction_output_obj) ? OM_QSTR_OUTPUT : OM_QSTR_INPUT;
    om_printf(print, "%q.%q.%q", OM_QSTR_digitalio, OM_QSTR_Direction, name);
}

OM_DEFINE_CONST_OBJ_TYPE(digitalio_direction_type, OM_QSTR_Direction, OM_TYPE_FLAG_NONE,
                         OM_SLOT(print, digitalio_direction_print), OM_SLOT(locals_dict, &digitalio_direction_locals));
