// The brenlow_bus_device package and its two sub-modules.
#include "py/objmodule.h"
#include "shared-module/brenlow_bus_device/BusDevice.h"

// Builds three constant module objects: one sub-module for each device type, and the package that
// holds both. The sub-modules are static, so the package's table is the route by which this code
// exposes them, and they must be defined before it.
static const om_rom_map_elem_t i2c_device_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_brenlow_bus_device_dot_i2c_device)},
    {OM_ROM_QSTR(OM_QSTR_I2CDevice), OM_ROM_PTR(&brenlow_bus_device_i2cdevice_type)},
};
static OM_DEFINE_CONST_DICT(i2c_device_module_globals, i2c_device_module_globals_table);
static OM_DEFINE_CONST_MODULE(brenlow_bus_device_i2c_device_module, i2c_device_module_globals);

static const om_rom_map_elem_t spi_device_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_brenlow_bus_device_dot_spi_device)},
    {OM_ROM_QSTR(OM_QSTR_SPIDevice), OM_ROM_PTR(&brenlow_bus_device_spidevice_type)},
};
static OM_DEFINE_CONST_DICT(spi_device_module_globals, spi_device_module_globals_table);
static OM_DEFINE_CONST_MODULE(brenlow_bus_device_spi_device_module, spi_device_module_globals);

// A const object at namespace scope has internal linkage in C++ unless it was first declared
// extern, so this declaration keeps the definition below visible to other files.
extern const om_obj_module_t brenlow_bus_device_module;

// The keys are the short attribute names, while each sub-module's own __name__ carries the package
// prefix.
static const om_rom_map_elem_t brenlow_bus_device_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_brenlow_bus_device)},
    {OM_ROM_QSTR(OM_QSTR_i2c_device), OM_ROM_PTR(&brenlow_bus_device_i2c_device_module)},
    {OM_ROM_QSTR(OM_QSTR_spi_device), OM_ROM_PTR(&brenlow_bus_device_spi_device_module)},
};
static OM_DEFINE_CONST_DICT(brenlow_bus_device_module_globals, brenlow_bus_device_module_globals_table);

OM_DEFINE_CONST_MODULE(brenlow_bus_device_module, brenlow_bus_device_module_globals);
