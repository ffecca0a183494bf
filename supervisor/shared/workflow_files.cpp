// File operations of the workflows (the web workflow's file API): making
// directories, moving and deleting trees on a native FAT mount, under the
// supervisor's file lock so they never meet a USB host's writes.
//
// Each returns a FAT result: FR_NO_PATH when the path's mount is not a
// native FAT volume, FR_WRITE_PROTECTED when the lock cannot be taken (the
// USB host holds the device), else what the FAT module answered. Paths are
// absolute; the part inside the mount is handed to the FAT module.
#include <cstring>

#include "extmod/vfs_fat.h"
#include "py/stackctrl.h"
#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/workflow.h"

namespace {

// The native FAT volume holding path, with *inner the path inside it ("/"
// for the volume's root); null when the mount is missing or not native FAT.
fs_user_mount_t *native_mount_for(const char *path, const char **inner) {
    fs_user_mount_t *mount = filesystem_for_path(path, inner);
    if (!filesystem_native_fatfs(mount)) {
        return nullptr;
    }
    if ((*inner)[0] == '\0') {
        *inner = "/";
    }
    return mount;
}

bool is_volume_root(const char *inner) { return inner[0] == '\0' || strcmp(inner, "/") == 0; }

// Machine stack one level of empty_directory may take: its directory and
// entry records, and the deepest chain of FAT and block-device calls it
// makes below them (name conversion buffers, the sector window, the flash
// cache). Sanitizer builds give every frame red zones, about doubling it.
#if defined(KS_SANITIZE)
constexpr size_t FAT_CALL_STACK = 4096;
#else
constexpr size_t FAT_CALL_STACK = 2048;
#endif
constexpr size_t EMPTY_DIRECTORY_LEVEL_STACK = sizeof(DIR) + sizeof(FILINFO) + FAT_CALL_STACK;

// Deletes every entry below the directory `path` (deepest first). Each
// level keeps its path text on the port heap and a directory record on the
// machine stack; a level starts only when a whole level still fits below
// the stack limit, so a tree too deep for the stack ends with FR_INT_ERR
// before anything overflows.
FRESULT empty_directory(FATFS *fs, const char *path) {
    if (!om_stack_has_room(EMPTY_DIRECTORY_LEVEL_STACK)) {
        return FR_INT_ERR;
    }
    size_t path_len = strlen(path);
    for (;;) {
        // Reopened for every entry: unlinking changes the directory under
        // an open listing.
        DIR dir;
        FILINFO info;
        FRESULT res = f_opendir(fs, &dir, path);
        if (res != FR_OK) {
            return res;
        }
        res = f_readdir(&dir, &info);
        (void)f_closedir(&dir);
        if (res != FR_OK || info.fname[0] == '\0') {
            return res;
        }
        size_t name_len = strlen(info.fname);
        bool slash = path_len == 0 || path[path_len - 1] != '/';
        char *child = static_cast<char *>(port_malloc(path_len + slash + name_len + 1));
        if (child == nullptr) {
            return FR_NOT_ENOUGH_CORE;
        }
        memcpy(child, path, path_len);
        child[path_len] = '/';
        memcpy(child + path_len + slash, info.fname, name_len + 1);
        res = (info.fattrib & AM_DIR) != 0 ? empty_directory(fs, child) : FR_OK;
        if (res == FR_OK) {
            res = f_unlink(fs, child);
        }
        port_free(child);
        if (res != FR_OK) {
            return res;
        }
    }
}

// f_mkdir with the entry stamped t.
FRESULT mkdir_stamped(FATFS *fs, uint32_t t, const char *inner) {
    override_fattime(t);
    FRESULT res = f_mkdir(fs, inner);
    override_fattime(0);
    return res;
}

}  // namespace

FRESULT supervisor_workflow_mkdir(uint32_t fattime, const char *full_path) {
    const char *inner;
    fs_user_mount_t *mount = native_mount_for(full_path, &inner);
    if (mount == nullptr) {
        return FR_NO_PATH;
    }
    FILINFO info;
    if (is_volume_root(inner) || f_stat(&mount->fatfs, inner, &info) == FR_OK) {
        return FR_EXIST;
    }
    if (!filesystem_lock(mount)) {
        return FR_WRITE_PROTECTED;
    }
    FRESULT res = mkdir_stamped(&mount->fatfs, fattime, inner);
    filesystem_unlock(mount);
    return res;
}

FRESULT supervisor_workflow_mkdir_parents(uint32_t fattime, const char *path) {
    size_t len = strlen(path);
    char *prefix = static_cast<char *>(port_malloc(len + 1));
    if (prefix == nullptr) {
        return FR_NOT_ENOUGH_CORE;
    }
    memcpy(prefix, path, len + 1);
    FRESULT res = FR_OK;
    for (size_t i = 1; i < len && (res == FR_OK || res == FR_EXIST); i++) {
        if (path[i] == '/') {
            prefix[i] = '\0';
            res = supervisor_workflow_mkdir(fattime, prefix);
            prefix[i] = '/';
        }
    }
    port_free(prefix);
    if (res != FR_OK && res != FR_EXIST) {
        return res;
    }
    return supervisor_workflow_mkdir(fattime, path);
}

FRESULT supervisor_workflow_move(const char *old_path, const char *new_path) {
    const char *old_inner;
    const char *new_inner;
    fs_user_mount_t *old_mount = native_mount_for(old_path, &old_inner);
    fs_user_mount_t *new_mount = native_mount_for(new_path, &new_inner);
    if (old_mount == nullptr || old_mount != new_mount) {
        return FR_NO_PATH;
    }
    if (!filesystem_lock(old_mount)) {
        return FR_WRITE_PROTECTED;
    }
    FRESULT res = f_rename(&old_mount->fatfs, old_inner, new_inner);
    filesystem_unlock(old_mount);
    return res;
}

FRESULT supervisor_workflow_delete_recursive(const char *full_path) {
    const char *inner;
    fs_user_mount_t *mount = native_mount_for(full_path, &inner);
    if (mount == nullptr) {
        return FR_NO_PATH;
    }
    if (!filesystem_lock(mount)) {
        return FR_WRITE_PROTECTED;
    }
    FATFS *fs = &mount->fatfs;
    FILINFO info;
    FRESULT res = f_stat(fs, inner, &info);
    if (res == FR_OK && (info.fattrib & AM_DIR) != 0) {
        res = empty_directory(fs, inner);
    }
    if (res == FR_OK) {
        res = f_unlink(fs, inner);
    }
    filesystem_unlock(mount);
    return res;
}
