// The busio module table.
#include "py/obj.h"
#include "py/objmodule.h"
#include "shared-bindings/busio/I2C.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/busio/UART.h"

extern const om_obj_module_t busio_module;

static const om_rom_map_elem_t busio_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_busio)},
    {OM_ROM_QSTR(OM_QSTR_I2C), OM_ROM_PTR(&busio_i2c_type)},
    {OM_ROM_QSTR(OM_QSTR_SPI), OM_ROM_PTR(&busio_spi_type)},
    {OM_ROM_QSTR(OM_QSTR_UART), OM_ROM_PTR(&busio_uart_type)},
};
static OM_DEFINE_CONST_DICT(busio_module_globals, busio_module_globals_table);

OM_DEFINE_CONST_MODULE(busio_module, busio_module_globals);
