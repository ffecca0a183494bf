// The portable half of USB device set-up: the CDC choices boot.py makes,
// the host's connection state, and the callbacks of the mass-storage disk
// with the drive's write arbitration.
//
// The disk callbacks run on the USB stack's mass-storage thread while
// Python runs on the main thread. They reach the drive through its native
// block device (the device level of supervisor/flash.h, serialised by the
// flash mutex), never through the FAT module's sector hooks, whose Python
// error handling belongs to the main thread. Who may write is decided by
// the drive's device lock and permission flags (filesystem.h): the host
// takes the device lock on its first status query and keeps it until
// storage.remount releases it; a release is seen through the lock's
// release count, so a lock a supervisor-side writer took meanwhile is
// never mistaken for the host's.
#include "supervisor/usb.h"

#include <atomic>
#include <cstring>

#include "extmod/vfs_fat.h"
#include "lib/fat/ff.h"
#include "supervisor/flash.h"
#include "supervisor/port.h"
#include "supervisor/shared/autoreload.h"
#include "supervisor/shared/filesystem.h"

namespace {

constexpr int DISK_EIO = -5;
constexpr int DISK_ENOTSUP = -134;
constexpr uint32_t SECTOR = 512;

bool cdc_console = true;
bool cdc_data = false;
std::atomic<bool> connected{false};

// The host holds the device lock (taken at that release count).
std::atomic<bool> locked{false};
uint32_t locked_at_release = 0;
// The host wrote file-system data since the last sync.
std::atomic<bool> content_write{false};

bool host_holds_lock(fs_user_mount_t *vfs) {
    return locked && locked_at_release == blockdev_lock_releases() &&
           (vfs->blockdev.flags & OM_BLOCKDEV_FLAG_LOCKED) != 0;
}

}  // namespace

void usb_set_defaults(void) {
    cdc_console = true;
    cdc_data = false;
}

void usb_setup_with_vm(void) {}

bool usb_connected(void) { return connected; }

void usb_set_connected(bool on) { connected = on; }

void usb_disconnect(void) {}

bool usb_cdc_console_enabled(void) { return cdc_console; }
bool usb_cdc_data_enabled(void) { return cdc_data; }
void usb_cdc_set_enabled(bool console, bool data) {
    cdc_console = console;
    cdc_data = data;
}

int usb_msc_disk_init(void) {
    port_log("Initializing disk\n");
    return 0;
}

int usb_msc_disk_status(void) {
    fs_user_mount_t *vfs = filesystem_kestrun();
    if (vfs == nullptr) {
        port_log("Status: No media\n");
        return USB_DISK_STATUS_NOMEDIA;
    }
    if (!filesystem_is_writable_by_usb(vfs)) {
        port_log("Status: Read-only\n");
        return USB_DISK_STATUS_WR_PROTECT;
    }
    if (!host_holds_lock(vfs)) {
        uint32_t releases = blockdev_lock_releases();
        if (!blockdev_lock(vfs)) {
            locked = false;
            port_log("Status: Locked\n");
            return USB_DISK_STATUS_WR_PROTECT;
        }
        locked_at_release = releases;
        locked = true;
    }
    return USB_DISK_STATUS_OK;
}

int usb_msc_disk_read(uint8_t *buf, uint32_t sector, uint32_t count) {
    uint32_t total = 0;
    (void)flash_ioctl(OM_OBJ_NULL, OM_BLOCKDEV_IOCTL_BLOCK_COUNT, 0, &total);
    if (sector >= total || count > total - sector) {
        return DISK_EIO;
    }
    return flash_read_blocks(OM_OBJ_NULL, buf, sector, count) == 0 ? 0 : DISK_EIO;
}

int usb_msc_disk_write(const uint8_t *buf, uint32_t sector, uint32_t count) {
    fs_user_mount_t *vfs = filesystem_kestrun();
    uint32_t total = 0;
    (void)flash_ioctl(OM_OBJ_NULL, OM_BLOCKDEV_IOCTL_BLOCK_COUNT, 0, &total);
    // The status query grants writing; a write without it (or after the
    // permissions changed) is refused and changes nothing.
    if (vfs == nullptr || !filesystem_is_writable_by_usb(vfs) || !host_holds_lock(vfs) || sector >= total ||
        count > total - sector) {
        return DISK_EIO;
    }
    autoreload_suspend(AUTORELOAD_SUSPEND_USB);
    if (flash_write_blocks(OM_OBJ_NULL, buf, sector, count) != 0) {
        return DISK_EIO;
    }
    FATFS *fs = &vfs->fatfs;
    // The FAT module's cached copy of a sector the host wrote becomes the
    // host's, wherever that sector lies in the write (hosts write the FAT
    // and the directory after it in one command).
    LBA_t cached = fs->winsect;
    if (cached != 0 && cached >= sector && cached - sector < count) {
        memcpy(fs->win, buf + (size_t)(cached - sector) * SECTOR, SECTOR);
    }
    if (sector >= fs->fatbase) {
        content_write = true;
    }
    return 0;
}

int usb_msc_disk_ioctl(uint8_t cmd, void *buff) {
    switch (cmd) {
        case USB_DISK_IOCTL_GET_SECTOR_COUNT: {
            uint32_t total = 0;
            (void)flash_ioctl(OM_OBJ_NULL, OM_BLOCKDEV_IOCTL_BLOCK_COUNT, 0, &total);
            *static_cast<uint32_t *>(buff) = total;
            return 0;
        }
        case USB_DISK_IOCTL_GET_SECTOR_SIZE:
            *static_cast<uint32_t *>(buff) = SECTOR;
            return 0;
        case USB_DISK_IOCTL_CTRL_SYNC: {
            int rc = supervisor_flash_flush() == 0 ? 0 : DISK_EIO;
            autoreload_resume(AUTORELOAD_SUSPEND_USB);
            if (content_write.exchange(false)) {
                autoreload_trigger();
            }
            return rc;
        }
        default:
            port_log("Unsupported disk ioctl %02x\n", cmd);
            return DISK_ENOTSUP;
    }
}
