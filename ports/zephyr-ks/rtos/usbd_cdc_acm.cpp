// USB CDC ACM class instances "cdc_acm_0" and "cdc_acm_1": the interface
// association, the communication interface (with its notification
// endpoint) and the data interface (bulk OUT and IN) each function shows
// the host. Line coding and control-line requests are accepted and kept.
#include <errno.h>
#include <string.h>

#include "usbd_internal.h"

namespace {

constexpr uint8_t CDC_SET_LINE_CODING = 0x20;
constexpr uint8_t CDC_GET_LINE_CODING = 0x21;
constexpr uint8_t CDC_SET_CONTROL_LINE_STATE = 0x22;

struct acm_t {
    uint8_t line_coding[7];   // rate (LE32), stop bits, parity, data bits
    uint16_t control_lines;   // bit 0 DTR, bit 1 RTS
};

acm_t acm[2] = {{{0x00, 0xC2, 0x01, 0x00, 0, 0, 8}, 0}, {{0x00, 0xC2, 0x01, 0x00, 0, 0, 8}, 0}};

size_t acm_descriptors(struct usbd_class_node *node, uint8_t *buf, size_t room) {
    uint8_t c = node->first_iface;
    uint8_t notify = (uint8_t)(USB_EP_DIR_IN | node->first_ep);
    uint8_t data_out = (uint8_t)(node->first_ep + 1);
    uint8_t data_in = (uint8_t)(USB_EP_DIR_IN | (node->first_ep + 1));
    // clang-format off
    const uint8_t d[] = {
        8, 0x0B, c, 2, 0x02, 0x02, 0x00, 0,              // interface association: CDC, ACM
        9, 0x04, c, 0, 1, 0x02, 0x02, 0x00, 0,           // communication interface
        5, 0x24, 0x00, 0x10, 0x01,                       // CDC header 1.10
        5, 0x24, 0x01, 0x00, (uint8_t)(c + 1),           // call management
        4, 0x24, 0x02, 0x02,                             // ACM: line coding and control lines
        5, 0x24, 0x06, c, (uint8_t)(c + 1),              // union
        7, 0x05, notify, 0x03, 16, 0, 16,                // notification endpoint (interrupt)
        9, 0x04, (uint8_t)(c + 1), 0, 2, 0x0A, 0x00, 0x00, 0,   // data interface
        7, 0x05, data_out, 0x02, 64, 0, 0,               // bulk OUT
        7, 0x05, data_in, 0x02, 64, 0, 0,                // bulk IN
    };
    // clang-format on
    if (room < sizeof(d)) {
        return 0;
    }
    memcpy(buf, d, sizeof(d));
    return sizeof(d);
}

acm_t *acm_of(struct usbd_class_node *node) { return static_cast<acm_t *>(node->data); }

int acm_control(struct usbd_class_node *node, const struct usb_setup_packet *setup, uint8_t *data, size_t len) {
    acm_t *a = acm_of(node);
    switch (setup->bRequest) {
        case CDC_SET_LINE_CODING:
            if (len < sizeof(a->line_coding)) {
                return -EINVAL;
            }
            memcpy(a->line_coding, data, sizeof(a->line_coding));
            return 0;
        case CDC_GET_LINE_CODING: {
            size_t n = len < sizeof(a->line_coding) ? len : sizeof(a->line_coding);
            memcpy(data, a->line_coding, n);
            return (int)n;
        }
        case CDC_SET_CONTROL_LINE_STATE:
            a->control_lines = setup->wValue;
            return 0;
        default:
            return -ENOTSUP;
    }
}

void acm_disable(struct usbd_class_node *node) { acm_of(node)->control_lines = 0; }

const struct usbd_class_api acm_api = {
    2, 2, acm_descriptors, nullptr, nullptr, acm_disable, acm_control, nullptr, acm_disable,
};

}  // namespace

struct usbd_class_node ks_usbd_cdc_acm_0 = {"cdc_acm_0", &acm_api, &acm[0], nullptr, 0, 0};
struct usbd_class_node ks_usbd_cdc_acm_1 = {"cdc_acm_1", &acm_api, &acm[1], nullptr, 0, 0};
