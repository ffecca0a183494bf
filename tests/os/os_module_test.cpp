// The os module over the mount table: a FAT volume on a RAM disk mounted at
// "/" and a second one at "/sd", both mounted through storage.mount.
#include <set>

#include "main.h"
#include "os_test_support.h"
#include "py/moderrno.h"

namespace {

using namespace ostest;

// Both disks outlive the single tests, while SetUp puts a new volume on each. Their sync counters
// should therefore be read before and after a call, not taken as absolute numbers.
ram_disk_t root_disk;
ram_disk_t sd_disk;

// The names os.listdir gives for path, as a set.
std::set<std::string> names_in(const char *path) {
    // A set is used so that tests do not depend on the order of directory entries. A failed call
    // is reported here and gives an empty set, so the caller's comparison still runs.
    outcome_t r = os_call("listdir", {S(path)});
    EXPECT_EQ(r.exc, OM_OBJ_NULL) << "listdir " << path;
    std::set<std::string> names;
    if (r.value == OM_OBJ_NULL) {
        return names;
    }
    size_t n;
    om_obj_t *items;
    om_obj_get_array(r.value, &n, &items);
    for (size_t i = 0; i < n; i++) {
        names.insert(str_of(items[i]));
    }
    return names;
}

// The tree every test starts from: sd and lib on the root volume, cards on the second one. The sd
// directory lives on the root volume, which is why a listing of "/" shows it.
class TwoVolumesTest : public OsTest {
  protected:
    void SetUp() override {
        OsTest::SetUp();
        root_ = objtest::pin(new_fat_volume(&root_disk));
        sd_ = objtest::pin(new_fat_volume(&sd_disk));
        // The order matters. The root volume must be there before /sd and /lib can be made on it,
        // and /sd/cards is made last so that it lands on the second volume and not in the root
        // volume's own sd directory.
        ASSERT_EQ(storage_call("mount", {root_, S("/")}).exc, OM_OBJ_NULL);
        ASSERT_EQ(os_call("mkdir", {S("/sd")}).exc, OM_OBJ_NULL);
        ASSERT_EQ(os_call("mkdir", {S("/lib")}).exc, OM_OBJ_NULL);
        ASSERT_EQ(storage_call("mount", {sd_, S("/sd")}).exc, OM_OBJ_NULL);
        ASSERT_EQ(os_call("mkdir", {S("/sd/cards")}).exc, OM_OBJ_NULL);
    }
    om_obj_t root_ = OM_OBJ_NULL;
    om_obj_t sd_ = OM_OBJ_NULL;
};

TEST_F(TwoVolumesTest, ListingsReachTheRightVolume) {
    EXPECT_EQ(names_in("/"), (std::set<std::string>{"sd", "lib"}));
    EXPECT_EQ(names_in("/sd"), (std::set<std::string>{"cards"}));
    // A trailing slash on a mount point must reach the same volume as the plain path.
    EXPECT_EQ(names_in("/sd/"), (std::set<std::string>{"cards"}));
    EXPECT_EQ(names_in("/sd/cards"), (std::set<std::string>{}));
}

// The root of the tree is a directory with every other field 0, whatever
// the "/" volume would answer (its own stat of "/" is dated 2000-01-01).
TEST_F(TwoVolumesTest, StatOfTheTreeRootAsksNoVolume) {
    outcome_t r = os_call("stat", {S("/")});
    ASSERT_EQ(r.exc, OM_OBJ_NULL);
    // 16384 is 0x4000, the directory bit of the mode. The times are 0 here, whereas the mounted
    // volume below reports 946684800, the first second of 2000 in UTC, and so shows which side
    // answered.
    EXPECT_EQ(repr_of(r.value), "(16384, 0, 0, 0, 0, 0, 0, 0, 0, 0)");
    outcome_t vol = os_call("stat", {S("/sd")});  // the root of a mount goes to its volume
    ASSERT_EQ(vol.exc, OM_OBJ_NULL);
    EXPECT_EQ(repr_of(vol.value), "(16384, 0, 0, 0, 0, 0, 0, 946684800, 946684800, 946684800)");
}

TEST_F(TwoVolumesTest, MkdirOfARootIsEexist) {
    // With or without trailing slashes, the path of a mount's root counts as an existing
    // directory.
    for (const char *path : {"/", "/sd", "/sd/", "/sd//"}) {
        EXPECT_EQ(os_call("mkdir", {S(path)}).err(), OM_EEXIST) << path;
    }
    EXPECT_EQ(os_call("mkdir", {S("/lib")}).err(), OM_EEXIST);  // an existing directory, from the volume
    // A trailing slash is also accepted on a directory about to be made, and the listing shows the
    // name without it.
    EXPECT_EQ(os_call("mkdir", {S("/sd/new/")}).exc, OM_OBJ_NULL);
    EXPECT_EQ(names_in("/sd"), (std::set<std::string>{"cards", "new"}));
}

TEST_F(TwoVolumesTest, RenameAcrossMountsIsEperm) {
    ASSERT_EQ(os_call("mkdir", {S("/a")}).exc, OM_OBJ_NULL);
    // Refused in both directions, even though the target name is free. The listing after it shows
    // that the source was left in place, and the renames that follow succeed because both paths
    // lie on one volume.
    EXPECT_EQ(os_call("rename", {S("/a"), S("/sd/a")}).err(), OM_EPERM);
    EXPECT_EQ(os_call("rename", {S("/sd/cards"), S("/a2")}).err(), OM_EPERM);
    EXPECT_EQ(names_in("/"), (std::set<std::string>{"sd", "lib", "a"}));
    EXPECT_EQ(os_call("rename", {S("/a"), S("/b")}).exc, OM_OBJ_NULL);
    EXPECT_EQ(names_in("/"), (std::set<std::string>{"sd", "lib", "b"}));
    EXPECT_EQ(os_call("rename", {S("/sd/cards"), S("/sd/decks")}).exc, OM_OBJ_NULL);
    EXPECT_EQ(names_in("/sd"), (std::set<std::string>{"decks"}));
}

TEST_F(TwoVolumesTest, ChdirThenRelativePaths) {
    // The current directory starts as "/", so the relative name becomes /lib. The listing of ".."
    // then has to give the root again.
    ASSERT_EQ(os_call("chdir", {S("lib")}).exc, OM_OBJ_NULL);
    EXPECT_EQ(str_of(os_call("getcwd", {}).value), "/lib");
    EXPECT_EQ(names_in(".."), (std::set<std::string>{"sd", "lib"}));
    ASSERT_EQ(os_call("mkdir", {S("inner")}).exc, OM_OBJ_NULL);
    EXPECT_EQ(names_in("/lib"), (std::set<std::string>{"inner"}));

    // Into the second volume: relative operations follow it.
    ASSERT_EQ(os_call("chdir", {S("../sd/cards")}).exc, OM_OBJ_NULL);
    EXPECT_EQ(str_of(os_call("getcwd", {}).value), "/sd/cards");
    ASSERT_EQ(os_call("mkdir", {S("deep")}).exc, OM_OBJ_NULL);
    EXPECT_EQ(names_in("/sd/cards"), (std::set<std::string>{"deep"}));
    outcome_t here = os_call("listdir", {});
    ASSERT_EQ(here.exc, OM_OBJ_NULL);
    EXPECT_EQ(repr_of(here.value), "['deep']");
    // The current volume is kept apart from the directory text, so both have to follow a chdir.
    // Here it must be the mount at /sd, and after the return to "/" the root one.
    EXPECT_EQ(OM_STATE_VM(vfs_cur), static_cast<void *>(common_hal_os_find_mount("/sd")));

    ASSERT_EQ(os_call("chdir", {S("/")}).exc, OM_OBJ_NULL);
    EXPECT_EQ(str_of(os_call("getcwd", {}).value), "/");
    EXPECT_EQ(OM_STATE_VM(vfs_cur), static_cast<void *>(common_hal_os_find_mount("/")));
}

// A failing chdir raises and leaves the new text as the current directory.
TEST_F(TwoVolumesTest, FailingChdirKeepsTheNewText) {
    EXPECT_EQ(os_call("chdir", {S("/missing")}).err(), OM_ENOENT);
    // getcwd now names a directory that does not exist, so a script that catches the error has to
    // change back itself before it uses relative paths.
    EXPECT_EQ(str_of(os_call("getcwd", {}).value), "/missing");
}

TEST_F(TwoVolumesTest, RemoveRmdirAndErrors) {
    ASSERT_EQ(os_call("mkdir", {S("/sd/gone")}).exc, OM_OBJ_NULL);
    // remove refuses a directory, even an empty one, and leaves it for rmdir, which also takes the
    // path with a trailing slash. The second rmdir shows that the directory is really gone.
    EXPECT_EQ(os_call("remove", {S("/sd/gone")}).err(), OM_EISDIR);
    EXPECT_EQ(os_call("rmdir", {S("/sd/gone/")}).exc, OM_OBJ_NULL);
    EXPECT_EQ(names_in("/sd"), (std::set<std::string>{"cards"}));
    EXPECT_EQ(os_call("rmdir", {S("/sd/gone")}).err(), OM_ENOENT);
    EXPECT_EQ(os_call("unlink", {S("/nothing")}).err(), OM_ENOENT);
    EXPECT_EQ(os_call("remove", {S("/")}).err(), OM_EPERM);  // the tree root itself
}

TEST_F(TwoVolumesTest, StatvfsOfTheRootIsTheRootVolumes) {
    outcome_t tree = os_call("statvfs", {S("/")});
    ASSERT_EQ(tree.exc, OM_OBJ_NULL);
    // Calls the volume's own method without going through os, which gives the value to compare
    // with. Unlike stat, statvfs of "/" is passed on to the mounted volume.
    om_obj_t direct = om_call_function_1(om_load_attr(root_, qstr_from_str("statvfs")), S("/"));
    EXPECT_EQ(repr_of(tree.value), repr_of(direct));
    size_t n;
    om_obj_t *items;
    om_obj_get_array(tree.value, &n, &items);
    ASSERT_EQ(n, 10u);
    // In the usual statvfs order item 9 is the longest file name and item 2 the number of blocks.
    // With no mount the same call gives 96 and 0, so these values also prove that a volume
    // answered.
    EXPECT_EQ(om_obj_get_int(items[9]), 255);
    EXPECT_GT(om_obj_get_int(items[2]), 0);
}

TEST_F(TwoVolumesTest, SyncReachesEveryVolume) {
    int root_before = root_disk.syncs;
    int sd_before = sd_disk.syncs;
    ASSERT_EQ(os_call("sync", {}).exc, OM_OBJ_NULL);
    // Only an increase is required, since one sync may reach the disk more than once.
    EXPECT_GT(root_disk.syncs, root_before);
    EXPECT_GT(sd_disk.syncs, sd_before);
}

// ---- Without any mount --------------------------------------------------------

class NoMountTest : public OsTest {};

TEST_F(NoMountTest, TheTreeRootStillAnswers) {
    // stat, statvfs, mkdir and chdir can answer for "/" with no volume behind it. Listing it, or
    // asking for anything below it, needs a drive and gives ENODEV.
    EXPECT_EQ(repr_of(os_call("stat", {S("/")}).value), "(16384, 0, 0, 0, 0, 0, 0, 0, 0, 0)");
    EXPECT_EQ(repr_of(os_call("statvfs", {S("/")}).value), "(0, 0, 0, 0, 0, 0, 0, 0, 0, 96)");
    EXPECT_EQ(os_call("stat", {S("/x")}).err(), OM_ENODEV);
    EXPECT_EQ(os_call("mkdir", {S("/")}).err(), OM_EEXIST);
    EXPECT_EQ(os_call("listdir", {S("/")}).err(), OM_ENODEV);   // no drive at all: says so
    EXPECT_EQ(str_of(os_call("getcwd", {}).value), "/");
    EXPECT_EQ(os_call("chdir", {S("/")}).exc, OM_OBJ_NULL);
    // Changing to "/" succeeds with nothing mounted, so code that uses the current volume must
    // expect null here.
    EXPECT_EQ(OM_STATE_VM(vfs_cur), nullptr);
}

// ---- Values that need no filesystem ------------------------------------------------

TEST_F(NoMountTest, UrandomGivesFreshBytesOfTheAskedLength) {
    // Zero is a valid request and gives empty bytes. Only a negative length is refused, with
    // ValueError, at the end of this test.
    for (om_int_t n : {0, 1, 16, 300}) {
        outcome_t r = os_call("urandom", {I(n)});
        ASSERT_EQ(r.exc, OM_OBJ_NULL);
        size_t len;
        om_obj_str_get_data(r.value, &len);
        EXPECT_EQ(len, (size_t)n);
        EXPECT_EQ(om_obj_get_type(r.value), &om_type_bytes);
    }
    om_obj_t a = os_call("urandom", {I(32)}).value;
    om_obj_t b = os_call("urandom", {I(32)}).value;
    EXPECT_FALSE(om_obj_equal(a, b));  // 2^-256 odds of a false failure
    EXPECT_TRUE(os_call("urandom", {I(-1)}).raised(&om_type_ValueError));
}

TEST_F(NoMountTest, Uname) {
    om_obj_t u = os_call("uname", {}).value;
    ASSERT_NE(u, OM_OBJ_NULL);
    size_t n;
    om_obj_t *items;
    om_obj_get_array(u, &n, &items);
    // The result works both as a five-item sequence and through named attributes, and both ways
    // are checked.
    ASSERT_EQ(n, 5u);
    EXPECT_EQ(str_of(om_load_attr(u, qstr_from_str("sysname"))), "rp2350a");
    EXPECT_EQ(str_of(om_load_attr(u, qstr_from_str("nodename"))), "rp2350a");
    EXPECT_EQ(str_of(om_load_attr(u, qstr_from_str("release"))), kestrun_version_text);
    std::string version = str_of(om_load_attr(u, qstr_from_str("version")));
    // rfind with position 0 can match only at the very start, so this is a prefix test. The year
    // is pinned no further than its first two digits, because the rest depends on the build.
    EXPECT_EQ(version.rfind(std::string(kestrun_version_text) + " on 20", 0), 0u) << version;
    // The four characters of " on " and the ten of the date make 14, so nothing may follow the
    // date.
    EXPECT_EQ(version.size(), strlen(kestrun_version_text) + 14);  // " on YYYY-MM-DD"
    EXPECT_EQ(str_of(om_load_attr(u, qstr_from_str("machine"))), "Raspberry Pi Pico 2 with rp2350a");
}

// Without a settings file every key gives the default.
TEST_F(NoMountTest, GetenvWithoutSettingsGivesTheDefault) {
    // With no default given the answer is None. A default may be passed by position or by keyword,
    // and it comes back as it is: the int 5 stays an int. A key that is not a string raises
    // TypeError.
    EXPECT_EQ(os_call("getenv", {S("KESTRUN_WIFI_SSID")}).value, om_const_none);
    EXPECT_EQ(os_call("getenv", {S("KEY"), I(5)}).value, I(5));
    EXPECT_EQ(str_of(os_call("getenv", {S("KEY")}, {kw("default"), S("d")}).value), "d");
    EXPECT_TRUE(os_call("getenv", {I(1)}).raised(&om_type_TypeError));
}

TEST_F(NoMountTest, SepIsSlash) {
    EXPECT_EQ(str_of(member(os_module, "sep")), "/");
}

}  // namespace
