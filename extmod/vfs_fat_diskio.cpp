// The sector hooks of the FAT module. Each volume's `drv` is its VfsFat
// object, so the module's sector calls reach that mount's block device.
//
// The hooks return the FAT module's disk results and never raise: a Python
// device that raises is reported as a device error, because unwinding
// through the middle of a FAT operation would leave the volume's records
// half-updated.
#include "lib/fat/ff.h"

#include "extmod/vfs_fat.h"
#include "py/nlr.h"
#include "py/runtime.h"

static fs_user_mount_t *mount_of(void *drv) { return static_cast<fs_user_mount_t *>(drv); }

struct rw_request_t {
    fs_user_mount_t *vfs;
    uint8_t *buf;
    LBA_t sector;
    unsigned count;
    bool write;
};

// The device's answer to one read or write: 0, or a negative errno (also
// for an exception raised by a Python device).
static int run_rw(const rw_request_t *rq) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        int ret = rq->write ? om_vfs_blockdev_write(&rq->vfs->blockdev, rq->sector, rq->count, rq->buf)
                            : om_vfs_blockdev_read(&rq->vfs->blockdev, rq->sector, rq->count, rq->buf);
        nlr_pop();
        return ret;
    }
    return -1;
}

DRESULT disk_read(void *drv, uint8_t *buf, LBA_t sector, unsigned count) {
    if (drv == nullptr) {
        return RES_PARERR;
    }
    rw_request_t rq = {mount_of(drv), buf, sector, count, false};
    return run_rw(&rq) == 0 ? RES_OK : RES_ERROR;
}

DRESULT disk_write(void *drv, const uint8_t *buf, LBA_t sector, unsigned count) {
    if (drv == nullptr) {
        return RES_PARERR;
    }
    fs_user_mount_t *vfs = mount_of(drv);
    if (om_vfs_blockdev_is_read_only(&vfs->blockdev)) {
        return RES_WRPRT;
    }
    rw_request_t rq = {vfs, const_cast<uint8_t *>(buf), sector, count, true};
    return run_rw(&rq) == 0 ? RES_OK : RES_ERROR;
}

// The device's ioctl answer, or null when it raised.
static om_obj_t run_ioctl(fs_user_mount_t *vfs, uintptr_t cmd) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        om_obj_t ret = om_vfs_blockdev_ioctl(&vfs->blockdev, cmd, 0);
        nlr_pop();
        return ret;
    }
    return OM_OBJ_NULL;
}

// An integer answer; false when the answer is missing or not an integer.
static bool answer_int(om_obj_t ret, om_int_t *value) {
    return ret != OM_OBJ_NULL && ret != om_const_none && om_obj_get_int_maybe(ret, value);
}

static uint8_t disk_status(fs_user_mount_t *vfs) {
    return filesystem_is_writable_by_python(vfs) ? (uint8_t)0 : (uint8_t)STA_PROTECT;
}

DRESULT disk_ioctl(void *drv, uint8_t cmd, void *buf) {
    if (drv == nullptr) {
        return RES_PARERR;
    }
    fs_user_mount_t *vfs = mount_of(drv);
    switch (cmd) {
        case CTRL_SYNC:
            run_ioctl(vfs, OM_BLOCKDEV_IOCTL_SYNC);
            return RES_OK;
        case GET_SECTOR_COUNT: {
            om_int_t n;
            if (!answer_int(run_ioctl(vfs, OM_BLOCKDEV_IOCTL_BLOCK_COUNT), &n)) {
                return RES_ERROR;
            }
            *static_cast<LBA_t *>(buf) = (LBA_t)n;
            return RES_OK;
        }
        case GET_SECTOR_SIZE: {
            om_obj_t ret = run_ioctl(vfs, OM_BLOCKDEV_IOCTL_BLOCK_SIZE);
            om_int_t size = 512;
            if (ret == OM_OBJ_NULL || (ret != om_const_none && !answer_int(ret, &size))) {
                return RES_ERROR;
            }
            *static_cast<uint16_t *>(buf) = (uint16_t)size;
            vfs->blockdev.block_size = (size_t)size;
            return RES_OK;
        }
        case GET_BLOCK_SIZE:
            *static_cast<uint32_t *>(buf) = 1;
            return RES_OK;
        case IOCTL_INIT: {
            om_obj_t ret = run_ioctl(vfs, OM_BLOCKDEV_IOCTL_INIT);
            om_int_t v = 0;
            bool ok = ret == om_const_none || (answer_int(ret, &v) && v == 0);
            *static_cast<uint8_t *>(buf) = ok ? disk_status(vfs) : (uint8_t)STA_NOINIT;
            return RES_OK;
        }
        case IOCTL_STATUS:
            *static_cast<uint8_t *>(buf) = disk_status(vfs);
            return RES_OK;
        default:
            return RES_PARERR;
    }
}
