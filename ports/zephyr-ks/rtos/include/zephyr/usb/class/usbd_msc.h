// USB mass-storage class (Bulk-Only Transport, SCSI transparent command
// set) over disks of the disk-access layer (<zephyr/storage/disk_access.h>).
//
// USBD_DEFINE_MSC_LUN(id, disk, vendor, product, revision) makes the disk
// named `disk` a logical unit of the class instance "msc_0"; vendor (8),
// product (16) and revision (4 characters) are what INQUIRY reports,
// padded with spaces. The class calls the disk's operations on its own
// thread: init when the host configures the device, status before each
// command that needs the medium, read and write for the data, and the sync
// ioctl for SYNCHRONIZE CACHE, for an eject and when the host goes away
// after writing.
#pragma once

#include <cstdint>

struct usbd_msc_lun {
    const char *disk;
    const char *vendor;
    const char *product;
    const char *revision;
};

// Registers a LUN (the macro's constructor calls it); up to 4.
int ks_usbd_msc_add_lun(const struct usbd_msc_lun *lun);

struct ks_usbd_msc_lun_registrar {
    explicit ks_usbd_msc_lun_registrar(const struct usbd_msc_lun *lun) { (void)ks_usbd_msc_add_lun(lun); }
};

#define USBD_DEFINE_MSC_LUN(id, disk_name, t_vendor, t_product, t_revision)                      \
    static const struct usbd_msc_lun usbd_msc_lun_##id = {disk_name, t_vendor, t_product, t_revision}; \
    static const ks_usbd_msc_lun_registrar usbd_msc_lun_reg_##id(&usbd_msc_lun_##id)
