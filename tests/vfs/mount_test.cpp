// The mount table: path lookups, calls forwarded to mounts, unmounting and
// the importer's test through a filesystem's Python stat.
#include "tests/vfs/vfs_test_support.h"

namespace {

using vfstest::VfsTest;

// rest is what the filesystem is expected to receive as its path; it is not compared for ROOT.
struct lookup_case_t {
    const char *path;
    int mount;  // index into the test's mounts, -1 ROOT, -2 NONE
    const char *rest;
};

TEST_F(VfsTest, LookupWalksTheTable) {
    // Lookup only compares paths and never calls the mounted object, so small integers can stand
    // for filesystems here.
    om_obj_t drive = om_obj_new_small_int(1);
    om_obj_t card = om_obj_new_small_int(2);
    // Only the drive at "/" first.
    om_vfs_mount_t *m_drive = mount("/", drive);
    const char *rest = nullptr;
    EXPECT_EQ(om_vfs_lookup_path("/lib/x.py", &rest), m_drive);
    EXPECT_STREQ(rest, "/lib/x.py");

    // The helper puts '/sd' ahead of '/' in the table.
    om_vfs_mount_t *m_card = mount("/sd", card);
    om_vfs_mount_t *mounts[] = {m_drive, m_card};
    // A mount matches only up to a slash or the end of the path, so '/sdx' belongs to the drive
    // and not to '/sd'. A path that names the mount point itself leaves '/', never an empty rest.
    // Both '/' and '' answer ROOT although a filesystem is mounted at '/', and a relative path
    // goes to the drive unchanged while no current mount is set.
    const lookup_case_t cases[] = {
        {"/sd/a.txt", 1, "/a.txt"}, {"/sd", 1, "/"},       {"/sd/", 1, "/"},
        {"/sdx", 0, "/sdx"},        {"/lib/x.py", 0, "/lib/x.py"}, {"/s", 0, "/s"},
        {"/", -1, nullptr},         {"", -1, nullptr},     {"rel.txt", 0, "rel.txt"},
    };
    for (const lookup_case_t &c : cases) {
        SCOPED_TRACE(c.path);
        om_vfs_mount_t *got = om_vfs_lookup_path(c.path, &rest);
        if (c.mount == -1) {
            EXPECT_EQ(got, OM_VFS_ROOT);
        } else {
            ASSERT_EQ(got, mounts[c.mount]);
            EXPECT_STREQ(rest, c.rest);
        }
    }
    // With a current-directory mount, relative paths (the empty one too) go
    // to it unchanged; absolute ones still walk the table.
    OM_STATE_VM(vfs_cur) = m_card;
    EXPECT_EQ(om_vfs_lookup_path("", &rest), m_card);
    EXPECT_STREQ(rest, "");
    EXPECT_EQ(om_vfs_lookup_path("lib/x.py", &rest), m_card);
    EXPECT_STREQ(rest, "lib/x.py");
    EXPECT_EQ(om_vfs_lookup_path("/", &rest), OM_VFS_ROOT);
    EXPECT_EQ(om_vfs_lookup_path("/lib", &rest), m_drive);
}

TEST_F(VfsTest, LookupWithoutRootMountFindsNone) {
    om_vfs_mount_t *m_card = mount("/sd", om_obj_new_small_int(2));
    const char *rest = nullptr;
    EXPECT_EQ(om_vfs_lookup_path("/lib/x.py", &rest), OM_VFS_NONE);
    EXPECT_STREQ(rest, "/lib/x.py");  // set for every answer
    EXPECT_EQ(om_vfs_lookup_path("/sd/a", &rest), m_card);
    EXPECT_STREQ(rest, "/a");
}

TEST_F(VfsTest, ProxyCallErrorsAndForwarding) {
    EXPECT_EQ(run("class F:\n"
                  "    def stat(self, p):\n"
                  "        return (0x8000, 0, 0, 0, 0, 0, len(p), 0, 0, 0)\n"
                  "f = F()\n"),
              "(no r)");
    om_obj_t f = get("f");
    om_vfs_mount_t *m = mount("/x", f);
    om_obj_t arg = om_obj_new_str_from_cstr("/abc");
    // Gives the errno raised by a stat call through target, or 0 if nothing was raised, which none
    // of the expected values equals.
    auto errno_of = [&](om_vfs_mount_t *target) -> om_int_t {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            om_vfs_proxy_call(target, OM_QSTR_stat, 1, &arg);
            nlr_pop();
            return 0;
        }
        return om_obj_get_int(om_load_attr(nlr.ret_val, OM_QSTR_errno));
    };
    // The two special answers of a lookup are not real mounts and must raise before any method is
    // looked up: 19 (ENODEV) for NONE and 1 (EPERM) for ROOT.
    EXPECT_EQ(errno_of(OM_VFS_NONE), 19);
    EXPECT_EQ(errno_of(OM_VFS_ROOT), 1);
    // The 4 in the size place is len('/abc'), so the argument reached F.stat unchanged, and 0x8000
    // prints as 32768.
    om_obj_t st = om_vfs_proxy_call(m, OM_QSTR_stat, 1, &arg);
    EXPECT_EQ(objtest::print_to_string(st, PRINT_REPR), "(32768, 0, 0, 0, 0, 0, 4, 0, 0, 0)");
}

// A filesystem without the native hook is asked through its stat method;
// an exception from it means "absent".
TEST_F(VfsTest, ImportStatThroughPythonStat) {
    // Only the first item, the mode, tells a directory (0x4000) from a file (0x8000); the nine
    // zeros fill the tuple up to the ten items of a stat result.
    EXPECT_EQ(run("class F:\n"
                  "    def stat(self, p):\n"
                  "        if p == '/d': return (0x4000,) + (0,) * 9\n"
                  "        if p == '/f': return (0x8000,) + (0,) * 9\n"
                  "        raise OSError(2)\n"
                  "f = F()\n"),
              "(no r)");
    mount("/m", get("f"));
    // F.stat sees the path without its mount point: '/m/d' arrives as '/d'.
    EXPECT_EQ(om_vfs_import_stat("/m/d"), OM_IMPORT_STAT_DIR);
    EXPECT_EQ(om_vfs_import_stat("/m/f"), OM_IMPORT_STAT_FILE);
    EXPECT_EQ(om_vfs_import_stat("/m/none"), OM_IMPORT_STAT_NO_EXIST);
    EXPECT_EQ(om_vfs_import_stat("/elsewhere"), OM_IMPORT_STAT_NO_EXIST);  // NONE
    EXPECT_EQ(om_vfs_import_stat("/"), OM_IMPORT_STAT_NO_EXIST);           // ROOT
}

TEST_F(VfsTest, UmountByPathOrObjectUnlinksAndCallsUmount) {
    EXPECT_EQ(run("log = []\n"
                  "class F:\n"
                  "    def __init__(self, n): self.n = n\n"
                  "    def umount(self): log.append(self.n)\n"
                  "a = F('a'); b = F('b'); c = F('c')\n"),
              "(no r)");
    // Each mount goes to the head, so the table reads c, b, a. Removing '/b' thus unlinks from the
    // middle and removing a from the tail, and '/c' must survive both.
    om_vfs_mount_t *ma = mount("/a", get("a"));
    om_vfs_mount_t *mb = mount("/b", get("b"));
    mount("/c", get("c"));
    // Unmounting has to clear the current mount if it is the one removed, or relative paths would
    // still go to it.
    OM_STATE_VM(vfs_cur) = mb;
    om_vfs_umount(om_obj_new_str_from_cstr("/b"));
    EXPECT_EQ(OM_STATE_VM(vfs_cur), nullptr);  // the current mount went away
    om_vfs_umount(get("a"));
    (void)ma;
    EXPECT_EQ(run("r = log"), "['b', 'a']");
    const char *rest;
    EXPECT_EQ(om_vfs_lookup_path("/b/x", &rest), OM_VFS_NONE);
    EXPECT_NE(om_vfs_lookup_path("/c/x", &rest), OM_VFS_NONE);
    nlr_buf_t nlr;
    om_int_t err = 0;
    // '/b' is no longer in the table, so a second unmount must raise 22 (EINVAL).
    if (nlr_push(&nlr) == 0) {
        om_vfs_umount(om_obj_new_str_from_cstr("/b"));
        nlr_pop();
    } else {
        err = om_obj_get_int(om_load_attr(nlr.ret_val, OM_QSTR_errno));
    }
    EXPECT_EQ(err, 22);
}

}  // namespace
