// Shared set-up for the os and storage tests: a fresh interpreter state per
// test, RAM block devices driven natively, VfsFat objects over them, calls
// of module functions by name, and the outcome of a call (result or
// exception, with the errno of an OSError).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../obj/obj_test_support.h"
#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/map.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/omstate.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "shared-bindings/os/__init__.h"
#include "shared-bindings/storage/__init__.h"

namespace ostest {

inline om_obj_t S(const char *s) { return om_obj_new_str_from_cstr(s); }
inline om_obj_t I(om_int_t v) { return om_obj_new_small_int(v); }
inline om_obj_t T(std::initializer_list<om_obj_t> items) { return om_obj_new_tuple(items.size(), items.begin()); }
inline std::string str_of(om_obj_t o) { return objtest::print_to_string(o, PRINT_STR); }
inline std::string repr_of(om_obj_t o) { return objtest::print_to_string(o, PRINT_REPR); }

// A RAM disk of 512-byte blocks that counts its sync requests.
struct ram_disk_t {
    static constexpr uint32_t kBlocks = 256;
    uint8_t data[kBlocks * 512];
    int syncs;
};

inline ram_disk_t *disk_of(om_obj_t self) { return om_obj_to_ptr<ram_disk_t>(self); }

inline int ram_read(om_obj_t self, uint8_t *buf, uint32_t block, uint32_t count) {
    if (block + count > ram_disk_t::kBlocks) {
        return -5;
    }
    memcpy(buf, disk_of(self)->data + block * 512, count * 512);
    return 0;
}

inline int ram_write(om_obj_t self, const uint8_t *buf, uint32_t block, uint32_t count) {
    if (block + count > ram_disk_t::kBlocks) {
        return -5;
    }
    memcpy(disk_of(self)->data + block * 512, buf, count * 512);
    return 0;
}

inline bool ram_ioctl(om_obj_t self, uint32_t cmd, uint32_t, uint32_t *out) {
    *out = 0;
    switch (cmd) {
        case OM_BLOCKDEV_IOCTL_INIT:
        case OM_BLOCKDEV_IOCTL_DEINIT:
            return true;
        case OM_BLOCKDEV_IOCTL_SYNC:
            disk_of(self)->syncs++;
            return true;
        case OM_BLOCKDEV_IOCTL_BLOCK_COUNT:
            *out = ram_disk_t::kBlocks;
            return true;
        case OM_BLOCKDEV_IOCTL_BLOCK_SIZE:
            *out = 512;
            return true;
        default:
            return false;
    }
}

inline om_obj_t fun_word(const void *f) { return om_obj_from_ptr(f); }

// A VfsFat object over disk, formatted (FAT12, no partition table) and
// mounted as a FAT volume, but not in the mount table.
inline om_obj_t new_fat_volume(ram_disk_t *disk) {
    memset(disk->data, 0, sizeof(disk->data));
    disk->syncs = 0;
    fs_user_mount_t *vfs = om_obj_malloc(fs_user_mount_t, &om_fat_vfs_type);
    vfs->blockdev.flags = OM_BLOCKDEV_FLAG_NATIVE | OM_BLOCKDEV_FLAG_HAVE_IOCTL;
    vfs->blockdev.block_size = 512;
    om_obj_t ctx = om_obj_from_ptr(disk);
    vfs->blockdev.readblocks[1] = ctx;
    vfs->blockdev.readblocks[2] = fun_word(reinterpret_cast<const void *>(&ram_read));
    vfs->blockdev.writeblocks[0] = ctx;  // any non-null word: the device writes
    vfs->blockdev.writeblocks[1] = ctx;
    vfs->blockdev.writeblocks[2] = fun_word(reinterpret_cast<const void *>(&ram_write));
    vfs->blockdev.u[1] = ctx;
    vfs->blockdev.u[2] = fun_word(reinterpret_cast<const void *>(&ram_ioctl));
    vfs->fatfs.drv = vfs;
    static uint8_t work[512];
    EXPECT_EQ(f_mkfs(&vfs->fatfs, FM_FAT | FM_SFD, 0, work, sizeof(work)), FR_OK);
    EXPECT_EQ(f_mount(&vfs->fatfs), FR_OK);
    return om_obj_from_ptr(vfs);
}

inline fs_user_mount_t *fat_of(om_obj_t vfs) { return om_obj_to_ptr<fs_user_mount_t>(vfs); }

// What a call ended with: its result, or the exception it raised.
struct outcome_t {
    om_obj_t value;  // null when it raised
    om_obj_t exc;    // null when it returned
    bool raised(const om_obj_type_t *type) const { return exc != OM_OBJ_NULL && om_obj_exception_match(exc, type); }
    // The errno of an OSError, -1 when something else happened.
    om_int_t err() const {
        if (!raised(&om_type_OSError)) {
            return -1;
        }
        om_obj_exception_t *e = om_obj_exception_get_native(exc);
        return e->args->len > 0 ? om_obj_get_int(e->args->items[0]) : -1;
    }
};

// The member of a module's globals (the test fails when it lacks it).
inline om_obj_t member(const om_obj_module_t &module, const char *name) {
    om_map_elem_t *e = om_map_lookup(&module.globals->map, om_obj_new_qstr(qstr_from_str(name)), OM_MAP_LOOKUP);
    EXPECT_NE(e, nullptr) << name;
    return e != nullptr ? e->value : om_const_none;
}

// module.name(*args, **kw); kw holds (qstr word, value) pairs.
inline outcome_t call(const om_obj_module_t &module, const char *name, std::vector<om_obj_t> args,
                      std::vector<om_obj_t> kw = {}) {
    outcome_t out = {OM_OBJ_NULL, OM_OBJ_NULL};
    std::vector<om_obj_t> all(args);
    all.insert(all.end(), kw.begin(), kw.end());
    om_obj_t fun = member(module, name);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        out.value = om_call_function_n_kw(fun, args.size(), kw.size() / 2, all.data());
        nlr_pop();
    } else {
        out.exc = nlr.ret_val;
    }
    return out;
}

inline outcome_t os_call(const char *name, std::vector<om_obj_t> args, std::vector<om_obj_t> kw = {}) {
    return call(os_module, name, std::move(args), std::move(kw));
}
inline outcome_t storage_call(const char *name, std::vector<om_obj_t> args, std::vector<om_obj_t> kw = {}) {
    return call(storage_module, name, std::move(args), std::move(kw));
}
inline om_obj_t kw(const char *name) { return om_obj_new_qstr(qstr_from_str(name)); }

// A fresh interpreter: heap, Python stack, runtime, no mounts, no cwd.
class OsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        objtest::interpreter_up();
        OM_STATE_VM(vfs_mount_table) = nullptr;
        OM_STATE_VM(vfs_cur) = nullptr;
        OM_STATE_VM(cwd_path) = OM_OBJ_NULL;
    }
    void TearDown() override {
        OM_STATE_VM(vfs_mount_table) = nullptr;
        OM_STATE_VM(vfs_cur) = nullptr;
        OM_STATE_VM(cwd_path) = OM_OBJ_NULL;
        objtest::heap_down();
    }
};

}  // namespace ostest
