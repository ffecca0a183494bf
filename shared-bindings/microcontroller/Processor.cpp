// microcontroller.Processor: read-only properties of the one processor
// object, microcontroller.cpu.
#include "shared-bindings/microcontroller/Processor.h"

#include "py/enum.h"
#include "py/objarray.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objproperty.h"
#include "py/runtime.h"

// A float property, None when the port cannot tell (NaN).
static om_obj_t float_or_none(float f) { return f != f ? om_const_none : om_obj_new_float(f); }

// Like the other getters, this ignores self, as there is one processor, and asks the port on each
// read instead of keeping a value.
static om_obj_t mcu_processor_get_frequency(om_obj_t self) {
    (void)self;
    // The unsigned conversion keeps the whole uint32_t range; through a signed 32-bit value,
    // anything from 2147483648 up would turn negative.
    return om_obj_new_int_from_uint(common_hal_mcu_processor_get_frequency());
}
static OM_DEFINE_CONST_FUN_OBJ_1(mcu_processor_get_frequency_obj, mcu_processor_get_frequency);
static OM_PROPERTY_GETTER(mcu_processor_frequency_obj, &mcu_processor_get_frequency_obj);

static om_obj_t mcu_processor_get_reset_reason(om_obj_t self) {
    (void)self;
    // Translates the port's C enumeration value into the matching Python member of the reset
    // reason type.
    return ks_enum_find(&mcu_reset_reason_type, common_hal_mcu_processor_get_reset_reason());
}
static OM_DEFINE_CONST_FUN_OBJ_1(mcu_processor_get_reset_reason_obj, mcu_processor_get_reset_reason);
static OM_PROPERTY_GETTER(mcu_processor_reset_reason_obj, &mcu_processor_get_reset_reason_obj);

static om_obj_t mcu_processor_get_temperature(om_obj_t self) {
    (void)self;
    // NaN is the one value that differs from itself, so an unknown temperature becomes None and
    // does not slip into later arithmetic as a number.
    return float_or_none(common_hal_mcu_processor_get_temperature());
}
static OM_DEFINE_CONST_FUN_OBJ_1(mcu_processor_get_temperature_obj, mcu_processor_get_temperature);
static OM_PROPERTY_GETTER(mcu_processor_temperature_obj, &mcu_processor_get_temperature_obj);

static om_obj_t mcu_processor_get_uid(om_obj_t self) {
    (void)self;
    // sizeof(raw_id) gives the full 32 bytes below because this is an array in this scope; in the
    // function that fills it, the parameter is only a pointer.
    uint8_t raw_id[COMMON_HAL_MCU_PROCESSOR_UID_LENGTH];
    common_hal_mcu_processor_get_uid(raw_id);
    return om_obj_new_bytearray(sizeof(raw_id), raw_id);
}
static OM_DEFINE_CONST_FUN_OBJ_1(mcu_processor_get_uid_obj, mcu_processor_get_uid);
static OM_PROPERTY_GETTER(mcu_processor_uid_obj, &mcu_processor_get_uid_obj);

static om_obj_t mcu_processor_get_voltage(om_obj_t self) {
    (void)self;
    // An unknown voltage also arrives as NaN and is returned as None, so scripts need to test for
    // None before calculating.
    return float_or_none(common_hal_mcu_processor_get_voltage());
}
static OM_DEFINE_CONST_FUN_OBJ_1(mcu_processor_get_voltage_obj, mcu_processor_get_voltage);
static OM_PROPERTY_GETTER(mcu_processor_voltage_obj, &mcu_processor_get_voltage_obj);

static const om_rom_map_elem_t mcu_processor_locals_table[] = {
    {OM_ROM_QSTR(OM_QSTR_frequency), OM_ROM_PTR(&mcu_processor_frequency_obj)},
    {OM_ROM_QSTR(OM_QSTR_reset_reason), OM_ROM_PTR(&mcu_processor_reset_reason_obj)},
    {OM_ROM_QSTR(OM_QSTR_temperature), OM_ROM_PTR(&mcu_processor_temperature_obj)},
    {OM_ROM_QSTR(OM_QSTR_uid), OM_ROM_PTR(&mcu_processor_uid_obj)},
    {OM_ROM_QSTR(OM_QSTR_voltage), OM_ROM_PTR(&mcu_processor_voltage_obj)},
};
static OM_DEFINE_CONST_DICT(mcu_processor_locals, mcu_processor_locals_table);

// There is no make_new slot, so Python code cannot construct a Processor and uses the constant
// instance below. The accessor flag goes with the properties in the locals dictionary.
OM_DEFINE_CONST_OBJ_TYPE(mcu_processor_type, OM_QSTR_Processor, OM_TYPE_FLAG_HAS_SPECIAL_ACCESSORS,
                         OM_SLOT(locals_dict, &mcu_processor_locals));

// Holds only its type pointer. As the getters fetch everything from the port, there is no state to
// initialise and the object can be constant.
const om_obj_base_t common_hal_mcu_processor_obj = {&mcu_processor_type};
