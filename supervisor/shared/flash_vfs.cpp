// The internal drive's VfsFat object over the flash block device: the
// record's block-device slots hold the device-level functions of
// supervisor/flash.h directly (the native protocol), so FAT sector I/O calls
// them without going through Python.
#include "extmod/vfs_fat.h"
#include "supervisor/flash.h"

// A function pointer stored in an object slot (native devices keep their
// functions there; the slot is never treated as an object).
template <typename F>
static om_obj_t fun_slot(F *fun) {
    return static_cast<om_obj_t>(reinterpret_cast<uintptr_t>(fun));
}

void supervisor_flash_init_vfs(fs_user_mount_t *vfs) {
    vfs->base.type = &om_fat_vfs_type;
    vfs->blockdev.flags = OM_BLOCKDEV_FLAG_NATIVE | OM_BLOCKDEV_FLAG_HAVE_IOCTL;
    vfs->blockdev.block_size = supervisor_flash_get_block_size();
    vfs->blockdev.readblocks[0] = OM_OBJ_NULL;
    vfs->blockdev.readblocks[1] = om_const_none;  // context: the device has no object
    vfs->blockdev.readblocks[2] = fun_slot(&flash_read_blocks);
    vfs->blockdev.writeblocks[0] = OM_OBJ_NULL;
    vfs->blockdev.writeblocks[1] = om_const_none;
    vfs->blockdev.writeblocks[2] = fun_slot(&flash_write_blocks);
    vfs->blockdev.u[0] = OM_OBJ_NULL;
    vfs->blockdev.u[1] = om_const_none;
    vfs->blockdev.u[2] = fun_slot(&flash_ioctl);
    vfs->fatfs.drv = vfs;
    vfs->fatfs.part = 1;  // the volume lives in the synthetic table's one partition
}
