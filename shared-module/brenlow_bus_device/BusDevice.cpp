// The bus-device helpers over any bus object: the lock is taken around each
// transaction by trying it until it is had, with the background callbacks
// running in between (so USB and network work go on while another user
// holds the bus).
#include "shared-module/brenlow_bus_device/BusDevice.h"

#include "py/objint.h"
#include "py/objstr.h"
#include "py/omhooks.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared/runtime/interrupt_char.h"

// Runs bus transactions for I2C and SPI devices by calling the bus object's Python methods by
// name. A transaction takes the lock first and gives it back last; for SPI, configuring and
// selecting come after the lock, deselecting before the unlock. Both device kinds share the lock
// loop but differ when an interrupt is pending: I2C returns quietly, SPI raises.
static om_obj_t call_method(om_obj_t obj, qstr name, size_t n_args, size_t n_kw, const om_obj_t *args) {
    // Two slots for what the method lookup stores, then up to eight values. A keyword takes two,
    // its name and its value, so n_args + 2 * n_kw must not exceed 8; the four keywords of the SPI
    // configure call fill it exactly.
    om_obj_t call[2 + 8];
    om_load_method(obj, name, call);
    for (size_t i = 0; i < n_args + 2 * n_kw; ++i) {
        call[2 + i] = args[i];
    }
    return om_call_method_n_kw(n_args, n_kw, call);
}

// Tries bus.try_lock() until it gives True. Gives up when an exception is
// pending; with raise_pending the pending exception is raised then.
static void lock_bus(om_obj_t bus, bool raise_pending) {
    while (!om_obj_is_true(call_method(bus, OM_QSTR_try_lock, 0, 0, nullptr))) {
        // Looked at only after a failed try, so a free bus is still taken while an interrupt is
        // pending.
        if (om_hal_is_interrupted()) {
            if (raise_pending) {
                om_handle_pending(OM_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
            }
            return;
        }
        background_callback_run_all();
    }
}

void common_hal_brenlow_bus_device_i2cdevice_construct(brenlow_bus_device_i2cdevice_obj_t *self, om_obj_t i2c,
                                                       uint8_t device_address, bool probe) {
    self->i2c = i2c;
    self->device_address = device_address;
    if (!probe) {
        return;
    }
    common_hal_brenlow_bus_device_i2cdevice_lock(self);
    om_obj_t address = om_obj_new_small_int(device_address);
    om_obj_t found = call_method(i2c, OM_QSTR_probe, 1, 0, &address);
    // Unlocking comes before the result is judged, because the raise below does not return and
    // would leave the bus locked.
    common_hal_brenlow_bus_device_i2cdevice_unlock(self);
    if (!om_obj_is_true(found)) {
        om_raise_ValueError_varg(OM_ERROR_TEXT("No I2C device at address: 0x%x"), device_address);
    }
}

void common_hal_brenlow_bus_device_i2cdevice_lock(brenlow_bus_device_i2cdevice_obj_t *self) {
    lock_bus(self->i2c, false);
}

void common_hal_brenlow_bus_device_i2cdevice_unlock(brenlow_bus_device_i2cdevice_obj_t *self) {
    call_method(self->i2c, OM_QSTR_unlock, 0, 0, nullptr);
}

void common_hal_brenlow_bus_device_spidevice_construct(brenlow_bus_device_spidevice_obj_t *self, om_obj_t spi,
                                                       om_obj_t chip_select, bool cs_active_value, uint32_t baudrate,
                                                       uint8_t polarity, uint8_t phase, uint8_t extra_clocks) {
    self->spi = spi;
    self->chip_select = chip_select;
    self->cs_active_value = cs_active_value;
    self->baudrate = baudrate;
    self->polarity = polarity;
    self->phase = phase;
    self->extra_clocks = extra_clocks;
    // None means there is no select line to drive; enter and exit make the same test.
    if (chip_select != om_const_none) {
        digitalinout_switch_to_output(chip_select, true, DRIVE_MODE_PUSH_PULL);
    }
}

om_obj_t common_hal_brenlow_bus_device_spidevice_enter(brenlow_bus_device_spidevice_obj_t *self) {
    // Raising here leaves before the bus is configured or the device selected.
    lock_bus(self->spi, true);
    om_obj_t kw[8] = {
        om_obj_new_qstr(OM_QSTR_baudrate), om_obj_new_int_from_uint(self->baudrate),
        om_obj_new_qstr(OM_QSTR_polarity), om_obj_new_small_int(self->polarity),
        om_obj_new_qstr(OM_QSTR_phase),    om_obj_new_small_int(self->phase),
        om_obj_new_qstr(OM_QSTR_bits),     om_obj_new_small_int(8),
    };
    // The settings are applied on each entry, since another user of the bus may have changed them,
    // and before selection, so the device does not see the lines change while selected.
    call_method(self->spi, OM_QSTR_configure, 0, 4, kw);
    if (self->chip_select != om_const_none) {
        digitalinout_set_value(self->chip_select, self->cs_active_value);
    }
    return self->spi;
}

void common_hal_brenlow_bus_device_spidevice_exit(brenlow_bus_device_spidevice_obj_t *self) {
    if (self->chip_select != om_const_none) {
        digitalinout_set_value(self->chip_select, !self->cs_active_value);
    }
    if (self->extra_clocks > 0) {
        // A one-byte buffer of 0xFF, once per eight clocks (rounded up).
        om_obj_t ff = om_obj_new_bytes(reinterpret_cast<const uint8_t *>("\xff"), 1);
        // Rounds up to whole bytes: 1 to 8 clocks send one byte, 9 give (9 + 7) / 8 = 2.
        unsigned n = (self->extra_clocks + 7u) / 8u;
        for (unsigned i = 0; i < n; ++i) {
            call_method(self->spi, OM_QSTR_write, 1, 0, &ff);
        }
    }
    // The lock is held through the extra clocks, so other users that honour it cannot cut in
    // before they are sent.
    call_method(self->spi, OM_QSTR_unlock, 0, 0, nullptr);
}
