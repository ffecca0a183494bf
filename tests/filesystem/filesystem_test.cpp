// The internal drive over the simulated flash: bring-up (fresh drive,
// remount, forced and refused creation), the write-permission questions,
// the supervisor's file lock and the device lock, the flush countdown, the
// FAT timestamp hooks, the workflows' file operations and the USB
// mass-storage disk's callbacks.
//
// Each test starts from an erased partition with no cache and no faults.
// Contents are checked through the FAT module on the drive's own volume.
#include <gtest/gtest.h>
#include <pthread.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <zephyr/storage/flash_map.h>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "lib/fat/ff.h"
#include "ports/zephyr-ks/sim/flash_sim.h"
#include "supervisor/shared/internal_flash.h"
#include "py/omstate.h"
#include "py/stackctrl.h"
#include "supervisor/flash.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/tick.h"
#include "supervisor/shared/workflow.h"
#include "supervisor/shared/autoreload.h"
#include "supervisor/usb.h"
#include "tests/obj/obj_test_support.h"
#include "tests/support/flash_file_environment.h"

namespace {

constexpr uint32_t PART_SIZE = 0x27F000;
constexpr uint32_t FIXED_TIME = 0x49218571;  // 2016-09-01 16:43:34
constexpr uint32_t CLIENT_TIME = (44u << 25) | (3u << 21) | (5u << 16) | (12u << 11) | (34u << 5) | 28u;

const struct flash_area *area(void) {
    const struct flash_area *fa = nullptr;
    EXPECT_EQ(flash_area_open(FIXED_PARTITION_ID_KESTRUN, &fa), 0);
    return fa;
}

[[maybe_unused]] ::testing::Environment *const flash_environment =
    ::testing::AddGlobalTestEnvironment(new FlashFileEnvironment("filesystem"));

FATFS *drive_fs(void) { return &filesystem_kestrun()->fatfs; }

uint32_t stamp_of(const FILINFO &info) { return (uint32_t)info.fdate << 16 | info.ftime; }

std::string read_fat_file(FATFS *fs, const char *path) {
    FIL f;
    EXPECT_EQ(f_open(fs, &f, path, FA_READ), FR_OK) << path;
    std::string text;
    char buf[256];
    unsigned got = 0;
    while (f_read(&f, buf, sizeof(buf), &got) == FR_OK && got > 0) {
        text.append(buf, got);
    }
    EXPECT_EQ(f_close(&f), FR_OK);
    return text;
}

void write_fat_file(FATFS *fs, const char *path, const std::string &text) {
    FIL f;
    ASSERT_EQ(f_open(fs, &f, path, FA_WRITE | FA_CREATE_ALWAYS), FR_OK) << path;
    unsigned put = 0;
    ASSERT_EQ(f_write(&f, text.data(), (unsigned)text.size(), &put), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
}

bool exists(const char *path) {
    FILINFO info;
    return f_stat(drive_fs(), path, &info) == FR_OK;
}

std::set<std::string> root_names(void) {
    DIR dir;
    FILINFO info;
    std::set<std::string> names;
    EXPECT_EQ(f_opendir(drive_fs(), &dir, "/"), FR_OK);
    while (f_readdir(&dir, &info) == FR_OK && info.fname[0] != '\0') {
        names.insert(info.fname);
    }
    f_closedir(&dir);
    return names;
}

class Filesystem : public ::testing::Test {
protected:
    void SetUp() override {
        objtest::heap_up();
        flash_sim_clear_faults();
        internal_flash_clear_faults();
        ASSERT_EQ(supervisor_flash_release_cache(), 0);
        ASSERT_EQ(flash_area_erase(area(), 0, PART_SIZE), 0);
        flash_sim_reset_counters();
        override_fattime(0);
        OM_STATE_VM(vfs_mount_table) = nullptr;
        OM_STATE_VM(vfs_cur) = nullptr;
    }
    void TearDown() override {
        flash_sim_clear_faults();
        override_fattime(0);
        if (fs_user_mount_t *vfs = filesystem_kestrun(); vfs != nullptr) {
            while (vfs->lock_count > 0) {
                filesystem_unlock(vfs);
            }
            blockdev_unlock(vfs);
        }
        filesystem_flush();
        objtest::heap_down();
    }
    void bring_up(void) { ASSERT_TRUE(filesystem_init(true, false)); }
};

// ---- Bring-up -------------------------------------------------------------------------

struct fresh_entry {
    const char *path;
    bool directory;
    const char *content;
};

const fresh_entry fresh_drive[] = {
    {"/.fseventsd", true, nullptr},
    {"/.fseventsd/no_log", false, ""},
    {"/.metadata_never_index", false, ""},
    {"/.Trashes", false, ""},
    {"/.Trash-1000", false, ""},
    {"/sd", true, nullptr},
    {"/sd/placeholder.txt", false, "SD cards mounted at /sd will hide this file from Python.\n"},
    {"/settings.toml", false, ""},
    {"/code.py", false, "print(\"Hello World!\")\n"},
    {"/lib", true, nullptr},
};

// Every entry of a fresh drive with its kind, exact content and the fixed
// timestamp; nothing else in the root; the label.
void expect_fresh_drive(void) {
    char label[FF_LABEL_BUF];
    ASSERT_EQ(f_getlabel(drive_fs(), label, nullptr), FR_OK);
    EXPECT_STREQ(label, "KESTRUN");
    std::set<std::string> expected_root;
    for (const fresh_entry &e : fresh_drive) {
        SCOPED_TRACE(e.path);
        FILINFO info;
        ASSERT_EQ(f_stat(drive_fs(), e.path, &info), FR_OK);
        EXPECT_EQ((info.fattrib & AM_DIR) != 0, e.directory);
        EXPECT_EQ(stamp_of(info), FIXED_TIME);
        if (!e.directory) {
            EXPECT_EQ(info.fsize, strlen(e.content));
            EXPECT_EQ(read_fat_file(drive_fs(), e.path), e.content);
        }
        if (strchr(e.path + 1, '/') == nullptr) {
            expected_root.insert(e.path + 1);
        }
    }
    EXPECT_EQ(root_names(), expected_root);
}

TEST_F(Filesystem, BlankFlashGetsAFreshDriveMountedAtRoot) {
    ASSERT_TRUE(filesystem_init(true, false));
    ASSERT_TRUE(filesystem_present());
    fs_user_mount_t *vfs = filesystem_kestrun();
    ASSERT_NE(vfs, nullptr);
    EXPECT_TRUE(filesystem_native_fatfs(vfs));
    auto *table = static_cast<om_vfs_mount_t *>(OM_STATE_VM(vfs_mount_table));
    ASSERT_NE(table, nullptr);
    EXPECT_STREQ(table->str, "/");
    EXPECT_EQ(table->len, 1u);
    EXPECT_EQ(table->obj, om_obj_from_ptr(vfs));
    EXPECT_EQ(table->next, nullptr);
    EXPECT_EQ(OM_STATE_VM(vfs_cur), table);
    EXPECT_EQ(vfs->blockdev.flags & ~(OM_BLOCKDEV_FLAG_NATIVE | OM_BLOCKDEV_FLAG_HAVE_IOCTL), 0)
        << "no permission flag is set by the bring-up";
    expect_fresh_drive();
    EXPECT_FALSE(internal_flash_dirty()) << "the fresh drive is flushed";
}

// What the partition holds before filesystem_init, and what the bring-up
// must do with it.
enum class before_t { blank, drive_with_marker, corrupted_boot_sector, unreadable };

struct init_case {
    const char *name;
    before_t before;
    bool create_allowed, force_create;
    bool mounted;
    bool fresh;  // the drive was (re)created: no marker, fresh entries
};

class FilesystemInit : public Filesystem, public ::testing::WithParamInterface<init_case> {};

TEST_P(FilesystemInit, MountsCreatesOrRefuses) {
    const init_case &c = GetParam();
    if (c.before != before_t::blank) {
        bring_up();
        write_fat_file(drive_fs(), "/marker.txt", "kept");
        filesystem_flush();
    }
    if (c.before == before_t::corrupted_boot_sector) {
        // The volume's boot sector is the partition's first block.
        uint8_t junk[512];
        memset(junk, 0x00, sizeof(junk));
        ASSERT_EQ(flash_area_erase(area(), 0, 4096), 0);
        ASSERT_EQ(flash_area_write(area(), 0, junk, sizeof(junk)), 0);
    }
    if (c.before == before_t::unreadable) {
        flash_sim_fail_after(FLASH_SIM_OP_READ, 1, true);
    }
    flash_sim_reset_counters();
    ASSERT_EQ(filesystem_init(c.create_allowed, c.force_create), c.mounted);
    flash_sim_clear_faults();
    EXPECT_EQ(filesystem_present(), c.mounted);
    if (!c.mounted) {
        EXPECT_EQ(filesystem_kestrun(), nullptr);
        EXPECT_EQ(OM_STATE_VM(vfs_mount_table), nullptr) << "an absent drive leaves the mount table";
        EXPECT_EQ(flash_sim_program_count(), 0u) << "a refused bring-up writes nothing";
        return;
    }
    if (c.fresh) {
        expect_fresh_drive();
        EXPECT_FALSE(exists("/marker.txt"));
    } else {
        EXPECT_EQ(read_fat_file(drive_fs(), "/marker.txt"), "kept");
        EXPECT_EQ(flash_sim_program_count(), 0u) << "mounting an existing drive writes nothing";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilesystemInit,
    ::testing::Values(init_case{"blank_refused", before_t::blank, false, false, false, false},
                      init_case{"blank_created", before_t::blank, true, false, true, true},
                      init_case{"blank_forced", before_t::blank, false, true, true, true},
                      init_case{"existing_mounted", before_t::drive_with_marker, true, false, true, false},
                      init_case{"existing_mounted_without_create", before_t::drive_with_marker, false, false, true,
                                false},
                      init_case{"existing_recreated_when_forced", before_t::drive_with_marker, false, true, true, true},
                      init_case{"corrupted_refused", before_t::corrupted_boot_sector, false, false, false, false},
                      init_case{"corrupted_recreated_when_forced", before_t::corrupted_boot_sector, false, true, true,
                                true},
                      init_case{"unreadable_not_recreated", before_t::unreadable, true, false, false, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Filesystem, SecondInitRemountsAndForcedInitRecreates) {
    bring_up();
    write_fat_file(drive_fs(), "/code.py", "print('mine')\n");
    filesystem_flush();
    ASSERT_TRUE(filesystem_init(true, false));
    EXPECT_EQ(read_fat_file(drive_fs(), "/code.py"), "print('mine')\n");
    ASSERT_TRUE(filesystem_init(false, true));
    expect_fresh_drive();
}

TEST_F(Filesystem, InternalFileWriteReadBack) {
    char buf[64];
    size_t got = 99;
    EXPECT_FALSE(filesystem_read_internal_file("/boot_out.txt", buf, sizeof(buf), &got)) << "no drive yet";
    bring_up();
    EXPECT_FALSE(filesystem_read_internal_file("/boot_out.txt", buf, sizeof(buf), &got)) << "no file yet";
    // Below the write arbitration: written even while Python may not write.
    filesystem_set_internal_writable_by_usb(true);
    filesystem_set_internal_concurrent_write_protection(true);
    ASSERT_FALSE(filesystem_is_writable_by_python(filesystem_kestrun()));
    filesystem_write_internal_file("/boot_out.txt", "first boot\r\n", 12);
    EXPECT_FALSE(internal_flash_dirty()) << "the write is flushed";
    EXPECT_FALSE(internal_flash_has_cache());
    ASSERT_TRUE(filesystem_read_internal_file("/boot_out.txt", buf, sizeof(buf), &got));
    EXPECT_EQ(std::string(buf, got), "first boot\r\n");
    ASSERT_TRUE(filesystem_read_internal_file("/boot_out.txt", buf, 5, &got));
    EXPECT_EQ(std::string(buf, got), "first");
    EXPECT_EQ(filesystem_kestrun()->blockdev.flags & OM_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION, 0)
        << "the protection is back after the write";
    filesystem_write_internal_file("/boot_out.txt", "2", 1);  // truncates
    ASSERT_TRUE(filesystem_read_internal_file("/boot_out.txt", buf, sizeof(buf), &got));
    EXPECT_EQ(std::string(buf, got), "2");
}

// ---- Permissions and locks ----------------------------------------------------------------

struct permission_case {
    bool usb_writable, concurrent_protected, ignore;
    bool python_may_write, usb_may_write;
};

// Every combination of the three flags that decide; the device lock must
// not change either answer.
const permission_case permissions[] = {
    {false, false, false, true, true}, {true, false, false, true, true},
    {false, true, false, true, false}, {true, true, false, false, true},
    {false, false, true, true, true},  {true, false, true, true, true},
    {false, true, true, true, true},   {true, true, true, true, true},
};

TEST_F(Filesystem, WritePermissionTable) {
    bring_up();
    fs_user_mount_t *vfs = filesystem_kestrun();
    const uint16_t others = vfs->blockdev.flags;
    for (bool locked : {false, true}) {
        for (const permission_case &c : permissions) {
            SCOPED_TRACE(::testing::Message() << "usb " << c.usb_writable << " protected " << c.concurrent_protected
                                              << " ignore " << c.ignore << " locked " << locked);
            filesystem_set_writable_by_usb(vfs, c.usb_writable);
            filesystem_set_concurrent_write_protection(vfs, c.concurrent_protected);
            filesystem_set_ignore_write_protection(vfs, c.ignore);
            if (locked) {
                ASSERT_TRUE(blockdev_lock(vfs));
            }
            EXPECT_EQ(filesystem_is_writable_by_python(vfs), c.python_may_write);
            EXPECT_EQ(filesystem_is_writable_by_usb(vfs), c.usb_may_write);
            blockdev_unlock(vfs);
            filesystem_set_writable_by_usb(vfs, false);
            filesystem_set_concurrent_write_protection(vfs, false);
            filesystem_set_ignore_write_protection(vfs, false);
            EXPECT_EQ(vfs->blockdev.flags, others) << "each setter clears only its own flag";
        }
    }
    // The internal-drive setters reach the same flags.
    filesystem_set_internal_writable_by_usb(true);
    filesystem_set_internal_concurrent_write_protection(true);
    EXPECT_EQ(vfs->blockdev.flags, others | OM_BLOCKDEV_FLAG_USB_WRITABLE | OM_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED);
}

TEST_F(Filesystem, FileLockNestsAndSharesTheDeviceLock) {
    bring_up();
    fs_user_mount_t *vfs = filesystem_kestrun();
    constexpr uint16_t HELD = OM_BLOCKDEV_FLAG_LOCKED | OM_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION;
    filesystem_set_internal_writable_by_usb(true);
    filesystem_set_internal_concurrent_write_protection(true);

    ASSERT_TRUE(filesystem_lock(vfs));
    ASSERT_TRUE(filesystem_lock(vfs));
    EXPECT_EQ(vfs->lock_count, 2);
    EXPECT_EQ(vfs->blockdev.flags & HELD, HELD);
    EXPECT_TRUE(filesystem_is_writable_by_python(vfs)) << "the holder writes regardless";
    EXPECT_FALSE(blockdev_lock(vfs)) << "the host cannot take the device";
    filesystem_unlock(vfs);
    EXPECT_EQ(vfs->blockdev.flags & HELD, HELD) << "still held at depth 1";
    filesystem_unlock(vfs);
    EXPECT_EQ(vfs->lock_count, 0);
    EXPECT_EQ(vfs->blockdev.flags & HELD, 0);
    EXPECT_FALSE(filesystem_is_writable_by_python(vfs));

    // The host holds the device: supervisor writers are refused and change nothing.
    ASSERT_TRUE(blockdev_lock(vfs));
    EXPECT_FALSE(filesystem_lock(vfs));
    EXPECT_EQ(vfs->lock_count, 0);
    EXPECT_EQ(vfs->blockdev.flags & OM_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION, 0);
    filesystem_unlock(vfs);  // unbalanced: must not release the host's lock
    EXPECT_NE(vfs->blockdev.flags & OM_BLOCKDEV_FLAG_LOCKED, 0);
    blockdev_unlock(vfs);
    EXPECT_TRUE(filesystem_lock(vfs));
    EXPECT_EQ(vfs->lock_count, 1);
    EXPECT_EQ(vfs->blockdev.flags & HELD, HELD) << "the outermost lock takes the device";
    filesystem_unlock(vfs);
    EXPECT_EQ(vfs->blockdev.flags & HELD, 0);
}

// ---- Flushing ----------------------------------------------------------------------------

// Makes the drive dirty with a block kept in the RAM cache (a rewrite of a
// block that holds data).
void dirty_the_cache(void) {
    uint8_t block[512];
    ASSERT_EQ(flash_read_blocks(om_const_none, block, 1, 1), 0);  // the boot sector
    ASSERT_EQ(flash_write_blocks(om_const_none, block, 1, 1), 0);
    ASSERT_TRUE(internal_flash_dirty());
    ASSERT_TRUE(internal_flash_has_cache());
}

// Keeps the real 1 ms timer stopped while it lives, so that only the test's
// own ticks count: it is one more user of the tick (so the drive's dirty
// state never starts the timer) and stops the timer it may have started.
struct timer_held_t {
    timer_held_t() {
        supervisor_enable_tick();
        port_disable_tick();
    }
    ~timer_held_t() { supervisor_disable_tick(); }
};

TEST_F(Filesystem, TickCountdownRequestsAFlushEverySecond) {
    bring_up();
    timer_held_t held;
    filesystem_flush();  // countdown restarts at 1000
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        dirty_the_cache();
        for (int i = 0; i < 999; i++) {
            filesystem_tick();
        }
        filesystem_background();
        EXPECT_TRUE(internal_flash_dirty()) << "no request before the 1000th tick";
        filesystem_tick();
        EXPECT_TRUE(internal_flash_dirty()) << "the tick only requests";
        filesystem_background();
        EXPECT_FALSE(internal_flash_dirty());
        EXPECT_TRUE(internal_flash_has_cache()) << "the periodic flush keeps the cache";
        filesystem_background();  // the request was taken: nothing more
    }
    filesystem_flush();
    EXPECT_FALSE(internal_flash_has_cache()) << "the run cycle's flush releases it";
}

TEST_F(Filesystem, FlushRestartsTheCountdown) {
    bring_up();
    timer_held_t held;
    for (int i = 0; i < 600; i++) {
        filesystem_tick();
    }
    filesystem_flush();
    dirty_the_cache();
    for (int i = 0; i < 999; i++) {
        filesystem_tick();
    }
    filesystem_background();
    EXPECT_TRUE(internal_flash_dirty()) << "600 + 999 ticks, but the flush restarted the count";
    filesystem_tick();
    filesystem_background();
    EXPECT_FALSE(internal_flash_dirty());
}

// With the real 1 ms timer, a dirty drive is written back by the drain of
// the background work without any explicit flush.
TEST_F(Filesystem, RealTickFlushesADirtyDrive) {
    bring_up();
    uint8_t block[512];
    ASSERT_EQ(flash_read_blocks(om_const_none, block, 1, 1), 0);
    ASSERT_EQ(flash_write_blocks(om_const_none, block, 1, 1), 0);
    ASSERT_TRUE(internal_flash_dirty());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (internal_flash_dirty() && std::chrono::steady_clock::now() < deadline) {
        background_callback_run_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(internal_flash_dirty());
}

// ---- FAT hooks -------------------------------------------------------------------------------

TEST_F(Filesystem, TimestampOverride) {
    bring_up();
    EXPECT_EQ(get_fattime(), FIXED_TIME);
    override_fattime(CLIENT_TIME);
    EXPECT_EQ(get_fattime(), CLIENT_TIME);
    write_fat_file(drive_fs(), "/stamped.txt", "x");
    override_fattime(0);
    EXPECT_EQ(get_fattime(), FIXED_TIME);
    write_fat_file(drive_fs(), "/plain.txt", "x");
    FILINFO info;
    ASSERT_EQ(f_stat(drive_fs(), "/stamped.txt", &info), FR_OK);
    EXPECT_EQ(stamp_of(info), CLIENT_TIME);
    ASSERT_EQ(f_stat(drive_fs(), "/plain.txt", &info), FR_OK);
    EXPECT_EQ(stamp_of(info), FIXED_TIME);
}

TEST_F(Filesystem, FreshVolumesGetDifferentSerialNumbers) {
    uint32_t serials[3];
    for (uint32_t &s : serials) {
        ASSERT_TRUE(filesystem_init(false, true));
        ASSERT_EQ(f_getlabel(drive_fs(), nullptr, &s), FR_OK);
    }
    EXPECT_FALSE(serials[0] == serials[1] && serials[1] == serials[2]) << "the serial comes from the random source";
}

// ---- Workflow file operations --------------------------------------------------------------------

TEST_F(Filesystem, WorkflowMkdir) {
    bring_up();
    ASSERT_EQ(supervisor_workflow_mkdir(CLIENT_TIME, "/made"), FR_OK);
    FILINFO info;
    ASSERT_EQ(f_stat(drive_fs(), "/made", &info), FR_OK);
    EXPECT_NE(info.fattrib & AM_DIR, 0);
    EXPECT_EQ(stamp_of(info), CLIENT_TIME);
    EXPECT_EQ(get_fattime(), FIXED_TIME) << "the override ends with the call";
    struct {
        const char *path;
        FRESULT result;
    } const cases[] = {{"/made", FR_EXIST}, {"/code.py", FR_EXIST}, {"/", FR_EXIST}, {"/none/x", FR_NO_PATH}};
    for (const auto &c : cases) {
        EXPECT_EQ(supervisor_workflow_mkdir(CLIENT_TIME, c.path), c.result) << c.path;
    }
    fs_user_mount_t *vfs = filesystem_kestrun();
    ASSERT_TRUE(blockdev_lock(vfs));  // the USB host holds the drive
    EXPECT_EQ(supervisor_workflow_mkdir(CLIENT_TIME, "/refused"), FR_WRITE_PROTECTED);
    blockdev_unlock(vfs);
    EXPECT_FALSE(exists("/refused"));
    EXPECT_EQ(vfs->lock_count, 0);
    EXPECT_EQ(vfs->blockdev.flags & (OM_BLOCKDEV_FLAG_LOCKED | OM_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION), 0);
}

TEST_F(Filesystem, WorkflowMkdirParents) {
    bring_up();
    ASSERT_EQ(supervisor_workflow_mkdir_parents(CLIENT_TIME, "/lib/a/b/c"), FR_OK);
    for (const char *p : {"/lib/a", "/lib/a/b", "/lib/a/b/c"}) {
        FILINFO info;
        ASSERT_EQ(f_stat(drive_fs(), p, &info), FR_OK) << p;
        EXPECT_NE(info.fattrib & AM_DIR, 0) << p;
        EXPECT_EQ(stamp_of(info), CLIENT_TIME) << p;
    }
    EXPECT_EQ(supervisor_workflow_mkdir_parents(CLIENT_TIME, "/lib/a/b/c"), FR_EXIST);
    // A file in the way: its "directory" exists, the next level has no path.
    EXPECT_EQ(supervisor_workflow_mkdir_parents(CLIENT_TIME, "/code.py/x/y"), FR_NO_PATH);
    EXPECT_FALSE(exists("/code.py/x"));
}

TEST_F(Filesystem, WorkflowMoveStaysInsideOneNativeMount) {
    bring_up();
    // A second FAT mount at /sd on the same kind of record, and a mount
    // whose object is FAT but not on a native device.
    static fs_user_mount_t other = *filesystem_kestrun();
    static fs_user_mount_t python_dev = *filesystem_kestrun();
    python_dev.blockdev.flags = OM_BLOCKDEV_FLAG_HAVE_IOCTL;
    auto *drive = static_cast<om_vfs_mount_t *>(OM_STATE_VM(vfs_mount_table));
    om_vfs_mount_t py_mount = {"/py", 3, om_obj_from_ptr(&python_dev), drive};
    om_vfs_mount_t sd_mount = {"/sd", 3, om_obj_from_ptr(&other), &py_mount};
    OM_STATE_VM(vfs_mount_table) = &sd_mount;

    EXPECT_EQ(supervisor_workflow_move("/code.py", "/sd/code.py"), FR_NO_PATH);
    EXPECT_EQ(supervisor_workflow_move("/sd/a", "/b"), FR_NO_PATH);
    EXPECT_EQ(supervisor_workflow_mkdir(CLIENT_TIME, "/py/x"), FR_NO_PATH);
    EXPECT_EQ(supervisor_workflow_delete_recursive("/py/x"), FR_NO_PATH);
    EXPECT_TRUE(exists("/code.py"));
    OM_STATE_VM(vfs_mount_table) = drive;

    ASSERT_EQ(supervisor_workflow_move("/code.py", "/lib/main.py"), FR_OK);
    EXPECT_FALSE(exists("/code.py"));
    EXPECT_EQ(read_fat_file(drive_fs(), "/lib/main.py"), "print(\"Hello World!\")\n");
    ASSERT_TRUE(blockdev_lock(filesystem_kestrun()));
    EXPECT_EQ(supervisor_workflow_move("/lib/main.py", "/code.py"), FR_WRITE_PROTECTED);
    blockdev_unlock(filesystem_kestrun());
    EXPECT_TRUE(exists("/lib/main.py"));
}

TEST_F(Filesystem, WorkflowDeleteRecursive) {
    bring_up();
    const char *const dirs[] = {"/t", "/t/a", "/t/a/b", "/t/c", "/t/a/b/d"};
    const char *const files[] = {"/t/f1.txt", "/t/a/f2.txt", "/t/a/b/f3.txt", "/t/a/b/d/f4.txt", "/t/a/b/d/f5.txt"};
    for (const char *d : dirs) {
        ASSERT_EQ(f_mkdir(drive_fs(), d), FR_OK) << d;
    }
    for (const char *f : files) {
        write_fat_file(drive_fs(), f, f);
    }
    ASSERT_TRUE(blockdev_lock(filesystem_kestrun()));
    EXPECT_EQ(supervisor_workflow_delete_recursive("/t"), FR_WRITE_PROTECTED);
    blockdev_unlock(filesystem_kestrun());
    EXPECT_TRUE(exists("/t/a/b/d/f5.txt"));

    EXPECT_EQ(supervisor_workflow_delete_recursive("/t/a/b/f3.txt"), FR_OK) << "a single file";
    EXPECT_FALSE(exists("/t/a/b/f3.txt"));
    EXPECT_EQ(supervisor_workflow_delete_recursive("/t"), FR_OK);
    EXPECT_FALSE(exists("/t"));
    EXPECT_EQ(supervisor_workflow_delete_recursive("/t"), FR_NO_FILE);
    expect_fresh_drive();  // nothing else was touched
    EXPECT_EQ(filesystem_kestrun()->lock_count, 0);
}

// The workflows' move and delete meet files that are still open: the
// handles follow (or outlive) their entries, and the drive has nothing to
// mend afterwards.
TEST_F(Filesystem, WorkflowMoveAndDeleteWithOpenFiles) {
    bring_up();
    ASSERT_EQ(f_mkdir(drive_fs(), "/t"), FR_OK);
    FIL moved, deleted;
    ASSERT_EQ(f_open(drive_fs(), &moved, "/t/moved.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_open(drive_fs(), &deleted, "/t/deleted.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    const std::string text(3000, 'm');
    unsigned put = 0;
    ASSERT_EQ(f_write(&moved, text.data(), (unsigned)text.size(), &put), FR_OK);
    ASSERT_EQ(f_write(&deleted, text.data(), (unsigned)text.size(), &put), FR_OK);
    ASSERT_EQ(supervisor_workflow_move("/t/moved.txt", "/moved.txt"), FR_OK);
    ASSERT_EQ(supervisor_workflow_delete_recursive("/t"), FR_OK);
    write_fat_file(drive_fs(), "/new.txt", std::string(5000, 'n'));  // may take the freed slots
    ASSERT_EQ(f_write(&moved, "end", 3, &put), FR_OK);
    ASSERT_EQ(f_write(&deleted, "end", 3, &put), FR_OK);
    ASSERT_EQ(f_close(&moved), FR_OK);
    ASSERT_EQ(f_close(&deleted), FR_OK);
    EXPECT_EQ(read_fat_file(drive_fs(), "/moved.txt"), text + "end");
    EXPECT_EQ(read_fat_file(drive_fs(), "/new.txt"), std::string(5000, 'n'));
    EXPECT_FALSE(exists("/t"));
    std::vector<uint8_t> work((drive_fs()->n_fatent + 7) / 8 * 2);
    FF_REPAIR rep;
    ASSERT_EQ(f_repair(drive_fs(), work.data(), work.size(), &rep), FR_OK);
    EXPECT_EQ(rep.lost_clusters + rep.truncated + rep.resized + rep.dropped + rep.orphan_lfn + rep.fat_sectors, 0u);
}

// A cut while a file is open for writing leaves the drive marked dirty with
// clusters no entry reaches; the next bring-up mends it before anything
// writes, and marks it clean. A flush with no file open for writing marks
// the drive clean too.
TEST_F(Filesystem, DirtyDriveIsMendedAtBringUp) {
    bring_up();
    bool dirty = true;
    ASSERT_EQ(f_isdirty(drive_fs(), &dirty), FR_OK);
    EXPECT_FALSE(dirty) << "a fresh drive is clean";
    uint32_t free_before = 0;
    ASSERT_EQ(f_getfree(drive_fs(), &free_before), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(drive_fs(), &f, "/cut.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    const std::string text(20000, 'c');
    unsigned put = 0;
    ASSERT_EQ(f_write(&f, text.data(), (unsigned)text.size(), &put), FR_OK);
    ASSERT_EQ(f_sync(&f), FR_OK);
    ASSERT_EQ(f_write(&f, text.data(), (unsigned)text.size(), &put), FR_OK);  // its chain grows past its size
    ASSERT_EQ(supervisor_flash_flush(), 0);  // what reached flash before the cut
    ASSERT_EQ(f_isdirty(drive_fs(), &dirty), FR_OK);
    EXPECT_TRUE(dirty);

    filesystem_flush();
    ASSERT_EQ(f_isdirty(drive_fs(), &dirty), FR_OK);
    EXPECT_TRUE(dirty) << "a file is still open for writing";

    bring_up();  // power back: the old handle is gone with the old run
    ASSERT_EQ(f_isdirty(drive_fs(), &dirty), FR_OK);
    EXPECT_FALSE(dirty) << "mended and marked clean";
    EXPECT_EQ(read_fat_file(drive_fs(), "/cut.bin"), text) << "the synced part is kept";
    uint32_t free_after = 0;
    ASSERT_EQ(f_getfree(drive_fs(), &free_after), FR_OK);
    uint32_t cluster = drive_fs()->csize * 512u;
    EXPECT_EQ(free_before - free_after, (text.size() + cluster - 1) / cluster) << "the unsynced clusters are free again";
    std::vector<uint8_t> work((drive_fs()->n_fatent + 7) / 8 * 2);
    FF_REPAIR rep;
    ASSERT_EQ(f_repair(drive_fs(), work.data(), work.size(), &rep), FR_OK);
    EXPECT_EQ(rep.lost_clusters + rep.truncated + rep.resized + rep.dropped + rep.orphan_lfn + rep.fat_sectors, 0u);

    write_fat_file(drive_fs(), "/more.txt", "more");
    ASSERT_EQ(f_isdirty(drive_fs(), &dirty), FR_OK);
    EXPECT_TRUE(dirty);
    filesystem_flush();
    ASSERT_EQ(f_isdirty(drive_fs(), &dirty), FR_OK);
    EXPECT_FALSE(dirty) << "flushed with no file open";
}

// A tree deeper than the stack allows: the walk stops with an internal
// error while there is stack left, keeps what it has not reached, and the
// same tree goes once the limit allows it.
TEST_F(Filesystem, DeepTreeStopsAtTheStackLimit) {
    bring_up();
    std::string path = "/deep";
    ASSERT_EQ(f_mkdir(drive_fs(), path.c_str()), FR_OK);
    for (int depth = 0; depth < 60; depth++) {
        path += "/d";
        ASSERT_EQ(f_mkdir(drive_fs(), path.c_str()), FR_OK) << depth;
    }
    write_fat_file(drive_fs(), (path + "/leaf.txt").c_str(), "leaf");
    om_stack_ctrl_init();          // usage counts from here
    om_stack_set_limit(16 * 1024);  // far less than 60 levels need
    EXPECT_EQ(supervisor_workflow_delete_recursive("/deep"), FR_INT_ERR);
    EXPECT_TRUE(exists("/deep/d/d/d"));
    EXPECT_EQ(filesystem_kestrun()->lock_count, 0) << "unlocked after the error";
    om_stack_set_limit(4 * 1024 * 1024);
    EXPECT_EQ(supervisor_workflow_delete_recursive("/deep"), FR_OK);
    EXPECT_FALSE(exists("/deep"));
}

// The same walk on a thread whose machine stack is as tight as the board
// makes it (the limit 1 KiB below the real end): the check must leave room
// for a whole level, or the deepest level runs off the end of the stack
// (a guard-page fault, not an error result).
struct deep_walk_t {
    const char *path;
    FRESULT result;
};
void *deep_walk_on_small_stack(void *arg) {
    auto *walk = static_cast<deep_walk_t *>(arg);
    pthread_attr_t attr;
    void *addr = nullptr;
    size_t size = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    // The top is where this function runs (the thread's descriptor and
    // thread-local storage sit above it); the limit is what is left below,
    // less 1 KiB, as the board sets it for its main thread.
    om_stack_ctrl_init();
    volatile char here = 0;
    size_t left = static_cast<size_t>(const_cast<char *>(&here) - static_cast<char *>(addr));
    om_stack_set_limit(left - 1024);
    (void)size;
    walk->result = supervisor_workflow_delete_recursive(walk->path);
    return nullptr;
}

TEST_F(Filesystem, DeepTreeOnATightStackStopsBeforeTheEnd) {
    bring_up();
    std::string path = "/deep";
    ASSERT_EQ(f_mkdir(drive_fs(), path.c_str()), FR_OK);
    for (int depth = 0; depth < 150; depth++) {
        path += "/d";
        ASSERT_EQ(f_mkdir(drive_fs(), path.c_str()), FR_OK) << depth;
    }
    // Each start of the walk is at a different depth of the stack, so the
    // limit falls at a different point of a level's frame every time.
    for (size_t stack_kib : {48, 49, 50, 51, 52, 53, 54, 55}) {
        deep_walk_t walk{"/deep", FR_OK};
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, stack_kib * 1024);
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, &attr, deep_walk_on_small_stack, &walk), 0);
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attr);
        EXPECT_EQ(walk.result, FR_INT_ERR) << stack_kib << " KiB";
        EXPECT_TRUE(exists("/deep/d/d/d")) << stack_kib << " KiB";
    }
    om_stack_ctrl_init();
    om_stack_set_limit(4 * 1024 * 1024);
}

}  // namespace

// ---- The USB mass-storage disk's callbacks -----------------------------------------------

// The host's status query against the permissions and the device lock.
TEST_F(Filesystem, UsbDiskStatusFollowsPermissionsAndTheDeviceLock) {
    ASSERT_FALSE(filesystem_init(false, false));   // erased flash, no creation: no drive
    EXPECT_EQ(usb_msc_disk_status(), USB_DISK_STATUS_NOMEDIA);
    bring_up();
    fs_user_mount_t *vfs = filesystem_kestrun();
    struct {
        const char *what;
        bool usb_writable;
        bool concurrent;
        bool supervisor_holds_lock;
        int status;
        bool host_locked;
    } cases[] = {
        {"start-up permissions", true, true, false, USB_DISK_STATUS_OK, true},
        {"remounted for Python", false, true, false, USB_DISK_STATUS_WR_PROTECT, false},
        {"no concurrent protection", false, false, false, USB_DISK_STATUS_OK, true},
        {"a supervisor writer holds the drive", true, true, true, USB_DISK_STATUS_WR_PROTECT, false},
    };
    for (auto &c : cases) {
        blockdev_unlock(vfs);   // as storage.remount does: the host must ask again
        filesystem_set_writable_by_usb(vfs, c.usb_writable);
        filesystem_set_concurrent_write_protection(vfs, c.concurrent);
        if (c.supervisor_holds_lock) {
            ASSERT_TRUE(filesystem_lock(vfs));
        }
        EXPECT_EQ(usb_msc_disk_status(), c.status) << c.what;
        if (c.supervisor_holds_lock) {
            filesystem_unlock(vfs);
        }
        if (c.host_locked) {
            // The host keeps the device: supervisor-side writers are refused.
            EXPECT_EQ(usb_msc_disk_status(), USB_DISK_STATUS_OK) << c.what;
            EXPECT_FALSE(filesystem_lock(vfs)) << c.what;
        }
    }
}

// A host write needs the status query's grant; a lock taken from the host
// by storage.remount (and then by a supervisor writer) is not the host's.
TEST_F(Filesystem, UsbDiskWriteNeedsTheHostsLock) {
    bring_up();
    fs_user_mount_t *vfs = filesystem_kestrun();
    filesystem_set_writable_by_usb(vfs, true);
    filesystem_set_concurrent_write_protection(vfs, true);
    uint8_t before[512], data[512], now[512];
    const uint32_t sector = vfs->fatfs.database + 40;   // a data sector
    ASSERT_EQ(usb_msc_disk_read(before, sector, 1), 0);
    memset(data, 0x5A, sizeof(data));
    EXPECT_EQ(usb_msc_disk_write(data, sector, 1), -5);   // no status asked yet
    ASSERT_EQ(usb_msc_disk_status(), USB_DISK_STATUS_OK);
    EXPECT_EQ(usb_msc_disk_write(data, sector, 1), 0);
    blockdev_unlock(vfs);
    ASSERT_TRUE(filesystem_lock(vfs));
    memset(data, 0xA5, sizeof(data));
    EXPECT_EQ(usb_msc_disk_write(data, sector, 1), -5);
    filesystem_unlock(vfs);
    ASSERT_EQ(usb_msc_disk_read(now, sector, 1), 0);
    EXPECT_EQ(now[0], 0x5A);
    EXPECT_NE(before[0], 0xA5);
    // Ranges beyond the drive fail.
    uint32_t count = 0;
    ASSERT_EQ(usb_msc_disk_ioctl(USB_DISK_IOCTL_GET_SECTOR_COUNT, &count), 0);
    EXPECT_EQ(usb_msc_disk_read(now, count, 1), -5);
    EXPECT_EQ(usb_msc_disk_read(now, count - 1, 1), 0);
    EXPECT_EQ(usb_msc_disk_ioctl(0x7F, nullptr), -134);
}

// The FAT module keeps one sector in its window; a host write of that
// sector becomes what the module sees, without a re-read.
TEST_F(Filesystem, UsbDiskWriteOfTheWindowSectorReachesTheFatModule) {
    bring_up();
    fs_user_mount_t *vfs = filesystem_kestrun();
    filesystem_set_writable_by_usb(vfs, true);
    filesystem_set_concurrent_write_protection(vfs, true);
    ASSERT_TRUE(exists("/code.py"));
    FATFS *fs = drive_fs();
    const uint32_t sector = fs->winsect;
    ASSERT_EQ(sector, fs->dirbase);   // the lookup left the root directory's first sector in the window
    uint8_t dir[512];
    ASSERT_EQ(usb_msc_disk_read(dir, sector, 1), 0);
    uint8_t *entry = nullptr;
    for (int i = 0; i < 512; i += 32) {
        if (memcmp(dir + i, "CODE    PY ", 11) == 0) {
            entry = dir + i;
        }
    }
    ASSERT_NE(entry, nullptr);
    entry[1] = 'A';   // the host renames code.py to cade.py
    ASSERT_EQ(usb_msc_disk_status(), USB_DISK_STATUS_OK);
    ASSERT_EQ(usb_msc_disk_write(dir, sector, 1), 0);
    ASSERT_EQ(fs->winsect, sector);   // nothing re-read it
    EXPECT_FALSE(exists("/code.py"));
    EXPECT_TRUE(exists("/cade.py"));   // found in the first sector: the window is back there
    // The same sector as the second of a two-sector write (the FAT's last
    // sector before it): the host renames it back.
    uint8_t two[1024];
    ASSERT_EQ(usb_msc_disk_read(two, sector - 1, 2), 0);
    two[512 + (entry - dir) + 1] = 'O';
    ASSERT_EQ(usb_msc_disk_write(two, sector - 1, 2), 0);
    ASSERT_EQ(fs->winsect, sector);
    EXPECT_TRUE(exists("/code.py"));
    EXPECT_FALSE(exists("/cade.py"));
}

// Auto-reload: a host write holds it back until the sync, which triggers
// it when file-system data was written; the boot sector alone does not.
TEST_F(Filesystem, UsbDiskSyncTriggersAutoReloadAfterFileData) {
    bring_up();
    fs_user_mount_t *vfs = filesystem_kestrun();
    filesystem_set_writable_by_usb(vfs, true);
    filesystem_set_concurrent_write_protection(vfs, true);
    ASSERT_EQ(usb_msc_disk_status(), USB_DISK_STATUS_OK);
    ASSERT_EQ(usb_msc_disk_ioctl(USB_DISK_IOCTL_CTRL_SYNC, nullptr), 0);   // what earlier tests wrote
    autoreload_enable();
    uint8_t sector_data[512];
    struct {
        const char *what;
        uint32_t sector;
        bool triggers;
    } cases[] = {
        {"boot sector", vfs->fatfs.volbase, false},
        {"first FAT sector", vfs->fatfs.fatbase, true},
        {"data sector", vfs->fatfs.database + 3, true},
    };
    for (auto &c : cases) {
        autoreload_reset();
        ASSERT_EQ(usb_msc_disk_read(sector_data, c.sector, 1), 0);
        ASSERT_EQ(usb_msc_disk_write(sector_data, c.sector, 1), 0) << c.what;
        autoreload_trigger();   // suspended between the write and the sync
        EXPECT_FALSE(autoreload_pending()) << c.what;
        ASSERT_EQ(usb_msc_disk_ioctl(USB_DISK_IOCTL_CTRL_SYNC, nullptr), 0);
        EXPECT_EQ(autoreload_pending(), c.triggers) << c.what;
    }
    autoreload_reset();
    autoreload_disable();
    OM_STATE_THREAD(om_pending_exception) = OM_OBJ_NULL;
}
