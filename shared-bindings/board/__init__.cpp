// The board's bus functions. The buses themselves are not part of this
// firmware yet, so each reports its bus as missing.
#include "shared-bindings/board/__init__.h"

#include "py/runtime.h"

[[noreturn]] static void raise_no_bus(qstr bus) {
    om_raise_NotImplementedError_varg(OM_ERROR_TEXT("No default %q bus"), bus);
}

static om_obj_t board_uart(void) { raise_no_bus(OM_QSTR_UART); }
OM_DEFINE_CONST_FUN_OBJ_0(board_uart_obj, board_uart);

static om_obj_t board_i2c0(void) { raise_no_bus(OM_QSTR_I2C); }
OM_DEFINE_CONST_FUN_OBJ_0(board_i2c0_obj, board_i2c0);

static om_obj_t board_i2c1(void) { raise_no_bus(OM_QSTR_I2C); }
OM_DEFINE_CONST_FUN_OBJ_0(board_i2c1_obj, board_i2c1);

static om_obj_t board_spi(void) { raise_no_bus(OM_QSTR_SPI); }
OM_DEFINE_CONST_FUN_OBJ_0(board_spi_obj, board_spi);
