// The simulated board's USB device controller, seen from the cable's other
// end: the host side that the simulated USB host (usb_host_sim.cpp) and
// tests drive. The device side is the controller driver API
// (<zephyr/drivers/usb/udc.h>) on the device record ks_device_zephyr_udc0.
//
// Transfers are whole: a bulk OUT transfer is delivered to the device as
// the bytes it holds (a device read ends early at its end, as a short
// packet ends a transfer on the wire), a bulk IN read takes one transfer
// the device queued. Every host call returns a count or a negative errno:
// -ENODEV when the device is not on the bus (cable out, or the device
// has not connected), -EPIPE when the endpoint is halted (STALL),
// -ETIMEDOUT when nothing came within the timeout.
#pragma once

#include <cstddef>
#include <cstdint>

#include <zephyr/drivers/usb/udc.h>

// Cable in: VBUS present. The device connects when its stack enables it.
void udc_sim_plug(void);
// Cable out: the device sees VBUS go, every transfer in flight fails.
void udc_sim_unplug(void);
bool udc_sim_plugged(void);
// Whether the controller reports VBUS at all (the default: yes). Set before
// the stack initialises; without it the device connects at once when
// enabled and the cable counts as in.
void udc_sim_set_vbus_detect(bool detect);
// Waits until the device is connected (plugged and enabled). 0 or -ETIMEDOUT.
int udc_sim_wait_connected(int timeout_ms);
bool udc_sim_connected(void);
// Bus reset from the host: the device returns to its default state.
int udc_sim_bus_reset(void);
// A control transfer on endpoint 0: length of the device's answer (IN) or
// 0 (OUT), -EPIPE when the device stalled it.
int udc_sim_control(uint8_t request_type, uint8_t request, uint16_t value, uint16_t index, void *data,
                    uint16_t length);
// Bulk transfers: bytes moved. An OUT transfer returns once the device has
// taken all of it.
int udc_sim_bulk_out(uint8_t ep, const void *data, size_t len, int timeout_ms);
int udc_sim_bulk_in(uint8_t ep, void *buf, size_t len, int timeout_ms);
// CLEAR_FEATURE(ENDPOINT_HALT) through the device's stack.
int udc_sim_clear_halt(uint8_t ep);
