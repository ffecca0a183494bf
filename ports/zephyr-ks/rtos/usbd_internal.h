// Internal interface between the USB device stack and its classes (not for
// callers outside the RTOS layer).
#pragma once

#include <cstddef>
#include <cstdint>

#include <zephyr/drivers/usb/udc.h>
#include <zephyr/usb/usbd.h>

struct usbd_class_node;

struct usbd_class_api {
    uint8_t n_interfaces;
    uint8_t n_endpoint_numbers;   // endpoint numbers used (an IN and an OUT may share one)
    // Writes the class's interface descriptors (interfaces from node->first_iface,
    // endpoint numbers from node->first_ep); returns the length, at most room.
    size_t (*descriptors)(struct usbd_class_node *node, uint8_t *buf, size_t room);
    // Once, from usbd_init: 0 or a negative errno.
    int (*init)(struct usbd_class_node *node);
    // The host chose the configuration (enable) or left it, by a reset, a
    // SET_CONFIGURATION 0 or the cable going (disable). Called on the
    // controller's context; must not block.
    void (*enable)(struct usbd_class_node *node);
    void (*disable)(struct usbd_class_node *node);
    // A class request to one of the class's interfaces (as udc_callbacks.control).
    int (*control)(struct usbd_class_node *node, const struct usb_setup_packet *setup, uint8_t *data, size_t len);
    bool (*may_clear_halt)(struct usbd_class_node *node, uint8_t ep);
    // usbd_shutdown: back to the state before init.
    void (*shutdown)(struct usbd_class_node *node);
};

struct usbd_class_node {
    const char *name;
    const struct usbd_class_api *api;
    void *data;
    struct usbd_context *ctx;   // set while registered
    uint8_t first_iface;
    uint8_t first_ep;
};

// The class instances: "cdc_acm_0", "cdc_acm_1" (usbd_cdc_acm.cpp) and
// "msc_0" (usbd_msc.cpp).
extern struct usbd_class_node ks_usbd_cdc_acm_0;
extern struct usbd_class_node ks_usbd_cdc_acm_1;
extern struct usbd_class_node ks_usbd_msc_0;

// The controller of the context a class is registered in.
const struct device *ks_usbd_controller(struct usbd_class_node *node);

// Little-endian 16-bit store.
static inline void ks_put_le16(uint8_t *p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
