// The board module: the board's names for its pins and its pre-wired buses.
// The table is generated from the board description into the build's
// board/ directory.
#pragma once

#include "py/objfun.h"

extern const om_obj_dict_t board_module_globals;
extern const om_obj_module_t board_module;

// The bus functions the table names: each returns the board's one bus
// object of that kind.
extern const om_obj_fun_builtin_fixed_t board_uart_obj;
extern const om_obj_fun_builtin_fixed_t board_i2c0_obj;
extern const om_obj_fun_builtin_fixed_t board_i2c1_obj;
extern const om_obj_fun_builtin_fixed_t board_spi_obj;
