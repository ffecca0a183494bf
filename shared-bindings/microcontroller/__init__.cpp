// The microcontroller module's Python face.
#include "shared-bindings/microcontroller/__init__.h"

#include "py/objfun.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/microcontroller/Processor.h"
#include "shared-bindings/microcontroller/ResetReason.h"
#include "shared-bindings/nvm/ByteArray.h"

// Lets Python code wait, mask interrupts and control resets through the functions the port
// implements. The wrappers convert their argument where there is one, call the port and return
// None, except for the reset, which does not come back. The globals table publishes them next to
// the processor and nvm instances and the module's types.
static om_obj_t mcu_delay_us(om_obj_t delay_obj) {
    common_hal_mcu_delay_us((uint32_t)om_obj_get_int(delay_obj));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_1(mcu_delay_us_obj, mcu_delay_us);

// Takes no argument and keeps no count here; nesting is tracked below this layer, so a script must
// pair each disable with one enable.
static om_obj_t mcu_disable_interrupts(void) {
    common_hal_mcu_disable_interrupts();
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_0(mcu_disable_interrupts_obj, mcu_disable_interrupts);

static om_obj_t mcu_enable_interrupts(void) {
    common_hal_mcu_enable_interrupts();
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_0(mcu_enable_interrupts_obj, mcu_enable_interrupts);

static om_obj_t mcu_on_next_reset(om_obj_t run_mode_obj) {
    // The conversion runs first, so an object that is not a RunMode member raises before the port
    // is told anything.
    common_hal_mcu_on_next_reset(mcu_runmode_from_obj(run_mode_obj));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_1(mcu_on_next_reset_obj, mcu_on_next_reset);

// The port function is declared noreturn, which is why no object is returned here.
static om_obj_t mcu_reset(void) { common_hal_mcu_reset(); }
static OM_DEFINE_CONST_FUN_OBJ_0(mcu_reset_obj, mcu_reset);

// The names are case sensitive: Pin is the type and pin is a module. Likewise cpu is the instance
// and Processor its type. watchdog is present but None, so reading it raises no AttributeError.
static const om_rom_map_elem_t microcontroller_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_microcontroller)},
    {OM_ROM_QSTR(OM_QSTR_cpu), OM_ROM_PTR(&common_hal_mcu_processor_obj)},
    {OM_ROM_QSTR(OM_QSTR_delay_us), OM_ROM_PTR(&mcu_delay_us_obj)},
    {OM_ROM_QSTR(OM_QSTR_disable_interrupts), OM_ROM_PTR(&mcu_disable_interrupts_obj)},
    {OM_ROM_QSTR(OM_QSTR_enable_interrupts), OM_ROM_PTR(&mcu_enable_interrupts_obj)},
    {OM_ROM_QSTR(OM_QSTR_on_next_reset), OM_ROM_PTR(&mcu_on_next_reset_obj)},
    {OM_ROM_QSTR(OM_QSTR_reset), OM_ROM_PTR(&mcu_reset_obj)},
    {OM_ROM_QSTR(OM_QSTR_nvm), OM_ROM_PTR(&common_hal_mcu_nvm_obj)},
    {OM_ROM_QSTR(OM_QSTR_watchdog), om_const_none},
    {OM_ROM_QSTR(OM_QSTR_ResetReason), OM_ROM_PTR(&mcu_reset_reason_type)},
    {OM_ROM_QSTR(OM_QSTR_RunMode), OM_ROM_PTR(&mcu_runmode_type)},
    {OM_ROM_QSTR(OM_QSTR_Pin), OM_ROM_PTR(&mcu_pin_type)},
    {OM_ROM_QSTR(OM_QSTR_pin), OM_ROM_PTR(&mcu_pin_module)},
    {OM_ROM_QSTR(OM_QSTR_Processor), OM_ROM_PTR(&mcu_processor_type)},
};
static OM_DEFINE_CONST_DICT(microcontroller_module_globals, microcontroller_module_globals_table);

OM_DEFINE_CONST_MODULE(microcontroller_module, microcontroller_module_globals);
