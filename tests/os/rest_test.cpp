// Which mount each os operation reaches and the exact rest of the path it
// hands over, observed through a filesystem object that records its calls:
// one mounted at "/" and one at "/rec".
#include <string>

#include "os_test_support.h"
#include "py/moderrno.h"
#include "py/objfun.h"

namespace {

// Runs os operations against two fake filesystems and checks what reached them. Each recorder
// method appends its recorder's tag, its own name and its arguments to one shared string, then
// returns a canned answer. The fixture installs a chain of two mounts, "/rec" and then "/", and
// empties the string; a test calls an operation and compares the whole string. Nothing separates
// one recorded call from the next, so a test that wants to see a single call has to clear the
// string first.
std::string call_log;

// base has to stay the first member: an om_obj_t is a pointer to this struct, and the runtime
// reads the type through it.
struct recorder_t {
    om_obj_base_t base;
    const char *tag;
};

// args leaves out self, which shows up only as the tag. Arguments are logged by their repr, so a
// string appears in quotes and 'a' can be told from '/a'.
void record(om_obj_t self, const char *meth, size_t n_args, const om_obj_t *args) {
    call_log += om_obj_to_ptr<recorder_t>(self)->tag;
    call_log += ":";
    call_log += meth;
    call_log += "(";
    for (size_t i = 0; i < n_args; i++) {
        call_log += i == 0 ? "" : ", ";
        call_log += ostest::repr_of(args[i]);
    }
    call_log += ")";
}

// A stat answer for a directory, and a listing of one entry.
om_obj_t dir_stat(void) {
    // The mode comes first, as in Python's stat result. The sevens are filler that no test here
    // looks at.
    om_obj_t items[10];
    items[0] = om_obj_new_small_int(OM_S_IFDIR);
    for (size_t i = 1; i < 10; i++) {
        items[i] = om_obj_new_small_int(7);
    }
    return om_obj_new_tuple(10, items);
}

// result is pasted in as an expression and evaluated on every call, after the call is logged.
// ilistdir therefore hands out a fresh iterator each time instead of one already used up. The
// function object is the two-argument kind because self counts.
#define RECORDER_METHOD_1(name, result)                         \
    om_obj_t rec_##name(om_obj_t self, om_obj_t a) {            \
        record(self, #name, 1, &a);                             \
        return result;                                          \
    }                                                           \
    OM_DEFINE_CONST_FUN_OBJ_2(rec_##name##_obj, rec_##name);
#define RECORDER_METHOD_2(name)                                 \
    om_obj_t rec_##name(om_obj_t self, om_obj_t a, om_obj_t b) { \
        om_obj_t args[2] = {a, b};                              \
        record(self, #name, 2, args);                           \
        return om_const_none;                                   \
    }                                                           \
    OM_DEFINE_CONST_FUN_OBJ_3(rec_##name##_obj, rec_##name);

// The entry is a four-element tuple, name first, wrapped in a list of one. The caller gets an
// iterator over that list, not the list itself.
om_obj_t one_entry_listing(void) {
    om_obj_t entry[4] = {om_obj_new_str_from_cstr("entry"), om_obj_new_small_int(OM_S_IFREG), om_obj_new_small_int(0),
                         om_obj_new_small_int(0)};
    om_obj_t item = om_obj_new_tuple(4, entry);
    return om_getiter(om_obj_new_list(1, &item), nullptr);
}

RECORDER_METHOD_1(chdir, om_const_none)
RECORDER_METHOD_1(ilistdir, one_entry_listing())
RECORDER_METHOD_1(mkdir, om_const_none)
RECORDER_METHOD_1(rmdir, om_const_none)
RECORDER_METHOD_1(remove, om_const_none)
RECORDER_METHOD_1(stat, dir_stat())
RECORDER_METHOD_1(statvfs, om_const_none)
RECORDER_METHOD_2(utime)
RECORDER_METHOD_2(rename)

const om_rom_map_elem_t recorder_locals_table[] = {
    {OM_ROM_QSTR(OM_QSTR_chdir), OM_ROM_PTR(&rec_chdir_obj)},
    {OM_ROM_QSTR(OM_QSTR_ilistdir), OM_ROM_PTR(&rec_ilistdir_obj)},
    {OM_ROM_QSTR(OM_QSTR_mkdir), OM_ROM_PTR(&rec_mkdir_obj)},
    {OM_ROM_QSTR(OM_QSTR_rmdir), OM_ROM_PTR(&rec_rmdir_obj)},
    {OM_ROM_QSTR(OM_QSTR_remove), OM_ROM_PTR(&rec_remove_obj)},
    {OM_ROM_QSTR(OM_QSTR_stat), OM_ROM_PTR(&rec_stat_obj)},
    {OM_ROM_QSTR(OM_QSTR_statvfs), OM_ROM_PTR(&rec_statvfs_obj)},
    {OM_ROM_QSTR(OM_QSTR_utime), OM_ROM_PTR(&rec_utime_obj)},
    {OM_ROM_QSTR(OM_QSTR_rename), OM_ROM_PTR(&rec_rename_obj)},
};
// There is no unlink entry: the last row of kCases expects os.unlink to arrive here as remove.
OM_DEFINE_CONST_DICT(recorder_locals, recorder_locals_table);

}  // namespace

OM_DEFINE_CONST_OBJ_TYPE(rest_test_recorder_type, OM_QSTR_object, OM_TYPE_FLAG_NONE,
                         OM_SLOT(locals_dict, &recorder_locals));

namespace {

using namespace ostest;

recorder_t root_rec = {{&rest_test_recorder_type}, "root"};
recorder_t rec_rec = {{&rest_test_recorder_type}, "rec"};
// The number is the length of the path without its terminating null: 1 for "/", 4 for "/rec".
// Change both together.
om_vfs_mount_t root_mount = {"/", 1, om_obj_from_ptr(&root_rec), nullptr};
// This is the head of the chain and links to the root mount. A walk from here meets "/rec" before
// "/", which is a prefix of every absolute path.
om_vfs_mount_t rec_mount = {"/rec", 4, om_obj_from_ptr(&rec_rec), &root_mount};

class RestTest : public OsTest {
  protected:
    void SetUp() override {
        OsTest::SetUp();
        OM_STATE_VM(vfs_mount_table) = &rec_mount;
        call_log.clear();
    }
};

// One call of op(path) with cwd as the current directory's text. expected is the complete log, so
// an extra call on either mount fails the row too. For example, cwd "/rec/d" and path "f" join to
// "/rec/d/f"; taking off "/rec" leaves '/d/f'.
struct rest_case_t {
    const char *cwd;
    const char *op;
    const char *path;
    const char *expected;
};

// Directory operations (chdir, listdir, mkdir, rmdir) drop trailing slashes
// down to "/"; the others pass the rest as it is.
const rest_case_t kCases[] = {
    {"/", "listdir", "/rec", "rec:ilistdir('/')"},
    {"/", "listdir", "/rec/", "rec:ilistdir('/')"},
    {"/", "listdir", "/rec/a/", "rec:ilistdir('/a')"},
    {"/", "listdir", "/rec/a//", "rec:ilistdir('/a')"},
    {"/", "listdir", "/", "root:ilistdir('/')"},
    {"/", "listdir", "/a/", "root:ilistdir('/a')"},
    {"/", "listdir", "/rec/x/../y", "rec:ilistdir('/y')"},
    {"/", "listdir", "/rec/..", "root:ilistdir('/')"},
    {"/rec/d", "listdir", "..", "rec:ilistdir('/')"},
    {"/", "mkdir", "/rec/a/", "rec:mkdir('/a')"},
    {"/", "mkdir", "/lib", "root:mkdir('/lib')"},
    {"/", "rmdir", "/rec/a/", "rec:rmdir('/a')"},
    {"/", "chdir", "/rec/a/", "rec:chdir('/a')"},
    {"/", "chdir", "/", "root:chdir('/')"},
    {"/rec", "chdir", "..", "root:chdir('/')"},
    {"/", "remove", "/rec/a/", "rec:remove('/a/')"},
    {"/", "stat", "/rec/a/", "rec:stat('/a/')"},
    {"/", "stat", "/rec", "rec:stat('/')"},
    {"/", "stat", "/recx", "root:stat('/recx')"},
    {"/", "stat", "/re", "root:stat('/re')"},
    {"/rec/d", "stat", "f", "rec:stat('/d/f')"},
    {"/rec/d/", "stat", "f", "rec:stat('/d/f')"},
    {"/", "statvfs", "/", "root:statvfs('/')"},
    {"/", "statvfs", "/rec/q", "rec:statvfs('/q')"},
    {"/", "unlink", "/f.txt", "root:remove('/f.txt')"},
};

TEST_F(RestTest, EachOperationGetsTheRestInsideItsMount) {
    for (const rest_case_t &c : kCases) {
        // Both values are set for each row because the chdir rows change them. With vfs_cur null,
        // the mount has to be found from the path text alone.
        OM_STATE_VM(cwd_path) = S(c.cwd);
        OM_STATE_VM(vfs_cur) = nullptr;
        call_log.clear();
        outcome_t r = os_call(c.op, {S(c.path)});
        EXPECT_EQ(r.exc, OM_OBJ_NULL) << c.op << " " << c.path;
        EXPECT_EQ(call_log, c.expected) << "cwd " << c.cwd << ": " << c.op << " " << c.path;
    }
}

TEST_F(RestTest, TwoArgumentOperations) {
    ASSERT_EQ(os_call("utime", {S("/rec/f"), T({I(1), I(2)})}).exc, OM_OBJ_NULL);
    EXPECT_EQ(call_log, "rec:utime('/f', (1, 2))");
    call_log.clear();
    ASSERT_EQ(os_call("rename", {S("/rec/a"), S("/rec/b/")}).exc, OM_OBJ_NULL);
    EXPECT_EQ(call_log, "rec:rename('/a', '/b/')");
    call_log.clear();
    // Both in "/" (which holds every path outside /rec).
    ASSERT_EQ(os_call("rename", {S("/x"), S("/recx")}).exc, OM_OBJ_NULL);
    // "/recx" shares four characters with "/rec", but no slash or end follows them. Matching it to
    // "/rec" would put the two names on different mounts.
    EXPECT_EQ(call_log, "root:rename('/x', '/recx')");
}

// rename does not make its paths absolute: relative ones go to the current
// directory's mount as they are.
TEST_F(RestTest, RenameTakesRelativePathsToTheCurrentMount) {
    // Set directly, not through chdir, so the log stays empty and the current directory's text
    // plays no part.
    OM_STATE_VM(vfs_cur) = &rec_mount;
    ASSERT_EQ(os_call("rename", {S("a"), S("b")}).exc, OM_OBJ_NULL);
    EXPECT_EQ(call_log, "rec:rename('a', 'b')");
    call_log.clear();
    EXPECT_EQ(os_call("rename", {S("a"), S("/b")}).err(), OM_EPERM);  // another mount
    // The refusal comes before either recorder is called.
    EXPECT_EQ(call_log, "");
}

// chdir records the mount of the new directory, and relative paths of
// other operations are still made absolute from the text.
TEST_F(RestTest, ChdirSetsTheCurrentMount) {
    ASSERT_EQ(os_call("chdir", {S("/rec/d")}).exc, OM_OBJ_NULL);
    EXPECT_EQ(OM_STATE_VM(vfs_cur), &rec_mount);
    EXPECT_EQ(str_of(OM_STATE_VM(cwd_path)), "/rec/d");
    // "/rec/d" joined with "../.." comes to "/", so this step crosses from one mount to the other.
    ASSERT_EQ(os_call("chdir", {S("../..")}).exc, OM_OBJ_NULL);
    EXPECT_EQ(OM_STATE_VM(vfs_cur), &root_mount);
    // The log was not cleared in between, so both calls stand in it back to back.
    EXPECT_EQ(call_log, "rec:chdir('/d')root:chdir('/')");
}

// listdir keeps the first element of each listing item.
TEST_F(RestTest, ListdirCollectsNames) {
    outcome_t r = os_call("listdir", {S("/rec")});
    ASSERT_EQ(r.exc, OM_OBJ_NULL);
    EXPECT_EQ(repr_of(r.value), "['entry']");
}

}  // namespace
