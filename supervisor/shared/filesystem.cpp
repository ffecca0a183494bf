// The internal drive: bring-up (mount, or make a fresh pre-populated volume),
// write permissions, the supervisor's file lock, periodic flushing and the
// FAT module's timestamp and serial-number hooks.
//
// The drive is one static VfsFat record (_internal_vfs) on the native flash
// block device and one static mount record (_om_vfs). Invariant: the drive
// is present exactly when _om_vfs.len != 0, and then _om_vfs is in the mount
// table and its volume is mounted.
//
// Write permissions are flags on the drive's block device. Python and the
// USB host ask filesystem_is_writable_by_python / _by_usb (extmod/vfs_fat);
// supervisor-side writers (web workflow, boot output) take the file lock,
// whose outermost level takes the device lock that the USB host also takes
// (on its own thread), so the two never write the volume at once. Flag
// changes happen inside the interrupt-safe critical section: the device
// lock is a test-and-set shared with the USB thread, and every other
// read-modify-write of the same word must not undo it.
#include "supervisor/shared/filesystem.h"

#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/omstate.h"
#include "shared-bindings/microcontroller/Processor.h"
#include "supervisor/flash.h"
#include "supervisor/port.h"

namespace {

constexpr uint32_t FLUSH_INTERVAL_MS = 1000;
// 2016-09-01 16:43:34: the timestamp of everything made without an override.
constexpr uint32_t FIXED_FATTIME = 0x49218571;

fs_user_mount_t _internal_vfs;
om_vfs_mount_t _om_vfs;

// Written by the 1 ms tick (timer context) and the main thread.
volatile uint32_t filesystem_flush_interval_ms = FLUSH_INTERVAL_MS;
volatile bool filesystem_flush_requested;
uint32_t _time_override;
// Count of blockdev_unlock calls (blockdev_lock_releases).
volatile uint32_t lock_releases;

// flags := (flags & ~clear) | set, atomically with respect to other threads.
void update_flags(fs_user_mount_t *mount, uint16_t clear, uint16_t set) {
    unsigned int key = port_critical_enter();
    mount->blockdev.flags = (uint16_t)((mount->blockdev.flags & ~clear) | set);
    port_critical_exit(key);
}

void set_flag(fs_user_mount_t *mount, uint16_t flag, bool on) {
    update_flags(mount, on ? 0 : flag, on ? flag : 0);
}

// ---- A fresh drive -----------------------------------------------------------------

// One entry of a fresh drive: a directory (content null) or a file.
struct fresh_entry_t {
    const char *path;
    const char *content;
    bool required;  // the bring-up fails without it
};

// In creation order (parents first). The hidden entries keep desktop hosts
// from indexing the drive or filling it with trash and event logs.
constexpr fresh_entry_t fresh_entries[] = {
    {"/.fseventsd", nullptr, true},
    {"/.fseventsd/no_log", "", false},
    {"/.metadata_never_index", "", false},
    {"/.Trashes", "", false},
    {"/.Trash-1000", "", false},
    {"/sd", nullptr, false},
    {"/sd/placeholder.txt", "SD cards mounted at /sd will hide this file from Python.\n", false},
    {"/settings.toml", "", false},
    {"/code.py", "print(\"Hello World!\")\n", false},
    {"/lib", nullptr, true},
};

// Creates (or truncates) path with the given content. FR_OK or the first error.
FRESULT make_file(FATFS *fs, const char *path, const char *content) {
    FIL fil;
    FRESULT res = f_open(fs, &fil, path, FA_WRITE | FA_CREATE_ALWAYS);
    if (res != FR_OK) {
        return res;
    }
    size_t len = strlen(content);
    unsigned written = 0;
    res = len == 0 ? FR_OK : f_write(&fil, content, (unsigned)len, &written);
    if (res == FR_OK && written != len) {
        res = FR_DENIED;  // the volume is full
    }
    FRESULT closed = f_close(&fil);
    return res != FR_OK ? res : closed;
}

// Formats the drive and fills it with the fresh entries. FR_OK, or the
// result of the first required step that failed.
FRESULT make_fresh_drive(FATFS *fs) {
    uint8_t work[FF_SS];
    FRESULT res = f_mkfs(fs, FM_ANY, 0, work, sizeof(work));
    if (res != FR_OK) {
        return res;
    }
    (void)supervisor_flash_flush();  // a failure shows in the steps below
    if ((res = f_mount(fs)) != FR_OK || (res = f_setlabel(fs, "KESTRUN")) != FR_OK) {
        return res;
    }
    for (const fresh_entry_t &e : fresh_entries) {
        res = e.content == nullptr ? f_mkdir(fs, e.path) : make_file(fs, e.path, e.content);
        if (res != FR_OK && e.required) {
            return res;
        }
    }
    return supervisor_flash_flush() == 0 ? FR_OK : FR_DISK_ERR;
}

// A drive that says it was not cleanly unmounted (a cut, a reset, a host
// that did not eject it) is checked and mended before anything writes to
// it: chains cut to their files' sizes, lost clusters freed, the FAT copies
// made equal. What was done goes to the kernel log.
void repair_if_dirty(FATFS *fs) {
    bool dirty = false;
    if (f_isdirty(fs, &dirty) != FR_OK || !dirty) {
        return;
    }
    size_t len = (fs->n_fatent + 7) / 8 * 2;  // two bits per cluster: 1.3 KB for this drive
    uint8_t *work = static_cast<uint8_t *>(port_malloc(len));
    if (work == nullptr) {
        port_log("drive check: no memory for %u bytes, not checked\n", (unsigned)len);
        return;
    }
    FF_REPAIR rep;
    FRESULT res = f_repair(fs, work, len, &rep);
    port_free(work);
    if (res != FR_OK) {
        port_log("drive check failed: %d\n", (int)res);
        return;
    }
    port_log("drive check: %u lost clusters freed, %u chains cut, %u entries resized, %u removed, "
             "%u orphaned long names removed, %u FAT copy sectors rewritten\n",
             (unsigned)rep.lost_clusters, (unsigned)rep.truncated, (unsigned)rep.resized, (unsigned)rep.dropped,
             (unsigned)rep.orphan_lfn, (unsigned)rep.fat_sectors);
}

// Takes the drive's record out of the mount table (it is always last).
void unlink_drive_mount(void) {
    om_vfs_mount_t **link = reinterpret_cast<om_vfs_mount_t **>(&OM_STATE_VM(vfs_mount_table));
    while (*link != nullptr && *link != &_om_vfs) {
        link = &(*link)->next;
    }
    if (*link == &_om_vfs) {
        *link = nullptr;
    }
    if (OM_STATE_VM(vfs_cur) == &_om_vfs) {
        OM_STATE_VM(vfs_cur) = nullptr;
    }
}

}  // namespace

// ---- Bring-up ------------------------------------------------------------------------

bool filesystem_init(bool create_allowed, bool force_create) {
    fs_user_mount_t *vfs = &_internal_vfs;
    unlink_drive_mount();
    _om_vfs.len = 0;
    vfs->lock_count = 0;
    supervisor_flash_init();
    supervisor_flash_init_vfs(vfs);  // also clears every permission flag

    FRESULT res = f_mount(&vfs->fatfs);
    bool create = res == FR_NO_FILESYSTEM ? create_allowed || force_create : force_create;
    if (res != FR_OK && !create) {
        return false;
    }
    if (create && make_fresh_drive(&vfs->fatfs) != FR_OK) {
        return false;
    }
    if (!create) {
        repair_if_dirty(&vfs->fatfs);
    }
    // From here on the drive says it is dirty from its first change until
    // the next flush that finds no file open for writing (filesystem_settle).
    (void)f_setclean(&vfs->fatfs);
    (void)supervisor_flash_flush();

    _om_vfs.str = "/";
    _om_vfs.len = 1;
    _om_vfs.obj = om_obj_from_ptr(vfs);
    _om_vfs.next = nullptr;
    OM_STATE_VM(vfs_mount_table) = &_om_vfs;
    OM_STATE_VM(vfs_cur) = &_om_vfs;
    // SD cards are not mounted automatically on this board: nothing to prepare.
    return true;
}

bool filesystem_present(void) { return _om_vfs.len != 0; }

fs_user_mount_t *filesystem_kestrun(void) { return filesystem_present() ? &_internal_vfs : nullptr; }

bool filesystem_native_fatfs(fs_user_mount_t *mount) {
    return mount != nullptr && mount->base.type == &om_fat_vfs_type &&
           (mount->blockdev.flags & OM_BLOCKDEV_FLAG_NATIVE) != 0;
}

fs_user_mount_t *filesystem_for_path(const char *path, const char **path_out) {
    om_vfs_mount_t *vfs = om_vfs_lookup_path(path, path_out);
    if (vfs == OM_VFS_NONE) {
        return nullptr;
    }
    if (vfs == OM_VFS_ROOT) {
        *path_out = path;
        return filesystem_kestrun();
    }
    return om_obj_to_ptr<fs_user_mount_t>(vfs->obj);
}

// ---- Flushing --------------------------------------------------------------------------

void filesystem_tick(void) {
    uint32_t left = filesystem_flush_interval_ms;
    if (left == 0) {
        return;
    }
    if (left == 1) {
        filesystem_flush_requested = true;
        filesystem_flush_interval_ms = FLUSH_INTERVAL_MS;
    } else {
        filesystem_flush_interval_ms = left - 1;
    }
}

void filesystem_settle(void) {
    if (filesystem_present()) {
        // Refused while a file is open for writing or the USB host may
        // write: the mark then waits for a later flush (or the next check).
        (void)f_setclean(&_internal_vfs.fatfs);
    }
}

void filesystem_background(void) {
    if (!filesystem_flush_requested) {
        return;
    }
    filesystem_flush_interval_ms = FLUSH_INTERVAL_MS;
    filesystem_settle();  // about a second after a burst of writes: one mark rewrite per burst
    (void)supervisor_flash_flush();  // a failed write-back stays dirty and is retried
    filesystem_flush_requested = false;
}

void filesystem_flush(void) {
    filesystem_flush_interval_ms = FLUSH_INTERVAL_MS;
    filesystem_settle();
    (void)supervisor_flash_flush();          // a failure keeps the data cached ...
    (void)supervisor_flash_release_cache();  // ... and then the cache too
}

// ---- Permissions and locks ----------------------------------------------------------------

void filesystem_set_writable_by_usb(fs_user_mount_t *mount, bool usb_writable) {
    set_flag(mount, OM_BLOCKDEV_FLAG_USB_WRITABLE, usb_writable);
}

void filesystem_set_concurrent_write_protection(fs_user_mount_t *mount, bool protect) {
    set_flag(mount, OM_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED, protect);
}

void filesystem_set_ignore_write_protection(fs_user_mount_t *mount, bool ignore) {
    set_flag(mount, OM_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION, ignore);
}

void filesystem_set_internal_writable_by_usb(bool usb_writable) {
    if (fs_user_mount_t *vfs = filesystem_kestrun(); vfs != nullptr) {
        filesystem_set_writable_by_usb(vfs, usb_writable);
    }
}

void filesystem_set_internal_concurrent_write_protection(bool protect) {
    if (fs_user_mount_t *vfs = filesystem_kestrun(); vfs != nullptr) {
        filesystem_set_concurrent_write_protection(vfs, protect);
    }
}

bool blockdev_lock(fs_user_mount_t *mount) {
    unsigned int key = port_critical_enter();
    bool free = (mount->blockdev.flags & OM_BLOCKDEV_FLAG_LOCKED) == 0;
    if (free) {
        mount->blockdev.flags |= OM_BLOCKDEV_FLAG_LOCKED;
    }
    port_critical_exit(key);
    return free;
}

void blockdev_unlock(fs_user_mount_t *mount) {
    unsigned int key = port_critical_enter();
    mount->blockdev.flags &= (uint16_t)~OM_BLOCKDEV_FLAG_LOCKED;
    lock_releases = lock_releases + 1;
    port_critical_exit(key);
}

uint32_t blockdev_lock_releases(void) { return lock_releases; }

bool filesystem_lock(fs_user_mount_t *mount) {
    if (mount->lock_count == 0 && !blockdev_lock(mount)) {
        return false;
    }
    mount->lock_count++;
    set_flag(mount, OM_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION, true);
    return true;
}

void filesystem_unlock(fs_user_mount_t *mount) {
    if (mount->lock_count <= 0) {
        return;  // not locked: an unbalanced unlock must not free the host's device lock
    }
    if (--mount->lock_count == 0) {
        update_flags(mount, OM_BLOCKDEV_FLAG_LOCKED | OM_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION, 0);
    }
}

// ---- FAT hooks ------------------------------------------------------------------------------

uint32_t get_fattime(void) { return _time_override != 0 ? _time_override : FIXED_FATTIME; }

void override_fattime(uint32_t fattime) { _time_override = fattime; }

// A new volume's serial number: random when the hardware source answers,
// else the start of the processor's unique ID (stable, but still per board).
uint32_t make_volid(void) {
    uint32_t id = 0;
    if (port_random_bytes(reinterpret_cast<uint8_t *>(&id), sizeof(id))) {
        return id;
    }
    uint8_t uid[COMMON_HAL_MCU_PROCESSOR_UID_LENGTH];
    common_hal_mcu_processor_get_uid(uid);
    memcpy(&id, uid, sizeof(id));
    return id;
}

// ---- Files of the internal drive ----------------------------------------------------------

bool filesystem_read_internal_file(const char *path, char *buf, size_t size, size_t *out_len) {
    if (!filesystem_present()) {
        return false;
    }
    FIL fil;
    if (f_open(&_internal_vfs.fatfs, &fil, path, FA_READ) != FR_OK) {
        return false;
    }
    unsigned got = 0;
    FRESULT res = f_read(&fil, buf, (unsigned)size, &got);
    (void)f_close(&fil);  // read-only: closing writes nothing
    if (res != FR_OK) {
        return false;
    }
    *out_len = got;
    return true;
}

void filesystem_write_internal_file(const char *path, const char *data, size_t len) {
    if (!filesystem_present()) {
        return;
    }
    // The volume answers the permission question on every write; this
    // write is the supervisor's own and ignores it.
    fs_user_mount_t *vfs = &_internal_vfs;
    bool ignoring = (vfs->blockdev.flags & OM_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION) != 0;
    set_flag(vfs, OM_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION, true);
    FIL fil;
    if (f_open(&vfs->fatfs, &fil, path, FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
        unsigned written = 0;
        (void)f_write(&fil, data, (unsigned)len, &written);
        (void)f_close(&fil);
    }
    filesystem_settle();  // while this write is still allowed
    set_flag(vfs, OM_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION, ignoring);
    filesystem_flush();
}
