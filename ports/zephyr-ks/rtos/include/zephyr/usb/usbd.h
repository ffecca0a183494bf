// USB device stack: a device context with its string descriptors, one
// full-speed configuration and the classes registered into it, started and
// stopped by the firmware. The stack answers the host's standard control
// requests itself (descriptors, address, configuration, status, endpoint
// halts) and hands class requests and the bulk endpoints to the classes.
//
// Classes are instances known by name: "cdc_acm_0" and "cdc_acm_1" (CDC
// ACM serial functions, each with an interface association) and "msc_0"
// (mass storage, Bulk-Only Transport, over the LUNs defined with
// USBD_DEFINE_MSC_LUN, <zephyr/usb/class/usbd_msc.h>). Interfaces and
// endpoints are numbered in registration order.
//
// Every function returns 0 or a negative errno: -EINVAL for a bad
// argument, -EALREADY when already done, -EPERM when the device is in the
// wrong state for the call (for instance a change after usbd_init).
#pragma once

#include <cstddef>
#include <cstdint>

#include <zephyr/device.h>

enum usbd_speed {
    USBD_SPEED_FS = 1,
    USBD_SPEED_HS = 2,
};

// ---- String descriptors ----------------------------------------------------

enum usbd_str_desc_utype {
    USBD_DUT_STRING_LANG,
    USBD_DUT_STRING_MANUFACTURER,
    USBD_DUT_STRING_PRODUCT,
    USBD_DUT_STRING_SERIAL_NUMBER,
};

struct usbd_desc_node {
    struct usbd_desc_node *next;   // the stack's list
    enum usbd_str_desc_utype utype;
    const char *str;               // ASCII text (none for the language list)
    uint16_t langid;               // the language list's single entry
    uint8_t idx;                   // string index, assigned when added
};

#define USBD_DESC_LANG_DEFINE(name) struct usbd_desc_node name = {nullptr, USBD_DUT_STRING_LANG, nullptr, 0x0409, 0}
#define USBD_DESC_MANUFACTURER_DEFINE(name, text) \
    struct usbd_desc_node name = {nullptr, USBD_DUT_STRING_MANUFACTURER, text, 0, 0}
#define USBD_DESC_PRODUCT_DEFINE(name, text) struct usbd_desc_node name = {nullptr, USBD_DUT_STRING_PRODUCT, text, 0, 0}
#define USBD_DESC_SERIAL_NUMBER_DEFINE(name, text) \
    struct usbd_desc_node name = {nullptr, USBD_DUT_STRING_SERIAL_NUMBER, text, 0, 0}

// ---- Configurations ----------------------------------------------------------

#define USB_SCD_RESERVED 0x80
#define USB_SCD_SELF_POWERED 0x40
#define USB_SCD_REMOTE_WAKEUP 0x20

struct usbd_class_node;

struct usbd_config_node {
    uint8_t attributes;    // bmAttributes (USB_SCD_*; the reserved bit is added)
    uint8_t max_power;     // bMaxPower, in 2 mA units
    bool added;
    struct usbd_class_node *classes[8];   // in registration order
    size_t n_classes;
};

#define USBD_CONFIGURATION_DEFINE(name, attrib, power, desc_nd) \
    struct usbd_config_node name = {(uint8_t)(attrib), (uint8_t)(power), false, {}, 0}

// ---- Messages ------------------------------------------------------------------

enum usbd_msg_type {
    USBD_MSG_VBUS_READY = 0,     // the cable went in
    USBD_MSG_VBUS_REMOVED = 1,   // the cable came out
    USBD_MSG_RESUME,
    USBD_MSG_SUSPEND,
    USBD_MSG_RESET,
    USBD_MSG_CONFIGURATION,      // the host chose a configuration (status: its value)
};

struct usbd_msg {
    enum usbd_msg_type type;
    int status;
};

struct usbd_context;
typedef void (*usbd_msg_cb_t)(struct usbd_context *const ctx, const struct usbd_msg *const msg);

// ---- The device ----------------------------------------------------------------

struct usbd_context {
    const char *name;
    const struct device *dev;   // the controller
    uint16_t vid;
    uint16_t pid;
    void *impl;                 // the stack's own record
};

#define USBD_DEVICE_DEFINE(device_name, udc_dev, vendor_id, product_id) \
    struct usbd_context device_name = {#device_name, udc_dev, vendor_id, product_id, nullptr}

int usbd_add_descriptor(struct usbd_context *ctx, struct usbd_desc_node *node);
// Only full speed: USBD_SPEED_HS gives -ENOTSUP. One configuration.
int usbd_add_configuration(struct usbd_context *ctx, enum usbd_speed speed, struct usbd_config_node *config);
// Adds the class instance `name` to configuration number cfg (1) of the
// speed: -ENOENT for an unknown name, -EALREADY when already registered.
int usbd_register_class(struct usbd_context *ctx, const char *name, enum usbd_speed speed, uint8_t cfg);
int usbd_device_set_code_triple(struct usbd_context *ctx, enum usbd_speed speed, uint8_t base_class,
                                uint8_t subclass, uint8_t protocol);
int usbd_device_set_bcd_device(struct usbd_context *ctx, uint16_t bcd);
int usbd_self_powered(struct usbd_context *ctx, bool status);
// The callback gets the stack's messages on the stack's own thread.
int usbd_msg_register_cb(struct usbd_context *ctx, usbd_msg_cb_t cb);
// Builds the descriptors, initialises the classes and the controller.
int usbd_init(struct usbd_context *ctx);
// Connects the device to the bus; usbd_disable disconnects it.
int usbd_enable(struct usbd_context *ctx);
int usbd_disable(struct usbd_context *ctx);
bool usbd_can_detect_vbus(struct usbd_context *ctx);
// True while the host has configured the device.
bool usbd_is_configured(struct usbd_context *ctx);
// Undoes usbd_init and forgets descriptors, configuration and classes, so
// a context can be set up again (a warm start of the simulated board and
// tests).
int usbd_shutdown(struct usbd_context *ctx);
