// brenlow_bus_device.spi_device.SPIDevice: a bus, a chip select and the
// configuration it is used with; a `with` block holds the bus, configured
// and with the device selected.
#include "py/objfun.h"
#include "py/runtime.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-module/brenlow_bus_device/BusDevice.h"

// Ties a bus to a chip select and one set of clock settings for use in a with block. The
// constructor parses the arguments and passes them to the shared-module code, and entering and
// leaving the block are thin wrappers over that code's enter and exit calls. This type has no
// transfer methods of its own, so a script transfers through the object that entering returns.
static brenlow_bus_device_spidevice_obj_t *self_of(om_obj_t self_in) {
    return om_obj_to_ptr<brenlow_bus_device_spidevice_obj_t>(self_in);
}

static om_obj_t spidevice_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args) {
    (void)type;
    // The order must match the table below, since these values index the parsed results.
    enum { ARG_spi, ARG_chip_select, ARG_cs_active_value, ARG_baudrate, ARG_polarity, ARG_phase, ARG_extra_clocks };
    static const om_arg_t allowed[] = {
        {OM_QSTR_spi, OM_ARG_REQUIRED | OM_ARG_OBJ, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_chip_select, OM_ARG_OBJ, {.u_rom_obj = om_const_none}},
        {OM_QSTR_cs_active_value, OM_ARG_KW_ONLY | OM_ARG_BOOL, {.u_bool = false}},
        {OM_QSTR_baudrate, OM_ARG_KW_ONLY | OM_ARG_INT, {.u_int = 100000}},
        {OM_QSTR_polarity, OM_ARG_KW_ONLY | OM_ARG_INT, {.u_int = 0}},
        {OM_QSTR_phase, OM_ARG_KW_ONLY | OM_ARG_INT, {.u_int = 0}},
        {OM_QSTR_extra_clocks, OM_ARG_KW_ONLY | OM_ARG_INT, {.u_int = 0}},
    };
    om_arg_val_t vals[7];
    om_arg_parse_all_kw_array(n_args, n_kw, args, 7, allowed, vals);
    // None is accepted and means no chip select object; anything else must be a DigitalInOut. The
    // check runs before the allocation, so a wrong type leaves no half-built device.
    om_obj_t cs = om_arg_validate_type_or_none(vals[ARG_chip_select].u_obj, &digitalio_digitalinout_type,
                                               OM_QSTR_chip_select);
    brenlow_bus_device_spidevice_obj_t *self = om_obj_malloc(brenlow_bus_device_spidevice_obj_t,
                                                             &brenlow_bus_device_spidevice_type);
    // With just a bus given, this passes no chip select, an active value of false, 100000 baud,
    // polarity 0, phase 0 and no extra clocks.
    common_hal_brenlow_bus_device_spidevice_construct(
        self, vals[ARG_spi].u_obj, cs, vals[ARG_cs_active_value].u_bool, (uint32_t)vals[ARG_baudrate].u_int,
        (uint8_t)vals[ARG_polarity].u_int, (uint8_t)vals[ARG_phase].u_int, (uint8_t)vals[ARG_extra_clocks].u_int);
    return om_obj_from_ptr(self);
}

static om_obj_t spidevice_obj___enter__(om_obj_t self_in) {
    // The result is whatever the shared-module call returns, where I2CDevice returns itself.
    return common_hal_brenlow_bus_device_spidevice_enter(self_of(self_in));
}
static OM_DEFINE_CONST_FUN_OBJ_1(spidevice___enter___obj, spidevice_obj___enter__);

// Takes self and the three exception values of the with protocol; the None result lets an
// exception from the block propagate.
static om_obj_t spidevice_obj___exit__(size_t n_args, const om_obj_t *args) {
    (void)n_args;
    common_hal_brenlow_bus_device_spidevice_exit(self_of(args[0]));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(spidevice___exit___obj, 4, 4, spidevice_obj___exit__);

static const om_rom_map_elem_t spidevice_locals_dict_table[] = {
    {OM_ROM_QSTR(OM_QSTR___enter__), OM_ROM_PTR(&spidevice___enter___obj)},
    {OM_ROM_QSTR(OM_QSTR___exit__), OM_ROM_PTR(&spidevice___exit___obj)},
};
static OM_DEFINE_CONST_DICT(spidevice_locals_dict, spidevice_locals_dict_table);

OM_DEFINE_CONST_OBJ_TYPE(brenlow_bus_device_spidevice_type, OM_QSTR_SPIDevice, OM_TYPE_FLAG_NONE,
                         OM_SLOT(make_new, spidevice_make_new), OM_SLOT(locals_dict, &spidevice_locals_dict));
