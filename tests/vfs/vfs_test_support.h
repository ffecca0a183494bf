// Shared set-up for the virtual filesystem tests: a fresh interpreter per
// test, RAM block devices (a native one over a host buffer; Python ones are
// defined by the tests' own source), VfsFat objects over them, mounts in the
// mount table, and Python snippets run with chosen globals whose result is
// the repr of their variable `r` (or the exception they raised).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../obj/obj_test_support.h"
#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/lexer.h"
#include "py/map.h"
#include "py/moderrno.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/omstate.h"
#include "py/parse.h"
#include "py/pystack.h"
#include "py/runtime.h"

namespace vfstest {

// A native RAM device; fail_writes makes every write fail once set.
struct ram_dev_t {
    std::vector<uint8_t> data;
    bool fail_writes = false;
    uint32_t blocks() const { return (uint32_t)(data.size() / 512); }
};

inline int ram_read(om_obj_t self, uint8_t *buf, uint32_t block, uint32_t count) {
    ram_dev_t *d = om_obj_to_ptr<ram_dev_t>(self);
    if ((uint64_t)block + count > d->blocks()) {
        return -OM_EIO;
    }
    memcpy(buf, d->data.data() + (size_t)block * 512, (size_t)count * 512);
    return 0;
}
inline int ram_write(om_obj_t self, const uint8_t *buf, uint32_t block, uint32_t count) {
    ram_dev_t *d = om_obj_to_ptr<ram_dev_t>(self);
    if (d->fail_writes || (uint64_t)block + count > d->blocks()) {
        return -OM_EIO;
    }
    memcpy(d->data.data() + (size_t)block * 512, buf, (size_t)count * 512);
    return 0;
}
inline bool ram_ioctl(om_obj_t self, uint32_t cmd, uint32_t, uint32_t *out) {
    ram_dev_t *d = om_obj_to_ptr<ram_dev_t>(self);
    switch (cmd) {
        case OM_BLOCKDEV_IOCTL_INIT:
        case OM_BLOCKDEV_IOCTL_DEINIT:
        case OM_BLOCKDEV_IOCTL_SYNC:
            *out = 0;
            return true;
        case OM_BLOCKDEV_IOCTL_BLOCK_COUNT:
            *out = d->blocks();
            return true;
        case OM_BLOCKDEV_IOCTL_BLOCK_SIZE:
            *out = 512;
            return true;
        default:
            return false;
    }
}

// A VfsFat over dev, as the drive's bring-up makes one (native device);
// with format, a fresh FAT12/16 volume without partition table is made.
inline fs_user_mount_t *native_vfs(ram_dev_t *dev, bool format) {
    fs_user_mount_t *vfs = om_obj_malloc(fs_user_mount_t, &om_fat_vfs_type);
    vfs->blockdev.flags = OM_BLOCKDEV_FLAG_NATIVE | OM_BLOCKDEV_FLAG_HAVE_IOCTL;
    vfs->blockdev.block_size = 512;
    om_obj_t ctx = om_obj_from_ptr(dev);
    vfs->blockdev.readblocks[1] = vfs->blockdev.writeblocks[1] = vfs->blockdev.u[1] = ctx;
    vfs->blockdev.readblocks[2] = (om_obj_t)(uintptr_t)&ram_read;
    vfs->blockdev.writeblocks[2] = (om_obj_t)(uintptr_t)&ram_write;
    vfs->blockdev.u[2] = (om_obj_t)(uintptr_t)&ram_ioctl;
    vfs->fatfs.drv = vfs;
    if (format) {
        uint8_t work[512];
        EXPECT_EQ(f_mkfs(&vfs->fatfs, FM_FAT | FM_SFD, 0, work, sizeof(work)), FR_OK);
    }
    FRESULT res = f_mount(&vfs->fatfs);
    if (format) {
        EXPECT_EQ(res, FR_OK);
    }
    return vfs;
}

class VfsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        objtest::interpreter_up();
        OM_STATE_VM(vfs_mount_table) = nullptr;
        OM_STATE_VM(vfs_cur) = nullptr;
        globals_ = om_obj_to_ptr<om_obj_dict_t>(om_obj_new_dict(0));
        objtest::pin(om_obj_from_ptr(globals_));
    }
    void TearDown() override {
        OM_STATE_VM(vfs_mount_table) = nullptr;
        OM_STATE_VM(vfs_cur) = nullptr;
        objtest::heap_down();
    }

    void set(const char *name, om_obj_t value) {
        om_map_lookup(&globals_->map, om_obj_new_qstr(qstr_from_str(name)), OM_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
            value;
    }
    om_obj_t get(const char *name) {
        om_map_elem_t *e = om_map_lookup(&globals_->map, om_obj_new_qstr(qstr_from_str(name)), OM_MAP_LOOKUP);
        return e == nullptr ? OM_OBJ_NULL : e->value;
    }

    // Runs src with the test's globals; the repr of `r` afterwards, or
    // "!Type: message" for an exception that escaped.
    std::string run(const std::string &src) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            om_lexer_t *lex = om_lexer_new_from_str_len(qstr_from_str("t.py"), src.data(), src.size(), 0);
            om_parse_compile_execute(lex, OM_PARSE_FILE_INPUT, globals_, globals_);
            nlr_pop();
        } else {
            return "!" + std::string(qstr_str(om_obj_get_type(nlr.ret_val)->name)) + ": " +
                   objtest::print_to_string(nlr.ret_val, PRINT_STR);
        }
        om_obj_t r = get("r");
        return r == OM_OBJ_NULL ? "(no r)" : objtest::print_to_string(r, PRINT_REPR);
    }

    // Puts a mount of obj at path at the head of the table.
    om_vfs_mount_t *mount(const char *path, om_obj_t obj) {
        om_vfs_mount_t *m = static_cast<om_vfs_mount_t *>(m_malloc(sizeof(om_vfs_mount_t)));
        m->str = path;
        m->len = strlen(path);
        m->obj = obj;
        m->next = static_cast<om_vfs_mount_t *>(OM_STATE_VM(vfs_mount_table));
        OM_STATE_VM(vfs_mount_table) = m;
        return m;
    }

    om_obj_dict_t *globals_ = nullptr;
};

}  // namespace vfstest
