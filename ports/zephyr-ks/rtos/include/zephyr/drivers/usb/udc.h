// USB device controller driver API: the part the device stack uses.
//
// The controller moves whole transfers. An OUT read returns the bytes of
// the transfer the host sent (fewer than asked when the host's transfer
// was short: that ends it); an IN write queues one transfer for the host.
// Control requests from the host reach the stack through the `control`
// callback, bus events through `event`; both run on the controller's own
// context, never with the controller's internal lock held.
#pragma once

#include <cstddef>
#include <cstdint>

#include <zephyr/device.h>
#include <zephyr/kernel.h>

// A control request's setup stage, as on the wire.
struct usb_setup_packet {
    uint8_t bmRequestType;
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    uint16_t wLength;
};

enum udc_event_type {
    UDC_EVT_VBUS_READY,     // the cable is in
    UDC_EVT_VBUS_REMOVED,   // the cable is out: the host is gone
    UDC_EVT_RESET,          // bus reset: back to the default state
};

struct udc_callbacks {
    void (*event)(void *ctx, enum udc_event_type type);
    // A control request. Host-to-device: data holds the wLength bytes of
    // the data stage. Device-to-host: the answer goes into data (room for
    // len bytes). Returns the answer's length (0 for no data), or a
    // negative errno to stall the request.
    int (*control)(void *ctx, const struct usb_setup_packet *setup, uint8_t *data, size_t len);
    // True when the host may clear the halt of endpoint ep now (a class
    // may keep an endpoint halted until its own reset request).
    bool (*may_clear_halt)(void *ctx, uint8_t ep);
};

#define USB_EP_DIR_IN 0x80
#define USB_EP_IS_IN(ep) (((ep) & USB_EP_DIR_IN) != 0)

// The driver's calls; dev is the controller's record (ks_device_zephyr_udc0
// on this board, whose driver is the simulated board's controller).
//
// Registers the stack's callbacks (a later call replaces them). 0 or -ENODEV.
int udc_init(const struct device *dev, const struct udc_callbacks *cb, void *ctx);
// Connects the device to the bus (pull-up on): the host may enumerate it.
int udc_enable(const struct device *dev);
// Disconnects it.
int udc_disable(const struct device *dev);
// True when the controller reports the cable through VBUS events.
bool udc_can_detect_vbus(const struct device *dev);
// Bytes received (the transfer ends there when fewer than len), or
// -ESHUTDOWN when the bus went away or was reset, -ECONNRESET when a flush
// ended the wait, -EAGAIN on timeout. A halted OUT endpoint receives nothing.
int udc_ep_read(const struct device *dev, uint8_t ep, void *buf, size_t len, k_timeout_t timeout);
// Queues one IN transfer: len, or -ESHUTDOWN, -EAGAIN.
int udc_ep_write(const struct device *dev, uint8_t ep, const void *buf, size_t len, k_timeout_t timeout);
// Halts (STALL) an endpoint. An IN halt takes effect after the transfers
// already queued; an OUT halt discards what the host has sent.
int udc_ep_set_halt(const struct device *dev, uint8_t ep);
int udc_ep_clear_halt(const struct device *dev, uint8_t ep);
// Drops the transfers queued on an endpoint (an IN halt stays).
int udc_ep_flush(const struct device *dev, uint8_t ep);
