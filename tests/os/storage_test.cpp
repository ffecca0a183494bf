// The storage module: mounting and unmounting FAT volumes, remounting with
// other write permissions, and the operations this board refuses.
#include "os_test_support.h"
#include "py/moderrno.h"

namespace {

using namespace ostest;

ram_disk_t root_disk;
ram_disk_t sd_disk;
ram_disk_t spare_disk;

class StorageTest : public OsTest {
  protected:
    void SetUp() override {
        OsTest::SetUp();
        root_ = objtest::pin(new_fat_volume(&root_disk));
        sd_ = objtest::pin(new_fat_volume(&sd_disk));
        spare_ = objtest::pin(new_fat_volume(&spare_disk));
        ASSERT_EQ(storage_call("mount", {root_, S("/")}).exc, OM_OBJ_NULL);
        ASSERT_EQ(os_call("mkdir", {S("/sd")}).exc, OM_OBJ_NULL);
        ASSERT_EQ(os_call("mkdir", {S("/data")}).exc, OM_OBJ_NULL);
        ASSERT_EQ(storage_call("mount", {sd_, S("/sd")}).exc, OM_OBJ_NULL);
        ASSERT_EQ(os_call("mkdir", {S("/sd/sub")}).exc, OM_OBJ_NULL);
        // A plain file on the root volume (a FAT file made directly).
        FIL f;
        ASSERT_EQ(f_open(&fat_of(root_)->fatfs, &f, "/file.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        ASSERT_EQ(f_close(&f), FR_OK);
    }
    om_obj_t root_ = OM_OBJ_NULL;
    om_obj_t sd_ = OM_OBJ_NULL;
    om_obj_t spare_ = OM_OBJ_NULL;
};

TEST_F(StorageTest, MountRefusals) {
    struct case_t {
        const char *path;
        const om_obj_type_t *type;  // expected exception
        om_int_t err;               // its errno for OSError
    };
    const case_t cases[] = {
        {"/x", &om_type_RuntimeError, -1},     // no such directory
        {"/file.txt", &om_type_RuntimeError, -1},  // not a directory
        {"/sd/none", &om_type_RuntimeError, -1},
        {"/sd", &om_type_OSError, OM_EPERM},   // a mount point
        {"/sd/", &om_type_OSError, OM_EPERM},
        {"/", &om_type_OSError, OM_EPERM},
        {"/sd/sub", &om_type_OSError, OM_EPERM},  // inside a mount other than "/"
    };
    for (const case_t &c : cases) {
        outcome_t r = storage_call("mount", {spare_, S(c.path)});
        EXPECT_TRUE(r.raised(c.type)) << c.path;
        if (c.err >= 0) {
            EXPECT_EQ(r.err(), c.err) << c.path;
        }
    }
    // Not a VfsFat: TypeError before the path is looked at.
    for (om_obj_t not_fat : {S("/data"), I(3), om_const_none}) {
        EXPECT_TRUE(storage_call("mount", {not_fat, S("/data")}).raised(&om_type_TypeError));
    }
    // Nothing was added to the table.
    EXPECT_EQ(storage_call("getmount", {S("/data")}).err(), OM_EINVAL);
}

TEST_F(StorageTest, MountHidesTheDirectoryAndUmountShowsItAgain) {
    ASSERT_EQ(os_call("mkdir", {S("/data/under")}).exc, OM_OBJ_NULL);
    ASSERT_EQ(storage_call("mount", {spare_, S("/data")}, {kw("readonly"), om_const_false}).exc, OM_OBJ_NULL);
    EXPECT_EQ(storage_call("getmount", {S("/data")}).value, spare_);
    EXPECT_EQ(repr_of(os_call("listdir", {S("/data")}).value), "[]");
    // The newest mount is the head of the table.
    EXPECT_EQ(static_cast<om_vfs_mount_t *>(OM_STATE_VM(vfs_mount_table))->obj, spare_);

    ASSERT_EQ(storage_call("umount", {S("/data")}).exc, OM_OBJ_NULL);
    EXPECT_EQ(storage_call("getmount", {S("/data")}).err(), OM_EINVAL);
    EXPECT_EQ(repr_of(os_call("listdir", {S("/data")}).value), "['under']");
    // Unmounting by object.
    ASSERT_EQ(storage_call("umount", {sd_}).exc, OM_OBJ_NULL);
    EXPECT_EQ(storage_call("getmount", {S("/sd")}).err(), OM_EINVAL);
    EXPECT_EQ(repr_of(os_call("listdir", {S("/sd")}).value), "[]");
}

TEST_F(StorageTest, UmountAndGetmountNeedAnExactMount) {
    for (const char *path : {"/nothing", "/sd/sub", "/s", "/data"}) {
        EXPECT_EQ(storage_call("umount", {S(path)}).err(), OM_EINVAL) << path;
        EXPECT_EQ(storage_call("getmount", {S(path)}).err(), OM_EINVAL) << path;
    }
    EXPECT_EQ(storage_call("umount", {spare_}).err(), OM_EINVAL);  // never mounted
    EXPECT_EQ(storage_call("getmount", {S("/")}).value, root_);
    EXPECT_EQ(storage_call("getmount", {S("/sd/")}).value, sd_);
    // Relative paths are taken from the current directory.
    ASSERT_EQ(os_call("chdir", {S("/")}).exc, OM_OBJ_NULL);
    EXPECT_EQ(storage_call("getmount", {S("sd")}).value, sd_);
}

// Unmounting the current directory's mount forgets it.
TEST_F(StorageTest, UmountClearsTheCurrentDirectoryMount) {
    ASSERT_EQ(os_call("chdir", {S("/sd/sub")}).exc, OM_OBJ_NULL);
    EXPECT_EQ(OM_STATE_VM(vfs_cur), static_cast<void *>(common_hal_os_find_mount("/sd")));
    ASSERT_EQ(storage_call("umount", {S("/sd")}).exc, OM_OBJ_NULL);
    EXPECT_EQ(OM_STATE_VM(vfs_cur), nullptr);
}

TEST_F(StorageTest, RemountSetsThePermissionFlags) {
    struct case_t {
        bool readonly;
        bool disable_protection;
        uint16_t expected;  // of USB_WRITABLE | CONCURRENT_WRITE_PROTECTED | LOCKED
    };
    const uint16_t usb = OM_BLOCKDEV_FLAG_USB_WRITABLE;
    const uint16_t prot = OM_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED;
    const case_t cases[] = {
        {true, false, (uint16_t)(usb | prot)},
        {false, false, prot},
        {true, true, usb},
        {false, true, 0},
    };
    const uint16_t mask = usb | prot | OM_BLOCKDEV_FLAG_LOCKED;
    for (const case_t &c : cases) {
        for (om_obj_t vfs : {root_, sd_}) {
            fs_user_mount_t *fat = fat_of(vfs);
            fat->blockdev.flags |= OM_BLOCKDEV_FLAG_LOCKED;  // as if the host held the device
            const char *path = vfs == root_ ? "/" : "/sd";
            outcome_t r = storage_call("remount", {S(path), om_obj_new_bool(c.readonly)},
                                       {kw("disable_concurrent_write_protection"), om_obj_new_bool(c.disable_protection)});
            ASSERT_EQ(r.exc, OM_OBJ_NULL) << path;
            EXPECT_EQ(fat->blockdev.flags & mask, c.expected)
                << path << " readonly " << c.readonly << " disable " << c.disable_protection;
        }
    }
    // The defaults: writable by Python, protection on.
    ASSERT_EQ(storage_call("remount", {S("/sd")}).exc, OM_OBJ_NULL);
    EXPECT_EQ(fat_of(sd_)->blockdev.flags & mask, prot);
}

// After a read-only remount Python may not write the volume; after a
// writable one it may again.
TEST_F(StorageTest, RemountDecidesWhetherPythonMayWrite) {
    ASSERT_EQ(storage_call("remount", {S("/sd"), om_const_true}).exc, OM_OBJ_NULL);
    EXPECT_EQ(os_call("mkdir", {S("/sd/x")}).err(), OM_EROFS);
    EXPECT_EQ(os_call("mkdir", {S("/x")}).exc, OM_OBJ_NULL);  // the other volume is unaffected
    ASSERT_EQ(storage_call("remount", {S("/sd")}, {kw("readonly"), om_const_false}).exc, OM_OBJ_NULL);
    EXPECT_EQ(os_call("mkdir", {S("/sd/x")}).exc, OM_OBJ_NULL);
}

TEST_F(StorageTest, RemountNeedsAMountPoint) {
    for (const char *path : {"/data", "/sd/sub", "/nothing"}) {
        EXPECT_EQ(storage_call("remount", {S(path), om_const_false}).err(), OM_EINVAL) << path;
    }
}

// A mount made with readonly=True is one the host may write.
TEST_F(StorageTest, MountReadonlyFlags) {
    ASSERT_EQ(storage_call("mount", {spare_, S("/data")}, {kw("readonly"), om_const_true}).exc, OM_OBJ_NULL);
    const uint16_t want = OM_BLOCKDEV_FLAG_USB_WRITABLE | OM_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED;
    EXPECT_EQ(fat_of(spare_)->blockdev.flags & want, want);
    EXPECT_EQ(os_call("mkdir", {S("/data/x")}).err(), OM_EROFS);
}

TEST_F(StorageTest, RefusedOperations) {
    for (const char *name : {"disable_usb_drive", "enable_usb_drive", "unsafe_disable_usb_drive"}) {
        EXPECT_TRUE(storage_call(name, {}).raised(&om_type_RuntimeError)) << name;
    }
    EXPECT_TRUE(storage_call("erase_filesystem", {}, {kw("extended"), om_const_true}).raised(&om_type_NotImplementedError));
    EXPECT_TRUE(storage_call("erase_filesystem", {om_const_true}).raised(&om_type_NotImplementedError));
}

TEST_F(StorageTest, VfsFatIsTheFilesystemType) {
    om_obj_t t = member(storage_module, "VfsFat");
    EXPECT_EQ(t, om_obj_from_ptr(&om_fat_vfs_type));
}

}  // namespace
