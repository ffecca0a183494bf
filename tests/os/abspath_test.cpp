// Absolute paths against the current directory: relative and absolute
// paths, "." and ".." components, trailing slashes, a current directory
// with and without a final "/", and none at all.
#include "os_test_support.h"

namespace {

using namespace ostest;

struct abspath_case_t {
    const char *cwd;  // null: none set
    const char *path;
    const char *expected;
};

const abspath_case_t kCases[] = {
    // absolute paths are copied unchanged, "." included, unless ".." occurs
    {"/lib", "/a/b", "/a/b"},
    {"/lib", "/", "/"},
    {"/lib", "/a/./b", "/a/./b"},
    {"/lib", "/a/b/", "/a/b/"},
    // relative paths join the current directory with one "/"
    {nullptr, "a", "/a"},
    {"/", "a", "/a"},
    {"/lib", "a", "/lib/a"},
    {"/lib/", "a", "/lib/a"},
    {"/lib", "", "/lib/"},
    {"/lib", "a/", "/lib/a/"},
    {"/lib", ".", "/lib/."},
    {"/lib", "./a", "/lib/./a"},
    // ".." removes the component before it, never the root
    {"/lib", "..", "/"},
    {"/a/b", "..", "/a"},
    {"/a/b", "../c", "/a/c"},
    {"/a/b", "../../..", "/"},
    {"/", "a/../..", "/"},
    {"/", "a/../../b", "/b"},
    {"/lib", "/a/b/../c", "/a/c"},
    {"/lib", "/..", "/"},
    {"/lib", "/../x", "/x"},
    // with ".." present, "." components go too and a trailing "/" stays
    {"/a/b", "./../c/./d", "/a/c/d"},
    {"/a/b", "../", "/a/"},
    {"/a/b", "../c/", "/a/c/"},
    {"/a/", "../b", "/b"},
    // names that only look like ".." are ordinary components
    {"/a", "..b/c", "/a/..b/c"},
    {"/a", "b../..", "/a"},
    {"/a", "...", "/a/..."},
};

class AbspathTest : public OsTest {};

TEST_F(AbspathTest, CaseTable) {
    for (const abspath_case_t &c : kCases) {
        OM_STATE_VM(cwd_path) = c.cwd != nullptr ? S(c.cwd) : OM_OBJ_NULL;
        EXPECT_STREQ(common_hal_os_path_abspath(c.path), c.expected)
            << "cwd " << (c.cwd ? c.cwd : "(none)") << ", path \"" << c.path << "\"";
    }
}

// Each result is a new text: changing one leaves the current directory and
// later results alone.
TEST_F(AbspathTest, ResultsAreFreshTexts) {
    OM_STATE_VM(cwd_path) = S("/lib");
    char *a = common_hal_os_path_abspath("x");
    a[1] = 'Z';
    EXPECT_STREQ(common_hal_os_path_abspath("x"), "/lib/x");
    EXPECT_EQ(str_of(OM_STATE_VM(cwd_path)), "/lib");
    char *b = common_hal_os_path_abspath("/abs");
    EXPECT_NE(b, common_hal_os_path_abspath("/abs"));
}

}  // namespace
