// The bus-device helpers: a bus with a device address (I2CDevice) or a
// chip-select line and a configuration (SPIDevice). Every call to the bus
// goes through Python method lookup, so any object with the bus methods
// serves as the bus.
#pragma once

#include <cstdint>

#include "py/obj.h"

struct brenlow_bus_device_i2cdevice_obj_t {
    om_obj_base_t base;
    om_obj_t i2c;
    uint8_t device_address;
};

struct brenlow_bus_device_spidevice_obj_t {
    om_obj_base_t base;
    om_obj_t spi;
    uint32_t baudrate;
    uint8_t polarity;
    uint8_t phase;
    uint8_t extra_clocks;
    om_obj_t chip_select;   // a DigitalInOut, or None
    bool cs_active_value;
};

extern const om_obj_type_t brenlow_bus_device_i2cdevice_type;
extern const om_obj_type_t brenlow_bus_device_spidevice_type;

// ValueError when probe finds nothing at the address.
void common_hal_brenlow_bus_device_i2cdevice_construct(brenlow_bus_device_i2cdevice_obj_t *self, om_obj_t i2c,
                                                       uint8_t device_address, bool probe);
// Takes the bus lock (trying until it is had, background callbacks
// running; gives up when a keyboard interrupt is pending).
void common_hal_brenlow_bus_device_i2cdevice_lock(brenlow_bus_device_i2cdevice_obj_t *self);
void common_hal_brenlow_bus_device_i2cdevice_unlock(brenlow_bus_device_i2cdevice_obj_t *self);

void common_hal_brenlow_bus_device_spidevice_construct(brenlow_bus_device_spidevice_obj_t *self, om_obj_t spi,
                                                       om_obj_t chip_select, bool cs_active_value, uint32_t baudrate,
                                                       uint8_t polarity, uint8_t phase, uint8_t extra_clocks);
// Lock, configure, select; returns the bus.
om_obj_t common_hal_brenlow_bus_device_spidevice_enter(brenlow_bus_device_spidevice_obj_t *self);
// Deselect, the extra clocks, unlock.
void common_hal_brenlow_bus_device_spidevice_exit(brenlow_bus_device_spidevice_obj_t *self);
