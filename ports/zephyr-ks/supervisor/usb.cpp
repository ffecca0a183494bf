// USB device set-up on the RTOS's USB device stack: the descriptors, the
// functions in their order ("cdc_acm_0" when the console is enabled,
// "cdc_acm_1" when data is, "msc_0" always), the disk "KESTRUN" with the
// drive's callbacks (supervisor/shared/usb.cpp), and VBUS handling. Each
// step is written to the kernel log; a failure logs its message and
// abandons the rest of the start.
#include "supervisor/usb.h"

#include <zephyr/drivers/usb/udc.h>
#include <zephyr/kernel.h>
#include <zephyr/storage/disk_access.h>
#include <zephyr/sys/printk.h>
#include <zephyr/usb/class/usbd_msc.h>
#include <zephyr/usb/usbd.h>

namespace {

USBD_DEVICE_DEFINE(kestrun_usbd, DEVICE_DT_GET(DT_NODELABEL(zephyr_udc0)), KESTRUN_USB_VID, KESTRUN_USB_PID);
USBD_DESC_LANG_DEFINE(kestrun_lang);
USBD_DESC_MANUFACTURER_DEFINE(kestrun_mfr, "Raspberry Pi Foundation");
USBD_DESC_PRODUCT_DEFINE(kestrun_product, "Raspberry Pi Pico 2");
USBD_CONFIGURATION_DEFINE(kestrun_fs_config, USB_SCD_SELF_POWERED, 250, nullptr);
USBD_DEFINE_MSC_LUN(kestrun, "KESTRUN", "Kestrun", "KESTRUN drive", "1.0");

bool started;

int disk_init(struct disk_info *) { return usb_msc_disk_init(); }
int disk_status(struct disk_info *) { return usb_msc_disk_status(); }
int disk_read(struct disk_info *, uint8_t *buf, uint32_t sector, uint32_t count) {
    return usb_msc_disk_read(buf, sector, count);
}
int disk_write(struct disk_info *, const uint8_t *buf, uint32_t sector, uint32_t count) {
    return usb_msc_disk_write(buf, sector, count);
}
int disk_ioctl(struct disk_info *, uint8_t cmd, void *buff) { return usb_msc_disk_ioctl(cmd, buff); }

const struct disk_operations kestrun_disk_ops = {disk_init, disk_status, disk_read, disk_write, disk_ioctl};
struct disk_info kestrun_disk = {nullptr, "KESTRUN", &kestrun_disk_ops, nullptr, 0};

void usb_message(struct usbd_context *const ctx, const struct usbd_msg *const msg) {
    switch (msg->type) {
        case USBD_MSG_VBUS_READY:
            if (usbd_enable(ctx) != 0) {
                printk("Failed to enable device support");
            } else {
                printk("usbd enabled\n");
            }
            break;
        case USBD_MSG_VBUS_REMOVED:
            usb_set_connected(false);
            (void)usbd_disable(ctx);
            printk("USB host gone\n");
            break;
        case USBD_MSG_RESET:
            usb_set_connected(false);
            break;
        case USBD_MSG_CONFIGURATION:
            usb_set_connected(msg->status != 0);
            break;
        default:
            break;
    }
}

}  // namespace

void usb_init(void) {
    if (started) {
        return;
    }
    started = true;
    struct usbd_context *ctx = &kestrun_usbd;
    printk("Initializing USB\n");
    printk("Adding language descriptor\n");
    int err = usbd_add_descriptor(ctx, &kestrun_lang);
    if (err) {
        printk("Failed to initialize language descriptor (%d)", err);
        return;
    }
    err = usbd_add_descriptor(ctx, &kestrun_mfr);
    if (err) {
        printk("Failed to initialize manufacturer descriptor (%d)", err);
        return;
    }
    err = usbd_add_descriptor(ctx, &kestrun_product);
    if (err) {
        printk("Failed to initialize product descriptor (%d)", err);
        return;
    }
    err = disk_access_register(&kestrun_disk);
    if (err) {
        printk("Failed to register disk access %d\n", err);
        return;
    }
    printk("Adding Full-Speed configuration\n");
    err = usbd_add_configuration(ctx, USBD_SPEED_FS, &kestrun_fs_config);
    if (err) {
        printk("Failed to add Full-Speed configuration");
        return;
    }
    printk("Registering Full-Speed cdc_acm class\n");
    if ((usb_cdc_console_enabled() && usbd_register_class(ctx, "cdc_acm_0", USBD_SPEED_FS, 1) != 0) ||
        (usb_cdc_data_enabled() && usbd_register_class(ctx, "cdc_acm_1", USBD_SPEED_FS, 1) != 0)) {
        printk("Failed to add register classes\n");
        return;
    }
    err = usbd_register_class(ctx, "msc_0", USBD_SPEED_FS, 1);
    if (err) {
        printk("Failed to add register MSC class %d\n", err);
        return;
    }
    (void)usbd_device_set_code_triple(ctx, USBD_SPEED_FS, 0xEF, 0x02, 0x01);
    (void)usbd_device_set_bcd_device(ctx, 0x0404);
    printk("Setting self powered\n");
    (void)usbd_self_powered(ctx, true);
    printk("Registering callback\n");
    err = usbd_msg_register_cb(ctx, usb_message);
    if (err) {
        printk("Failed to register message callback");
        return;
    }
    printk("usbd_init\n");
    err = usbd_init(ctx);
    if (err) {
        printk("Failed to initialize device support");
        return;
    }
    printk("USB initialized\n");
    if (!usbd_can_detect_vbus(ctx)) {
        err = usbd_enable(ctx);
        if (err) {
            printk("Failed to enable device support");
            return;
        }
        printk("usbd enabled\n");
    }
}
