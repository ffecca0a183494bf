// The simulated USB host at the other end of the board's cable: it
// enumerates the device, finds the mass-storage interface and talks
// Bulk-Only Transport to it (usb_host_bot_*); with --usb-drive DIR the
// process shows the unit as one file, DIR/USB_DRIVE_FILE, in a FUSE
// mount whose reads and writes become SCSI commands (usb_drive_fuse.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#define USB_DRIVE_FILE "drive.img"

// ---- Bulk-Only Transport client ---------------------------------------------

// The host's view of the device after enumeration.
struct usb_host_device_t {
    uint16_t vid, pid, bcd_device;
    uint8_t device_class, device_subclass, device_protocol;
    bool self_powered;
    uint8_t n_interfaces;
    int msc_interface;   // -1: none
    uint8_t msc_in, msc_out;
    uint8_t max_lun;
    char manufacturer[64];
    char product[64];
};

// A SCSI command's outcome: transport result (0, or a negative errno when
// the command could not be carried; reset recovery has then been done),
// the CSW status (0 passed, 1 failed, 2 phase error) and residue.
struct usb_host_scsi_result_t {
    int transport;
    uint8_t status;
    uint32_t residue;
    uint32_t moved;
};

// Resets the bus and enumerates: descriptors, address, configuration 1,
// GET_MAX_LUN. 0 or a negative errno.
int usb_host_enumerate(usb_host_device_t *dev, int timeout_ms);
// One command with its data stage: data_in true reads up to len bytes into
// buf, false sends len bytes from buf; len 0 for none. `host_length`
// overrides the announced dCBWDataTransferLength when not UINT32_MAX.
usb_host_scsi_result_t usb_host_scsi(const usb_host_device_t *dev, const uint8_t *cdb, uint8_t cdb_len,
                                     bool data_in, void *buf, uint32_t len);
// The class's reset recovery: Bulk-Only Mass Storage Reset, then the halts
// of both bulk endpoints cleared.
int usb_host_reset_recovery(const usb_host_device_t *dev);
// Sense key, ASC and ASCQ of REQUEST SENSE; 0 or a negative errno.
int usb_host_request_sense(const usb_host_device_t *dev, uint8_t *key, uint8_t *asc, uint8_t *ascq);

// ---- The live drive ----------------------------------------------------------------

// Starts the host thread: plugs the cable, waits for the device,
// enumerates and mounts DIR (which must be an existing directory). A stale
// FUSE mount left at DIR by an earlier process is detached first.
// Unmounting DIR unplugs the cable; usb_drive_replug() plugs it in again
// and mounts DIR once more. The mount is taken down before the process
// ends (the before-reboot hooks). 0 or a negative errno.
int usb_drive_start(const char *dir);
void usb_drive_replug(void);
