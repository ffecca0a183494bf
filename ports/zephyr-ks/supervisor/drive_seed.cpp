// Writing files onto the internal drive for the simulated board's start-up
// copies (see drive_seed.h), through the drive's own FAT module.
#include "ports/zephyr-ks/supervisor/drive_seed.h"

#include "extmod/vfs_fat.h"
#include "lib/fat/ff.h"
#include "supervisor/shared/filesystem.h"

namespace {

// Set by drive_seed_begin and left null when that fails; drive_seed_mkdir and drive_seed_open
// dereference it unchecked, so they need a successful begin first.
fs_user_mount_t *mount;
FIL file;
// True only from a successful open until the next close, so closing after a failed open does
// nothing.
bool file_open;

const char *why(FRESULT res) {
    switch (res) {
        case FR_OK: return nullptr;
        case FR_DENIED: return "the drive is full";
        case FR_INVALID_NAME: return "the name is not valid on a FAT drive";
        case FR_NO_PATH: return "its directory is missing";
        default: return "the drive refused it";
    }
}

}  // namespace

const char *drive_seed_begin(void) {
    mount = filesystem_present() ? filesystem_kestrun() : nullptr;
    if (mount == nullptr) {
        return "the board has no drive (safe mode?)";
    }
    filesystem_set_ignore_write_protection(mount, true);
    return nullptr;
}

const char *drive_seed_mkdir(const char *path) {
    FRESULT res = f_mkdir(&mount->fatfs, path);
    return res == FR_EXIST ? nullptr : why(res);
}

const char *drive_seed_open(const char *path) {
    FRESULT res = f_open(&mount->fatfs, &file, path, FA_WRITE | FA_CREATE_ALWAYS);
    file_open = res == FR_OK;
    return why(res);
}

const char *drive_seed_write(const void *data, size_t length) {
    unsigned written = 0;
    FRESULT res = f_write(&file, data, (unsigned)length, &written);
    // FatFs reports a full volume as FR_OK with a short count: 512 bytes asked and 300 written
    // becomes FR_DENIED, hence "the drive is full".
    if (res == FR_OK && written != length) {
        res = FR_DENIED;
    }
    return why(res);
}

const char *drive_seed_close(void) {
    if (!file_open) {
        return nullptr;
    }
    // Cleared before f_close, so a close that fails is not tried again on the same file object.
    file_open = false;
    return why(f_close(&file));
}

void drive_seed_end(void) {
    if (mount == nullptr) {
        return;
    }
    // Settling runs while write protection is still ignored; the flush comes last.
    filesystem_settle();
    filesystem_set_ignore_write_protection(mount, false);
    filesystem_flush();
}
