// The block-device protocol: how a FAT volume reaches its device, either a
// native one (functions in the device record) or a Python object with
// readblocks/writeblocks and either ioctl (new protocol) or sync/count (old
// protocol).
//
// Python methods read and write through a bytearray over the caller's
// buffer. It is emptied when the call returns, so a device that keeps a
// reference to it can never reach the buffer afterwards (and growing it
// moves it to a copy of its own, never touching the buffer).
#include "extmod/vfs_fat.h"

#include "py/moderrno.h"
#include "py/nlr.h"
#include "py/objarray.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/sequence.h"

// ---- Protocol detection ----------------------------------------------------------------

void om_vfs_blockdev_init(om_vfs_blockdev_t *self, om_obj_t bdev) {
    om_load_method(bdev, OM_QSTR_readblocks, self->readblocks);
    om_load_method_maybe(bdev, OM_QSTR_writeblocks, self->writeblocks);
    om_load_method_maybe(bdev, OM_QSTR_ioctl, self->u);
    if (self->u[0] != OM_OBJ_NULL) {
        self->flags |= OM_BLOCKDEV_FLAG_HAVE_IOCTL;
    } else {
        // Old protocol: sync is optional, count is required.
        om_load_method_maybe(bdev, OM_QSTR_sync, self->u);
        om_load_method(bdev, OM_QSTR_count, self->u + 2);
    }
}

// ---- Block I/O --------------------------------------------------------------------------

// Cuts a bytearray made over a caller's buffer off that buffer: no items
// and no spare room, so any later growth allocates its own storage.
static void blockdev_view_release(om_obj_t view) {
    om_obj_array_t *o = om_obj_to_ptr<om_obj_array_t>(view);
    o->len = 0;
    o->free = 0;
}

// A Python device's answer as 0 or a negative errno: None and True succeed,
// False is EIO, an integer <= 0 is kept, a positive one is EINVAL.
static int blockdev_result(om_obj_t ret) {
    if (ret == om_const_none || ret == om_const_true) {
        return 0;
    }
    if (ret == om_const_false) {
        return -OM_EIO;
    }
    om_int_t v = om_obj_get_int(ret);
    return v <= 0 ? (int)v : -OM_EINVAL;
}

// Calls meth (bound method in slots 0-1) with the block number and a
// bytearray over the bytes; it is emptied afterwards, also when the method
// raises.
static int blockdev_call_rw(om_obj_t *meth, size_t block_num, uint8_t *buf, size_t len) {
    om_obj_t view = om_obj_new_bytearray_by_ref(len, buf);
    meth[2] = om_obj_new_int_from_uint((om_uint_t)block_num);
    meth[3] = view;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        om_obj_t ret = om_call_method_n_kw(2, 0, meth);
        nlr_pop();
        blockdev_view_release(view);
        meth[2] = meth[3] = OM_OBJ_NULL;
        return blockdev_result(ret);
    }
    blockdev_view_release(view);
    meth[2] = meth[3] = OM_OBJ_NULL;
    om_raise_obj(nlr.ret_val);
}

int om_vfs_blockdev_read(om_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, uint8_t *buf) {
    if (self->flags & OM_BLOCKDEV_FLAG_NATIVE) {
        auto f = reinterpret_cast<om_blockdev_readblocks_fun_t>(static_cast<uintptr_t>(self->readblocks[2]));
        return f(self->readblocks[1], buf, (uint32_t)block_num, (uint32_t)num_blocks);
    }
    return blockdev_call_rw(self->readblocks, block_num, buf, num_blocks * self->block_size);
}

bool om_vfs_blockdev_is_read_only(const om_vfs_blockdev_t *self) {
    return (self->flags & OM_BLOCKDEV_FLAG_NATIVE) ? self->writeblocks[2] == OM_OBJ_NULL
                                                   : self->writeblocks[0] == OM_OBJ_NULL;
}

int om_vfs_blockdev_write(om_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, const uint8_t *buf) {
    if (om_vfs_blockdev_is_read_only(self)) {
        return -OM_EROFS;
    }
    if (self->flags & OM_BLOCKDEV_FLAG_NATIVE) {
        auto f = reinterpret_cast<om_blockdev_writeblocks_fun_t>(static_cast<uintptr_t>(self->writeblocks[2]));
        return f(self->writeblocks[1], buf, (uint32_t)block_num, (uint32_t)num_blocks);
    }
    // The device only reads through the view's buffer protocol or writes
    // into it; a write request's data is not changed by a well-behaved one.
    return blockdev_call_rw(self->writeblocks, block_num, const_cast<uint8_t *>(buf), num_blocks * self->block_size);
}

om_obj_t om_vfs_blockdev_ioctl(om_vfs_blockdev_t *self, uintptr_t cmd, uintptr_t arg) {
    if (self->flags & OM_BLOCKDEV_FLAG_NATIVE) {
        auto f = reinterpret_cast<om_blockdev_ioctl_fun_t>(static_cast<uintptr_t>(self->u[2]));
        uint32_t out = 0;
        if (f(self->u[1], (uint32_t)cmd, (uint32_t)arg, &out)) {
            return om_obj_new_int_from_uint(out);
        }
        return om_const_none;
    }
    if (self->flags & OM_BLOCKDEV_FLAG_HAVE_IOCTL) {
        self->u[2] = om_obj_new_small_int((om_int_t)cmd);
        self->u[3] = om_obj_new_int_from_uint((om_uint_t)arg);
        om_obj_t ret = om_call_method_n_kw(2, 0, self->u);
        self->u[2] = self->u[3] = OM_OBJ_NULL;
        return ret;
    }
    // Old protocol: only sync and the block count have methods.
    if (cmd == OM_BLOCKDEV_IOCTL_SYNC && self->u[0] != OM_OBJ_NULL) {
        return om_call_method_n_kw(0, 0, self->u);
    }
    if (cmd == OM_BLOCKDEV_IOCTL_BLOCK_COUNT) {
        return om_call_method_n_kw(0, 0, self->u + 2);
    }
    return om_const_none;
}
