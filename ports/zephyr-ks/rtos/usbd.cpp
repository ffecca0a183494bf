// USB device stack core: the device context, descriptors, the standard
// control requests, the message thread and the classes' life cycle.
//
// Control requests arrive on the controller's context and are answered
// there under the stack's lock; messages for the firmware's callback go
// through a queue to the stack's own thread, as on the board, so the
// callback may call back into the stack (usbd_enable on VBUS).
#include <errno.h>
#include <pthread.h>
#include <string.h>

#include <zephyr/kernel.h>
#include <zephyr/logging/log.h>

#include "usbd_internal.h"

// Collects one device's strings, configuration and classes into a single record, then answers the
// host's requests from it. Configuration comes before classes, both before usbd_init, which closes
// most setup calls, and usbd_enable comes last. Requests enter through on_control and
// control_locked, which build a descriptor, change the state or hand over to a class. Bus events
// enter through on_event, which may drop the configuration and then queues a message.
// usbd_shutdown releases the nodes and zeroes the record, so the cycle can start again with the
// same or another context.
LOG_MODULE_REGISTER(usbd);

namespace {

constexpr uint8_t REQ_GET_STATUS = 0;
constexpr uint8_t REQ_CLEAR_FEATURE = 1;
constexpr uint8_t REQ_SET_FEATURE = 3;
constexpr uint8_t REQ_SET_ADDRESS = 5;
constexpr uint8_t REQ_GET_DESCRIPTOR = 6;
constexpr uint8_t REQ_GET_CONFIGURATION = 8;
constexpr uint8_t REQ_SET_CONFIGURATION = 9;
constexpr uint8_t REQ_GET_INTERFACE = 10;
constexpr uint8_t REQ_SET_INTERFACE = 11;
constexpr uint8_t DESC_DEVICE = 1;
constexpr uint8_t DESC_CONFIGURATION = 2;
constexpr uint8_t DESC_STRING = 3;
constexpr uint16_t FEATURE_ENDPOINT_HALT = 0;

// usbd_register_class searches this table by name; an instance that is not listed gives -ENOENT.
struct usbd_class_node *const known_classes[] = {&ks_usbd_cdc_acm_0, &ks_usbd_cdc_acm_1, &ks_usbd_msc_0};

// Guarded by stack_lock. Nodes are held by pointer and belong to the caller, so they must outlive
// the registration, up to usbd_shutdown.
struct stack_t {
    struct usbd_context *ctx;
    struct usbd_desc_node *descs;
    uint8_t next_str_idx;
    struct usbd_config_node *config;
    uint8_t code_class, code_subclass, code_protocol;
    uint16_t bcd_device;
    bool self_powered;
    usbd_msg_cb_t msg_cb;
    // While false, on_control answers -ENODEV and the setup calls are open; once true, those calls
    // give -EPERM.
    bool initialized;
    bool enabled;
    uint8_t address;
    uint8_t configuration;   // 0 = not configured
};

// Class hooks run with this lock held, and a default mutex must not be locked again by its holder.
// A hook therefore must not call a usbd_ function that takes it; ks_usbd_controller takes no lock
// and can be used there.
pthread_mutex_t stack_lock = PTHREAD_MUTEX_INITIALIZER;
stack_t stack_state;

// The message thread and its queue (started once per process).
struct k_msgq msg_queue;
// Room for 16 messages; the count must match the one given to k_msgq_init in usbd_init.
char msg_buffer[16 * sizeof(struct usbd_msg)];
struct k_thread msg_thread;
K_THREAD_STACK_DEFINE(msg_stack, 64 * 1024);
// Kept outside stack_state so that the memset in usbd_shutdown does not clear it: a later
// usbd_init reuses the running thread and its queue.
bool msg_thread_started;

// Unlike bind, this never attaches a context, so enabling, disabling or shutting down an unbound
// context is refused instead of claiming the record.
stack_t *state_of(struct usbd_context *ctx) {
    if (ctx == nullptr || ctx->impl == nullptr) {
        return nullptr;
    }
    return static_cast<stack_t *>(ctx->impl);
}

// Binds a context to the one stack record the board has.
stack_t *bind(struct usbd_context *ctx) {
    if (ctx == nullptr) {
        return nullptr;
    }
    if (ctx->impl == nullptr) {
        // The record counts as taken until usbd_shutdown zeroes it. A second context gets nullptr,
        // which with_state reports as -EINVAL and usbd_init as -ENODEV.
        if (stack_state.ctx != nullptr && stack_state.ctx != ctx) {
            return nullptr;   // one device per board
        }
        memset(&stack_state, 0, sizeof(stack_state));
        stack_state.ctx = ctx;
        stack_state.next_str_idx = 1;
        stack_state.bcd_device = 0x0100;
        ctx->impl = &stack_state;
    }
    return static_cast<stack_t *>(ctx->impl);
}

// Must not wait: SET_CONFIGURATION posts with stack_lock held, and a callback on the message
// thread may be waiting for that lock, so a full queue would never empty. With 16 messages pending
// the new one is dropped.
void post_msg(enum usbd_msg_type type, int status) {
    struct usbd_msg msg = {type, status};
    if (k_msgq_put(&msg_queue, &msg, K_NO_WAIT) != 0) {
        LOG_WRN("message %d dropped", (int)type);
    }
}

void msg_thread_entry(void *, void *, void *) {
    for (;;) {
        struct usbd_msg msg;
        if (k_msgq_get(&msg_queue, &msg, K_FOREVER) != 0) {
            continue;
        }
        // The callback and context are copied under the lock, but the callback runs without it,
        // since it may call usbd_enable, which locks again. A message taken out while no context
        // or callback is set is discarded.
        pthread_mutex_lock(&stack_lock);
        usbd_msg_cb_t cb = stack_state.msg_cb;
        struct usbd_context *ctx = stack_state.ctx;
        pthread_mutex_unlock(&stack_lock);
        if (cb != nullptr && ctx != nullptr) {
            cb(ctx, &msg);
        }
    }
}

// Classes of the configuration (stack_lock held while reading the list).
void each_class(stack_t *s, void (*fn)(struct usbd_class_node *)) {
    if (s->config == nullptr) {
        return;
    }
    for (size_t i = 0; i < s->config->n_classes; i++) {
        fn(s->config->classes[i]);
    }
}

// Hooks are optional; the CDC ACM class, for example, leaves enable null.
void class_enable(struct usbd_class_node *c) {
    if (c->api->enable != nullptr) {
        c->api->enable(c);
    }
}

void class_disable(struct usbd_class_node *c) {
    if (c->api->disable != nullptr) {
        c->api->disable(c);
    }
}

// Leaves the configured state (lock held).
void unconfigure(stack_t *s) {
    // The disable hooks run just on the change from configured to not configured, so a second
    // reset in a row does not call them again.
    if (s->configuration != 0) {
        s->configuration = 0;
        each_class(s, class_disable);
    }
    // Cleared even if no configuration was chosen, as a bus reset puts a device back to address 0.
    // SET_CONFIGURATION 0 has to restore it.
    s->address = 0;
}

// Needs 18 bytes at d. It is built anew for each request from the current record.
size_t device_descriptor(stack_t *s, uint8_t *d) {
    d[0] = 18;
    d[1] = DESC_DEVICE;
    // USB 2.0 in binary-coded decimal, sent as 00 02.
    ks_put_le16(d + 2, 0x0200);
    d[4] = s->code_class;
    d[5] = s->code_subclass;
    d[6] = s->code_protocol;
    d[7] = 64;
    ks_put_le16(d + 8, s->ctx->vid);
    ks_put_le16(d + 10, s->ctx->pid);
    ks_put_le16(d + 12, s->bcd_device);
    // Index 0 tells the host there is no such string; the loop fills in those that were added.
    d[14] = d[15] = d[16] = 0;
    for (struct usbd_desc_node *n = s->descs; n != nullptr; n = n->next) {
        if (n->utype == USBD_DUT_STRING_MANUFACTURER) {
            d[14] = n->idx;
        } else if (n->utype == USBD_DUT_STRING_PRODUCT) {
            d[15] = n->idx;
        } else if (n->utype == USBD_DUT_STRING_SERIAL_NUMBER) {
            d[16] = n->idx;
        }
    }
    d[17] = s->config != nullptr ? 1 : 0;
    return 18;
}

// Classes write first, after a 9-byte gap, and the header is filled in last because total length
// and interface count are known only then. With both CDC ACM instances and mass storage: 9 + 66 +
// 66 + 23 = 164 bytes and 2 + 2 + 1 = 5 interfaces.
size_t config_descriptor(stack_t *s, uint8_t *d, size_t room) {
    if (s->config == nullptr || room < 9) {
        return 0;
    }
    size_t len = 9;
    uint8_t n_ifaces = 0;
    for (size_t i = 0; i < s->config->n_classes; i++) {
        struct usbd_class_node *c = s->config->classes[i];
        // Each class appends at the current end and may return at most the room it is given; a
        // larger result would make room - len wrap around for the next one.
        len += c->api->descriptors(c, d + len, room - len);
        n_ifaces = (uint8_t)(n_ifaces + c->api->n_interfaces);
    }
    d[0] = 9;
    d[1] = DESC_CONFIGURATION;
    ks_put_le16(d + 2, (uint16_t)len);
    d[4] = n_ifaces;
    // The configuration's value, which must agree with the 1 that SET_CONFIGURATION accepts.
    d[5] = 1;
    d[6] = 0;
    // Other attribute bits from the caller are masked out. Self power is reported if either the
    // configuration or usbd_self_powered says so.
    d[7] = (uint8_t)(USB_SCD_RESERVED | (s->config->attributes & (USB_SCD_SELF_POWERED | USB_SCD_REMOTE_WAKEUP)) |
                     (s->self_powered ? USB_SCD_SELF_POWERED : 0));
    // Copied unchanged, so the caller gives it in the descriptor's units of 2 mA.
    d[8] = s->config->max_power;
    return len;
}

// The request's language is not looked at: a string is returned as it is for whichever language
// the host names.
int string_descriptor(stack_t *s, uint8_t idx, uint8_t *d, size_t room) {
    for (struct usbd_desc_node *n = s->descs; n != nullptr; n = n->next) {
        if (n->idx != idx) {
            continue;
        }
        // Index 0 is the language table, here with a single entry: two header bytes and one 16-bit
        // code.
        if (n->utype == USBD_DUT_STRING_LANG) {
            d[0] = 4;
            d[1] = DESC_STRING;
            ks_put_le16(d + 2, n->langid);
            return 4;
        }
        size_t chars = strlen(n->str);
        size_t len = 2 + 2 * chars;
        // The length field is one byte and characters take two, so 254 is the largest usable
        // length. A 200-character string needs 402 bytes and is cut to (254 - 2) / 2 = 126
        // characters. Recomputing len keeps it even if room is odd.
        if (len > 254 || len > room) {
            len = room < 254 ? room : 254;
            chars = (len - 2) / 2;
            len = 2 + 2 * chars;
        }
        d[0] = (uint8_t)len;
        d[1] = DESC_STRING;
        for (size_t i = 0; i < chars; i++) {
            // Each byte becomes one UTF-16 unit, so text outside Latin-1 does not survive. The
            // cast stops sign extension: 0xE9 must go out as E9 00, not E9 FF.
            ks_put_le16(d + 2 + 2 * i, (uint8_t)n->str[i]);
        }
        return (int)len;
    }
    return -EINVAL;
}

// Ranges follow one another in registration order, so at most one class matches. With two CDC ACM
// instances and then mass storage they are 0-1, 2-3 and 4.
struct usbd_class_node *class_of_interface(stack_t *s, uint8_t iface) {
    if (s->config == nullptr) {
        return nullptr;
    }
    for (size_t i = 0; i < s->config->n_classes; i++) {
        struct usbd_class_node *c = s->config->classes[i];
        if (iface >= c->first_iface && iface < c->first_iface + c->api->n_interfaces) {
            return c;
        }
    }
    return nullptr;
}

struct usbd_class_node *class_of_endpoint(stack_t *s, uint8_t ep) {
    // The direction bit is dropped, so 0x82 and 0x02 find the same class. Endpoint 0 is the
    // control endpoint and belongs to no class.
    uint8_t num = ep & 0x0F;
    if (s->config == nullptr || num == 0) {
        return nullptr;
    }
    for (size_t i = 0; i < s->config->n_classes; i++) {
        struct usbd_class_node *c = s->config->classes[i];
        if (num >= c->first_ep && num < c->first_ep + c->api->n_endpoint_numbers) {
            return c;
        }
    }
    return nullptr;
}

// Returns the number of bytes put in data, 0 for a request that returns none, or a negative errno
// to refuse it. Runs with stack_lock held.
int control_locked(stack_t *s, const struct usb_setup_packet *setup, uint8_t *data, size_t len) {
    // Bits 5-6 hold the type (0 is standard) and bits 0-4 the recipient. 0xA1 gives type 0x20, a
    // class request, and recipient 1, an interface.
    uint8_t type = setup->bmRequestType & 0x60;
    uint8_t recipient = setup->bmRequestType & 0x1F;
    if (type != 0) {
        // Class and vendor requests go to the interface's class.
        if (recipient != 1 || s->configuration == 0) {
            return -ENOTSUP;
        }
        struct usbd_class_node *c = class_of_interface(s, (uint8_t)setup->wIndex);
        if (c == nullptr || c->api->control == nullptr) {
            return -ENOTSUP;
        }
        return c->api->control(c, setup, data, len);
    }
    switch (setup->bRequest) {
        case REQ_GET_DESCRIPTOR: {
            // The high byte is the descriptor type and the low byte its index: 0x0302 asks for
            // string 2.
            uint8_t dtype = (uint8_t)(setup->wValue >> 8);
            uint8_t idx = (uint8_t)setup->wValue;
            uint8_t buf[512];
            int n;
            if (dtype == DESC_DEVICE) {
                n = (int)device_descriptor(s, buf);
            } else if (dtype == DESC_CONFIGURATION && idx == 0) {
                n = (int)config_descriptor(s, buf, sizeof(buf));
            } else if (dtype == DESC_STRING) {
                n = string_descriptor(s, idx, buf, sizeof(buf));
            } else {
                return -ENOTSUP;   // no device qualifier: full speed only
            }
            // 0 means there is no configuration to describe, a negative value that no string has
            // this index.
            if (n <= 0) {
                return -ENOTSUP;
            }
            // Hosts often read the first 9 bytes of a configuration to learn its size. The
            // descriptor is built whole in buf and then cut, so those 9 bytes already carry the
            // full total length.
            size_t out = (size_t)n < len ? (size_t)n : len;
            memcpy(data, buf, out);
            return (int)out;
        }
        case REQ_SET_ADDRESS:
            s->address = (uint8_t)(setup->wValue & 0x7F);
            return 0;
        case REQ_GET_CONFIGURATION:
            if (len < 1) {
                return -EINVAL;
            }
            data[0] = s->configuration;
            return 1;
        case REQ_SET_CONFIGURATION:
            if (setup->wValue > 1 || (setup->wValue == 1 && s->config == nullptr)) {
                return -EINVAL;
            }
            // Choosing the current value again runs no class hooks and posts no message.
            if (setup->wValue == s->configuration) {
                return 0;
            }
            if (setup->wValue == 0) {
                // unconfigure also clears the address, but a device set to configuration 0 stays
                // addressed, so the address is saved around the call.
                uint8_t address = s->address;
                unconfigure(s);
                s->address = address;
            } else {
                s->configuration = 1;
                each_class(s, class_enable);
            }
            post_msg(USBD_MSG_CONFIGURATION, setup->wValue);
            return 0;
        case REQ_GET_INTERFACE:
            if (len < 1 || s->configuration == 0 || class_of_interface(s, (uint8_t)setup->wIndex) == nullptr) {
                return -EINVAL;
            }
            // Interfaces have just alternate setting 0, which is also the one value SET_INTERFACE
            // accepts.
            data[0] = 0;
            return 1;
        case REQ_SET_INTERFACE:
            return setup->wValue == 0 && s->configuration != 0 &&
                           class_of_interface(s, (uint8_t)setup->wIndex) != nullptr
                       ? 0
                       : -EINVAL;
        case REQ_GET_STATUS:
            if (len < 2) {
                return -EINVAL;
            }
            data[0] = data[1] = 0;
            if (recipient == 0) {
                // Bit 0 of a device's status is self power.
                data[0] = s->self_powered ? 1 : 0;
            }
            return 2;
        case REQ_CLEAR_FEATURE:
        case REQ_SET_FEATURE: {
            // Recipient 2 is an endpoint. Device features such as remote wakeup are refused here.
            if (recipient != 2 || setup->wValue != FEATURE_ENDPOINT_HALT) {
                return -ENOTSUP;
            }
            uint8_t ep = (uint8_t)setup->wIndex;
            // Refuses endpoint 0 and numbers that no registered class owns before the controller
            // is touched.
            struct usbd_class_node *c = class_of_endpoint(s, ep);
            if (c == nullptr || s->configuration == 0) {
                return -EINVAL;
            }
            if (setup->bRequest == REQ_SET_FEATURE) {
                return udc_ep_set_halt(s->ctx->dev, ep);
            }
            // A class without the hook lets the host clear its halts. Mass storage refuses while
            // it is wedged, until the host's reset request.
            if (c->api->may_clear_halt != nullptr && !c->api->may_clear_halt(c, ep)) {
                return 0;   // the class keeps it halted (the request itself succeeds)
            }
            return udc_ep_clear_halt(s->ctx->dev, ep);
        }
        default:
            return -ENOTSUP;
    }
}

int on_control(void *ctx, const struct usb_setup_packet *setup, uint8_t *data, size_t len) {
    (void)ctx;
    pthread_mutex_lock(&stack_lock);
    int rc = stack_state.initialized ? control_locked(&stack_state, setup, data, len) : -ENODEV;
    pthread_mutex_unlock(&stack_lock);
    return rc;
}

// The class is asked in control_locked, before udc_ep_clear_halt is called, so nothing is held
// back here.
bool on_may_clear_halt(void *ctx, uint8_t ep) {
    (void)ctx;
    (void)ep;
    return true;
}

void on_event(void *ctx, enum udc_event_type type) {
    (void)ctx;
    pthread_mutex_lock(&stack_lock);
    // Removal and reset drop the configuration before their message is queued, so the callback
    // does not find the old configuration still in force.
    if (type != UDC_EVT_VBUS_READY) {
        unconfigure(&stack_state);
    }
    pthread_mutex_unlock(&stack_lock);
    switch (type) {
        case UDC_EVT_VBUS_READY:
            post_msg(USBD_MSG_VBUS_READY, 0);
            break;
        case UDC_EVT_VBUS_REMOVED:
            post_msg(USBD_MSG_VBUS_REMOVED, 0);
            break;
        case UDC_EVT_RESET:
            post_msg(USBD_MSG_RESET, 0);
            break;
    }
}

const struct udc_callbacks callbacks = {on_event, on_control, on_may_clear_halt};

// Runs fn on the bound state under the lock; -EINVAL without a context,
// -EPERM after usbd_init unless allowed.
template <typename F>
int with_state(struct usbd_context *ctx, bool after_init_ok, F fn) {
    // bind runs here, so whichever setup call comes first attaches the context. fn runs under the
    // lock and must not call a function that takes it.
    pthread_mutex_lock(&stack_lock);
    stack_t *s = bind(ctx);
    int rc;
    if (s == nullptr) {
        rc = -EINVAL;
    } else if (s->initialized && !after_init_ok) {
        rc = -EPERM;
    } else {
        rc = fn(s);
    }
    pthread_mutex_unlock(&stack_lock);
    return rc;
}

}  // namespace

const struct device *ks_usbd_controller(struct usbd_class_node *node) {
    // Null while the class is not registered.
    return node->ctx != nullptr ? node->ctx->dev : nullptr;
}

int usbd_add_descriptor(struct usbd_context *ctx, struct usbd_desc_node *node) {
    // A language node carries a code instead of text; for other kinds string_descriptor runs
    // strlen on str, so null is refused here.
    if (node == nullptr || (node->utype != USBD_DUT_STRING_LANG && node->str == nullptr)) {
        return -EINVAL;
    }
    return with_state(ctx, false, [node](stack_t *s) {
        for (struct usbd_desc_node *n = s->descs; n != nullptr; n = n->next) {
            // One node per kind, which leaves device_descriptor a single index to report for each.
            // It also keeps a node from being linked twice.
            if (n == node || n->utype == node->utype) {
                return -EALREADY;
            }
        }
        if (node->utype == USBD_DUT_STRING_LANG) {
            node->idx = 0;
        } else {
            // Numbered from 1 in the order added: language, manufacturer, product get 0, 1 and 2.
            node->idx = s->next_str_idx++;
        }
        node->next = nullptr;
        // Walking the links rather than the nodes lets an empty list be extended without a special
        // case.
        struct usbd_desc_node **tail = &s->descs;
        while (*tail != nullptr) {
            tail = &(*tail)->next;
        }
        *tail = node;
        return 0;
    });
}

int usbd_add_configuration(struct usbd_context *ctx, enum usbd_speed speed, struct usbd_config_node *config) {
    if (config == nullptr) {
        return -EINVAL;
    }
    if (speed != USBD_SPEED_FS) {
        return -ENOTSUP;
    }
    return with_state(ctx, false, [config](stack_t *s) {
        if (s->config != nullptr) {
            return -EALREADY;
        }
        // Drops a count left in the caller's node, since interface and endpoint numbers are summed
        // over these entries.
        config->n_classes = 0;
        config->added = true;
        s->config = config;
        return 0;
    });
}

int usbd_register_class(struct usbd_context *ctx, const char *name, enum usbd_speed speed, uint8_t cfg) {
    if (name == nullptr || cfg != 1) {
        return -EINVAL;
    }
    if (speed != USBD_SPEED_FS) {
        return -ENOTSUP;
    }
    return with_state(ctx, false, [ctx, name](stack_t *s) {
        // Classes are stored in the configuration, so usbd_add_configuration must come first.
        if (s->config == nullptr) {
            return -ENODEV;
        }
        struct usbd_class_node *c = nullptr;
        for (struct usbd_class_node *k : known_classes) {
            if (strcmp(k->name, name) == 0) {
                c = k;
            }
        }
        if (c == nullptr) {
            return -ENOENT;
        }
        // A non-null ctx marks the instance as registered; usbd_shutdown clears it.
        if (c->ctx != nullptr) {
            return -EALREADY;
        }
        struct usbd_config_node *cfgn = s->config;
        if (cfgn->n_classes == sizeof(cfgn->classes) / sizeof(cfgn->classes[0])) {
            return -ENOMEM;
        }
        // The new class starts where the earlier ones end, with endpoints from 1 because 0 is the
        // control endpoint. After one CDC ACM instance (2 interfaces, 2 endpoint numbers) the next
        // class gets interface 2 and endpoint 3.
        uint8_t iface = 0;
        uint8_t ep = 1;
        for (size_t i = 0; i < cfgn->n_classes; i++) {
            iface = (uint8_t)(iface + cfgn->classes[i]->api->n_interfaces);
            ep = (uint8_t)(ep + cfgn->classes[i]->api->n_endpoint_numbers);
        }
        // Endpoint numbers end at 15. Two numbers from 14 give 16 and fit as 14 and 15; from 15
        // they give 17 and are refused.
        if (ep + c->api->n_endpoint_numbers > 16) {
            return -ENOMEM;
        }
        // The checks are all done by now, so a refused registration has changed neither the class
        // nor the configuration.
        c->first_iface = iface;
        c->first_ep = ep;
        c->ctx = ctx;
        cfgn->classes[cfgn->n_classes++] = c;
        return 0;
    });
}

int usbd_device_set_code_triple(struct usbd_context *ctx, enum usbd_speed speed, uint8_t base_class,
                                uint8_t subclass, uint8_t protocol) {
    if (speed != USBD_SPEED_FS) {
        return -ENOTSUP;
    }
    return with_state(ctx, false, [=](stack_t *s) {
        s->code_class = base_class;
        s->code_subclass = subclass;
        s->code_protocol = protocol;
        return 0;
    });
}

int usbd_device_set_bcd_device(struct usbd_context *ctx, uint16_t bcd) {
    return with_state(ctx, false, [=](stack_t *s) {
        s->bcd_device = bcd;
        return 0;
    });
}

int usbd_self_powered(struct usbd_context *ctx, bool status) {
    // Permitted after usbd_init because the power source can change while running; the host sees
    // the new value at its next request.
    return with_state(ctx, true, [=](stack_t *s) {
        s->self_powered = status;
        return 0;
    });
}

// A null cb is accepted and makes the message thread discard messages.
int usbd_msg_register_cb(struct usbd_context *ctx, usbd_msg_cb_t cb) {
    return with_state(ctx, false, [=](stack_t *s) {
        s->msg_cb = cb;
        return 0;
    });
}

int usbd_init(struct usbd_context *ctx) {
    pthread_mutex_lock(&stack_lock);
    stack_t *s = bind(ctx);
    // bind has already turned away a null context, so ctx can be read here.
    if (s == nullptr || ctx->dev == nullptr || !device_is_ready(ctx->dev)) {
        pthread_mutex_unlock(&stack_lock);
        return -ENODEV;
    }
    if (s->initialized) {
        pthread_mutex_unlock(&stack_lock);
        return -EALREADY;
    }
    // Must precede udc_init, whose callbacks post to this queue.
    if (!msg_thread_started) {
        k_msgq_init(&msg_queue, msg_buffer, sizeof(struct usbd_msg), 16);
        k_thread_create(&msg_thread, msg_stack, K_THREAD_STACK_SIZEOF(msg_stack), msg_thread_entry, nullptr,
                        nullptr, nullptr, 8, 0, K_NO_WAIT);
        k_thread_name_set(&msg_thread, "usbd");
        msg_thread_started = true;
    }
    if (s->config != nullptr) {
        for (size_t i = 0; i < s->config->n_classes; i++) {
            struct usbd_class_node *c = s->config->classes[i];
            // A failure ends usbd_init with initialized still false, and classes set up earlier in
            // the loop are not undone. A retry calls their init again, so that hook must bear
            // being repeated, as the mass-storage one does with thread_started.
            int rc = c->api->init != nullptr ? c->api->init(c) : 0;
            if (rc != 0) {
                pthread_mutex_unlock(&stack_lock);
                LOG_ERR("class %s failed to initialise: %d", c->name, rc);
                return rc;
            }
        }
    }
    // Set before udc_init, or a request arriving straight away would be answered with -ENODEV.
    s->initialized = true;
    pthread_mutex_unlock(&stack_lock);
    // The controller may report VBUS from its own context at once: no lock held.
    int rc = udc_init(ctx->dev, &callbacks, ctx);
    if (rc != 0) {
        pthread_mutex_lock(&stack_lock);
        // Reopens the setup calls and lets usbd_init be tried again.
        s->initialized = false;
        pthread_mutex_unlock(&stack_lock);
    }
    return rc;
}

int usbd_enable(struct usbd_context *ctx) {
    pthread_mutex_lock(&stack_lock);
    stack_t *s = state_of(ctx);
    int rc = 0;
    if (s == nullptr || !s->initialized) {
        rc = -EPERM;
    } else if (s->enabled) {
        rc = -EALREADY;
    } else {
        s->enabled = true;
    }
    pthread_mutex_unlock(&stack_lock);
    // Called after unlocking, because on_event and on_control need the lock if the controller
    // reports something at once.
    return rc == 0 ? udc_enable(ctx->dev) : rc;
}

int usbd_disable(struct usbd_context *ctx) {
    pthread_mutex_lock(&stack_lock);
    stack_t *s = state_of(ctx);
    int rc = 0;
    if (s == nullptr || !s->initialized) {
        rc = -EPERM;
    } else if (!s->enabled) {
        rc = -EALREADY;
    } else {
        s->enabled = false;
        // The classes' disable hooks run before the controller is stopped.
        unconfigure(s);
    }
    pthread_mutex_unlock(&stack_lock);
    return rc == 0 ? udc_disable(ctx->dev) : rc;
}

bool usbd_can_detect_vbus(struct usbd_context *ctx) {
    // Reads nothing from the stack record, so it needs neither the lock nor usbd_init.
    return ctx != nullptr && ctx->dev != nullptr && udc_can_detect_vbus(ctx->dev);
}

bool usbd_is_configured(struct usbd_context *ctx) {
    pthread_mutex_lock(&stack_lock);
    stack_t *s = state_of(ctx);
    bool configured = s != nullptr && s->configuration != 0;
    pthread_mutex_unlock(&stack_lock);
    return configured;
}

int usbd_shutdown(struct usbd_context *ctx) {
    pthread_mutex_lock(&stack_lock);
    stack_t *s = state_of(ctx);
    if (s == nullptr) {
        pthread_mutex_unlock(&stack_lock);
        return -EINVAL;
    }
    // Remembered because the record is zeroed before the controller can be stopped outside the
    // lock.
    bool enabled = s->enabled;
    unconfigure(s);
    s->enabled = false;
    s->initialized = false;
    if (s->config != nullptr) {
        for (size_t i = 0; i < s->config->n_classes; i++) {
            struct usbd_class_node *c = s->config->classes[i];
            if (c->api->shutdown != nullptr) {
                c->api->shutdown(c);
            }
            // Cleared after the shutdown hook, which may still need ks_usbd_controller; from here
            // on the instance can be registered again.
            c->ctx = nullptr;
        }
        s->config->n_classes = 0;
        s->config->added = false;
    }
    for (struct usbd_desc_node *n = s->descs; n != nullptr;) {
        // The link is read before it is cut. The nodes go back to the caller unlinked.
        struct usbd_desc_node *next = n->next;
        n->next = nullptr;
        n = next;
    }
    // Also clears the owning context, which lets bind accept a different one.
    memset(s, 0, sizeof(*s));
    ctx->impl = nullptr;
    pthread_mutex_unlock(&stack_lock);
    if (enabled) {
        (void)udc_disable(ctx->dev);
    }
    return 0;
}
