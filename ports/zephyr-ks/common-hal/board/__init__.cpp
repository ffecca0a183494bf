// The board's bus functions. Each bus object lives in static storage with
// the controller it wraps and is constructed by the first call only; later
// calls return it as it is (also after a deinit()).
#include "shared-bindings/board/__init__.h"

#include <zephyr/device.h>

#include "shared-bindings/busio/I2C.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/busio/UART.h"

static busio_uart_obj_t uart_obj;
static uint8_t uart_rx_buffer[128];
static bool uart_made;

static om_obj_t board_uart(void) {
    if (!uart_made) {
        common_hal_busio_uart_construct_from_device(&uart_obj, DEVICE_DT_GET(DT_NODELABEL(uart0)),
                                                    sizeof(uart_rx_buffer), uart_rx_buffer);
        uart_made = true;
    }
    return om_obj_from_ptr(&uart_obj);
}
OM_DEFINE_CONST_FUN_OBJ_0(board_uart_obj, board_uart);

static busio_i2c_obj_t i2c0_obj, i2c1_obj;
static bool i2c0_made, i2c1_made;

static om_obj_t board_i2c(busio_i2c_obj_t *obj, bool *made, const struct device *device) {
    if (!*made) {
        common_hal_busio_i2c_construct_from_device(obj, device);
        *made = true;
    }
    return om_obj_from_ptr(obj);
}

static om_obj_t board_i2c0(void) { return board_i2c(&i2c0_obj, &i2c0_made, DEVICE_DT_GET(DT_NODELABEL(i2c0))); }
OM_DEFINE_CONST_FUN_OBJ_0(board_i2c0_obj, board_i2c0);

static om_obj_t board_i2c1(void) { return board_i2c(&i2c1_obj, &i2c1_made, DEVICE_DT_GET(DT_NODELABEL(i2c1))); }
OM_DEFINE_CONST_FUN_OBJ_0(board_i2c1_obj, board_i2c1);

static busio_spi_obj_t spi_obj;
static bool spi_made;

static om_obj_t board_spi(void) {
    if (!spi_made) {
        common_hal_busio_spi_construct_from_device(&spi_obj, DEVICE_DT_GET(DT_NODELABEL(pio0_spi0)));
        spi_made = true;
    }
    return om_obj_from_ptr(&spi_obj);
}
OM_DEFINE_CONST_FUN_OBJ_0(board_spi_obj, board_spi);
