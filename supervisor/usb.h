// USB device set-up: the composite device (console CDC ACM, optional data
// CDC ACM, mass storage for the internal drive) and the mass-storage
// disk's callbacks with the drive's write arbitration.
//
// usb_init lives in the port (it configures the RTOS's USB device stack);
// the choices, the connection state and the disk callbacks are portable
// (supervisor/shared/usb.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

// Configures and starts the USB device (once, when the workflows start).
void usb_init(void);
// Before boot.py: console CDC on, data CDC off.
void usb_set_defaults(void);
// After each interpreter set-up (nothing on this board).
void usb_setup_with_vm(void);
// True while a host has the device configured (cable in, enumerated).
bool usb_connected(void);
// Nothing on this board: the device stays on the bus.
void usb_disconnect(void);

// The CDC functions boot.py asked for (usb_set_defaults: console on, data off).
bool usb_cdc_console_enabled(void);
bool usb_cdc_data_enabled(void);
void usb_cdc_set_enabled(bool console, bool data);

// The port's USB glue reports the host's configuration here.
void usb_set_connected(bool connected);

// ---- The mass-storage disk "KESTRUN" (the stack's mass-storage thread) ----------

// Disk status values and ioctl commands, as the RTOS's disk-access layer numbers them.
enum : int {
    USB_DISK_STATUS_OK = 0,
    USB_DISK_STATUS_NOMEDIA = 2,
    USB_DISK_STATUS_WR_PROTECT = 4,
};
enum : uint8_t {
    USB_DISK_IOCTL_GET_SECTOR_COUNT = 1,
    USB_DISK_IOCTL_GET_SECTOR_SIZE = 2,
    USB_DISK_IOCTL_CTRL_SYNC = 5,
};

// 0.
int usb_msc_disk_init(void);
// OK, no medium (no drive), or write-protected (the host may not write,
// or another writer holds the drive's device lock). The first OK answer
// takes the device lock for the host, who keeps it until storage.remount
// releases it.
int usb_msc_disk_status(void);
// 0, or -5 (EIO) for a range beyond the drive or a failed read.
int usb_msc_disk_read(uint8_t *buf, uint32_t sector, uint32_t count);
// Suspends auto-reload until the next sync; keeps the FAT module's cached
// sector in step with the host's data (any sector of the write). 0, or -5 (EIO) when the block write
// failed or the host does not hold the drive for writing.
int usb_msc_disk_write(const uint8_t *buf, uint32_t sector, uint32_t count);
// Sector count and size (into *(uint32_t *)buff), sync (flush, resume
// auto-reload, trigger it when file-system data was written). 0, -5, or
// -134 (ENOTSUP) for another command.
int usb_msc_disk_ioctl(uint8_t cmd, void *buff);

// The vendor and product IDs of the board's USB device (also reported by
// the web workflow's /ks/version.json).
#define KESTRUN_USB_VID 0x1209
#define KESTRUN_USB_PID 0x4B53
