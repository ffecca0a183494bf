// The settings file reader on a real drive: /settings.toml is written
// through the FAT module onto the simulated flash, then single keys are
// read back as text, into fixed buffers, as integers, floats and objects.
// Every table row also checks what was printed on the console (the typed
// readers report malformed values, overlong values and bad escapes) and
// that a failed typed read leaves the caller's default in place.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>

#include "extmod/vfs_fat.h"
#include "lib/fat/ff.h"
#include "main.h"
#include "ports/zephyr-ks/sim/flash_sim.h"
#include "py/misc.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "supervisor/flash.h"
#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/settings.h"
#include "tests/obj/obj_test_support.h"
#include "tests/support/flash_file_environment.h"

#include <zephyr/storage/flash_map.h>

namespace {

// The number of bytes, counted from offset 0, that NoDriveIsSilent erases so that no file system
// is found at the next mount.
constexpr uint32_t PART_SIZE = 0x27F000;

// One flash file for the whole suite, with a fresh drive on it.
class DriveEnvironment : public FlashFileEnvironment {
public:
    DriveEnvironment() : FlashFileEnvironment("settings") {}

protected:
    // The first argument allows a new file system to be made when none is found. NoDriveIsSilent
    // shows both sides: false fails on erased flash, true brings the drive back.
    void after_set_up() override { ASSERT_TRUE(filesystem_init(true, false)); }
};

// Registration happens while globals are initialized, before the tests are run. GoogleTest takes
// ownership of the object, so nothing here deletes it, and the pointer exists only to give the
// call a place at namespace scope.
[[maybe_unused]] ::testing::Environment *const drive_environment =
    ::testing::AddGlobalTestEnvironment(new DriveEnvironment);

// Call this only while a drive is mounted, because filesystem_kestrun() is null after a failed
// mount.
FATFS *drive_fs(void) { return &filesystem_kestrun()->fatfs; }

void write_settings(const std::string &text) {
    FIL f;
    // Creating always cuts an existing file to nothing, so no text from an earlier row can remain
    // behind a shorter one.
    ASSERT_EQ(f_open(drive_fs(), &f, "/settings.toml", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    unsigned put = 0;
    ASSERT_EQ(f_write(&f, text.data(), (unsigned)text.size(), &put), FR_OK);
    // FatFs answers FR_OK even when a full volume took fewer bytes, so the count has to be
    // compared separately.
    ASSERT_EQ(put, text.size());
    // Closing writes the cached data and the directory entry out. Until then the reader, which
    // opens the file on its own, might not see the new text.
    ASSERT_EQ(f_close(&f), FR_OK);
}

// The console line a typed reader prints for a bad value of key.
std::string warning(const char *key, settings_err_t err) {
    const char *reason = err == SETTINGS_ERR_UNICODE  ? "invalid Unicode escape"
                         : err == SETTINGS_ERR_LENGTH ? "too long"
                         : err == SETTINGS_ERR_BAD_VALUE ? "invalid format"
                                                         : nullptr;
    // Success, a missing key and a missing file have no reason text. They give an empty string, so
    // comparing with this result also checks that nothing was printed.
    return reason == nullptr ? "" : std::string("settings.toml key '") + key + "': " + reason + "\r\n";
}

// Each test gets a fresh interpreter and its own console buffer, while the drive and its settings
// file persist from test to test. A test therefore writes the file it needs before it reads.
class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        // The drive is shared by the suite, so a test that left it unmounted is noticed here,
        // before the body tries to write to it.
        ASSERT_NE(filesystem_kestrun(), nullptr);
        objtest::interpreter_up();
        out_ = {out_buf_, 0, false};
        // From here on console text lands in the fixture's buffer, where take_output() can collect
        // it.
        boot_output = &out_;
    }
    void TearDown() override {
        // The buffer is a member of the fixture, which GoogleTest destroys after each test, so the
        // global pointer must be dropped first or it would dangle.
        boot_output = nullptr;
        objtest::heap_down();
    }
    // Hands over what was printed since the last call and rewinds the buffer, so a loop over table
    // rows sees the output of each row by itself.
    std::string take_output() {
        std::string s(out_buf_, out_.len);
        out_.len = 0;
        return s;
    }
    // The value of key as text on the heap; *quoted from the reader.
    settings_err_t text_of(const char *key, std::string *text, bool *quoted) {
        vstr_t vstr;
        vstr_init(&vstr, 4);   // small, so that long values make it grow
        settings_err_t err = settings_get_vstr(key, &vstr, quoted);
        *text = std::string(vstr.buf, vstr.len);
        // The text has been copied into the std::string above, because clearing gives up the
        // memory it was read into.
        vstr_clear(&vstr);
        return err;
    }

private:
    char out_buf_[BOOT_OUTPUT_CAP];
    boot_output_t out_;
};

// ---- Finding keys and reading text values --------------------------------------------

struct text_case {
    // Becomes part of the generated test name, so it has to be unique within the table and may
    // hold only letters, digits and underscores.
    const char *name;
    // The whole content of the settings file, including its line ends.
    const char *file;
    const char *key;
    settings_err_t err;
    const char *text;   // on success
    // Compared only when the read succeeds; in failing rows it merely decides the starting value
    // of the flag.
    bool quoted;
};

// Each comment line is 203 bytes long, so the two of them put KEY 406 bytes into the file and the
// reader has to refill its buffer on the way.
const std::string long_comment = "# " + std::string(200, 'c') + "\n";
// Must be defined before the table, which keeps a pointer into this string. Globals in one source
// file are initialized in order, and the string is constant, so the pointer stays valid.
const std::string after_long_comment = long_comment + long_comment + "KEY = \"past the read buffer\"\n";

// The search ends at the first section header, even an indented one, so a key below it counts as
// missing. The first match above it wins. A line without an equals sign is passed over, not
// reported. Among the escapes, complete hex digits that name no valid character, such as a
// surrogate, give the Unicode error, while missing or wrong digits make the value malformed.
const text_case text_cases[] = {
    {"bare_with_comment", "KEY = 12 # note\n", "KEY", SETTINGS_OK, "12", false},
    {"hash_inside_quotes", "KEY = \"a#b\"\n", "KEY", SETTINGS_OK, "a#b", true},
    {"no_spaces", "KEY=1\n", "KEY", SETTINGS_OK, "1", false},
    {"longer_key_is_not_the_key", "KEY2 = 1\n", "KEY", SETTINGS_ERR_NOT_FOUND, "", false},
    {"longer_key_before_the_key", "KEY2 = 1\nKEY = 3\n", "KEY", SETTINGS_OK, "3", false},
    {"shorter_key_is_not_the_key", "KEY = 1\n", "KEY2", SETTINGS_ERR_NOT_FOUND, "", false},
    {"prefix_key_before_the_longer", "KEY = 1\nKEY2 = 2\n", "KEY2", SETTINGS_OK, "2", false},
    {"key_cut_by_line_end", "KE\nY = 1\n", "KEY", SETTINGS_ERR_NOT_FOUND, "", false},
    {"case_sensitive", "key = 1\n", "KEY", SETTINGS_ERR_NOT_FOUND, "", false},
    {"first_of_two_wins", "KEY = 1\nKEY = 2\n", "KEY", SETTINGS_OK, "1", false},
    {"key_after_section", "[section]\nKEY = 1\n", "KEY", SETTINGS_ERR_NOT_FOUND, "", false},
    {"indented_section", "A = 0\n  [t]\nKEY = 1\n", "KEY", SETTINGS_ERR_NOT_FOUND, "", false},
    {"key_before_section", "KEY = 1\n[section]\nKEY = 2\n", "KEY", SETTINGS_OK, "1", false},
    {"commented_out", "# KEY = 1\n#KEY = 2\nKEY = 3\n", "KEY", SETTINGS_OK, "3", false},
    {"only_commented", "#KEY = 1\n", "KEY", SETTINGS_ERR_NOT_FOUND, "", false},
    {"blank_lines", "\n\n  \n\t\nKEY = v\n", "KEY", SETTINGS_OK, "v", false},
    {"white_space_around", " \tKEY \t=\t \"x y\" \t# c\n", "KEY", SETTINGS_OK, "x y", true},
    {"bare_keeps_inner_blanks", "KEY = a \t b \t\r\n", "KEY", SETTINGS_OK, "a \t b", false},
    {"bare_stops_at_hash", "KEY = abc#def\n", "KEY", SETTINGS_OK, "abc", false},
    {"crlf_bare", "A = 1\r\nKEY = bare  \r\nB = 2\r\n", "KEY", SETTINGS_OK, "bare", false},
    {"crlf_quoted", "A = 1\r\nKEY = \"q\"\r\n", "KEY", SETTINGS_OK, "q", true},
    {"crlf_quoted_then_comment", "KEY = \"q\" # c\r\n", "KEY", SETTINGS_OK, "q", true},
    {"last_line_without_lf_bare", "A = 1\nKEY = 5", "KEY", SETTINGS_OK, "5", false},
    {"last_line_without_lf_quoted", "KEY = \"5\"", "KEY", SETTINGS_OK, "5", true},
    {"empty_quoted", "KEY = \"\"\n", "KEY", SETTINGS_OK, "", true},
    {"past_the_read_buffer", after_long_comment.c_str(), "KEY", SETTINGS_OK, "past the read buffer", true},
    {"empty_file", "", "KEY", SETTINGS_ERR_NOT_FOUND, "", false},
    {"empty_key_is_never_found", "= 1\n", "", SETTINGS_ERR_NOT_FOUND, "", false},
    {"key_with_line_end", "A\nB = 1\n", "A\nB", SETTINGS_ERR_NOT_FOUND, "", false},
    {"no_equals", "KEY 1\nKEY = 2\n", "KEY", SETTINGS_OK, "2", false},
    // Malformed values.
    {"nothing_after_equals", "KEY =\n", "KEY", SETTINGS_ERR_BAD_VALUE, "", false},
    {"blanks_after_equals_crlf", "KEY =  \r\n", "KEY", SETTINGS_ERR_BAD_VALUE, "", false},
    {"equals_at_end_of_file", "KEY =", "KEY", SETTINGS_ERR_BAD_VALUE, "", false},
    {"only_a_comment", "KEY = # note\n", "KEY", SETTINGS_ERR_BAD_VALUE, "", false},
    {"unterminated_at_line_end", "KEY = \"abc\nB = 1\n", "KEY", SETTINGS_ERR_BAD_VALUE, "", false},
    {"unterminated_at_end_of_file", "KEY = \"abc", "KEY", SETTINGS_ERR_BAD_VALUE, "", false},
    {"junk_after_quote", "KEY = \"abc\" x\n", "KEY", SETTINGS_ERR_BAD_VALUE, "", false},
    // Escapes.
    {"escapes_c", "KEY = \"\\n\\t\\\"\\\\\\b\\f\\r\\v\"\n", "KEY", SETTINGS_OK, "\n\t\"\\\b\f\r\v", true},
    {"escape_other_stands_for_itself", "KEY = \"\\q\\'\\#\"\n", "KEY", SETTINGS_OK, "q'#", true},
    {"escape_u_two_bytes", "KEY = \"\\u00e9\"\n", "KEY", SETTINGS_OK, "\xC3\xA9", true},
    {"escape_u_three_bytes", "KEY = \"\\u20AC!\"\n", "KEY", SETTINGS_OK, "\xE2\x82\xAC!", true},
    {"escape_u_ascii", "KEY = \"\\u0041\"\n", "KEY", SETTINGS_OK, "A", true},
    {"escape_U_four_bytes", "KEY = \"\\U0001F600\"\n", "KEY", SETTINGS_OK, "\xF0\x9F\x98\x80", true},
    {"escape_U_highest", "KEY = \"\\U0010FFFF\"\n", "KEY", SETTINGS_OK, "\xF4\x8F\xBF\xBF", true},
    {"escape_U_above_highest", "KEY = \"\\U00110000\"\n", "KEY", SETTINGS_ERR_UNICODE, "", false},
    {"escape_U_far_above", "KEY = \"\\UFFFFFFFF\"\n", "KEY", SETTINGS_ERR_UNICODE, "", false},
    {"escape_u_surrogate", "KEY = \"\\uD800\"\n", "KEY", SETTINGS_ERR_UNICODE, "", false},
    {"escape_u_short", "KEY = \"\\u00e\"\n", "KEY", SETTINGS_ERR_BAD_VALUE, "", false},
    {"escape_u_not_hex", "KEY = \"\\uZZZZ\"\n", "KEY", SETTINGS_ERR_BAD_VALUE, "", false},
    {"escape_U_seven_digits", "KEY = \"\\U0001F60\"\n", "KEY", SETTINGS_ERR_BAD_VALUE, "", false},
    {"backslash_at_line_end", "KEY = \"abc\\\nB = 1\n", "KEY", SETTINGS_ERR_BAD_VALUE, "", false},
    {"backslash_at_end_of_file", "KEY = \"abc\\", "KEY", SETTINGS_ERR_BAD_VALUE, "", false},
};

// GoogleTest finds this overload through the argument's namespace and shows the row's name in
// messages instead of the raw bytes of the struct.
void PrintTo(const text_case &c, std::ostream *os) { *os << c.name; }

// Joins the fixture with the table row, so each row runs as a test of its own with its own set-up
// and tear-down.
class SettingsText : public Settings, public ::testing::WithParamInterface<text_case> {};

TEST_P(SettingsText, FindsAndDecodes) {
    const text_case &c = GetParam();
    write_settings(c.file);
    std::string text;
    // Starts as the opposite of the expected flag, so a reader that forgets to set it cannot pass
    // by luck.
    bool quoted = !c.quoted;
    ASSERT_EQ(text_of(c.key, &text, &quoted), c.err);
    if (c.err == SETTINGS_OK) {
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(quoted, c.quoted);
    } else {
        EXPECT_EQ(text, "") << "no half value is left in the buffer";
    }
    vstr_t vstr;
    // The raw reader gets the same key and must agree on both result and text. A first room of one
    // byte forces growth for nearly any value.
    vstr_init(&vstr, 1);
    EXPECT_EQ(settings_get_raw_vstr(c.key, &vstr), c.err);
    // Failing rows expect an empty buffer here as well, whatever part of the value was decoded
    // before the error showed up.
    EXPECT_EQ(std::string(vstr.buf, vstr.len), c.err == SETTINGS_OK ? c.text : "");
    vstr_clear(&vstr);
    EXPECT_EQ(take_output(), "") << "the text readers print nothing";
}

// The last argument turns the row name into the test name, for example
// Cases/SettingsText.FindsAndDecodes/no_spaces, so a single row can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsText, ::testing::ValuesIn(text_cases),
                         [](const ::testing::TestParamInfo<text_case> &info) { return std::string(info.param.name); });

// A value appends to what the buffer already holds; a failed read leaves
// that as it was.
TEST_F(Settings, ValueAppendsToTheBuffer) {
    // BAD opens a quote and never closes it, so its failure shows only after some of the text has
    // been read.
    write_settings("KEY = \"tail\"\nBAD = \"open\n");
    vstr_t vstr;
    vstr_init(&vstr, 8);
    vstr_add_str(&vstr, "head-");
    bool quoted = false;
    EXPECT_EQ(settings_get_vstr("KEY", &vstr, &quoted), SETTINGS_OK);
    EXPECT_EQ(std::string(vstr.buf, vstr.len), "head-tail");
    // The text after the open quote is read before the missing end is noticed. The reader has to
    // go back to the length it found on entry, or the buffer would hold "head-tailopen".
    EXPECT_EQ(settings_get_vstr("BAD", &vstr, &quoted), SETTINGS_ERR_BAD_VALUE);
    EXPECT_EQ(std::string(vstr.buf, vstr.len), "head-tail");
    vstr_clear(&vstr);
}

// A value far longer than the read buffer and the vstr's first room.
TEST_F(Settings, LongValueGrowsTheBuffer) {
    std::string value;
    for (int i = 0; i < 700; ++i) {
        // The letters cycle, so a block that is lost, repeated or misplaced at a refill or a
        // growth step shifts the pattern and is caught unless the shift is a multiple of 26.
        value += (char)('a' + i % 26);
    }
    write_settings("A = 1\nKEY = \"" + value + "\"\n");
    std::string text;
    bool quoted = false;
    ASSERT_EQ(text_of("KEY", &text, &quoted), SETTINGS_OK);
    EXPECT_EQ(text, value);
}

// ---- Fixed buffers ----------------------------------------------------------------------

struct fixed_case {
    const char *file;
    // The room includes the closing NUL: six characters need a size of 7, and a size of 6 keeps
    // "abcde" and reports the length error.
    size_t size;
    settings_err_t err;
    const char *stored;   // NUL-terminated content of the buffer
};

// Blanks in a bare value can be judged only once the next character is known. In "abc     def" the
// d turns them into part of the value, so seven bytes, "abc" and four blanks, are kept and the
// length error follows. Trailing blanks alone cause no error. The cut goes by bytes, so a two-byte
// character can be split, as in "ab\xC3".
const fixed_case fixed_cases[] = {
    {"KEY = \"abcdef\"\n", 7, SETTINGS_OK, "abcdef"},
    {"KEY = \"abcdef\"\n", 64, SETTINGS_OK, "abcdef"},
    {"KEY = \"abcdef\"\n", 6, SETTINGS_ERR_LENGTH, "abcde"},
    {"KEY = \"abcdef\"\n", 2, SETTINGS_ERR_LENGTH, "a"},
    {"KEY = \"abcdef\"\n", 1, SETTINGS_ERR_LENGTH, ""},
    // Trailing blanks are no part of a bare value, even past the room.
    {"KEY = abcdef     \n", 7, SETTINGS_OK, "abcdef"},
    {"KEY = abcdef     \n", 6, SETTINGS_ERR_LENGTH, "abcde"},
    {"KEY = abc     def\n", 8, SETTINGS_ERR_LENGTH, "abc    "},
    // A multi-byte escape counts all its bytes.
    {"KEY = \"ab\\u00e9\"\n", 5, SETTINGS_OK, "ab\xC3\xA9"},
    {"KEY = \"ab\\u00e9\"\n", 4, SETTINGS_ERR_LENGTH, "ab\xC3"},
    // Other failures leave an empty text.
    {"KEY = \"abcdef\n", 4, SETTINGS_ERR_BAD_VALUE, ""},
    {"OTHER = 1\n", 4, SETTINGS_ERR_NOT_FOUND, ""},
};

TEST_F(Settings, FixedBufferCountsButDoesNotStorePastItsRoom) {
    for (const fixed_case &c : fixed_cases) {
        SCOPED_TRACE(std::string(c.file) + " into " + std::to_string(c.size));
        write_settings(c.file);
        char buf[80];
        // The filler makes stray writes visible. The array is larger than the biggest size in the
        // table, 64, so the byte just past the room can always be inspected.
        memset(buf, 'X', sizeof(buf));
        vstr_t vstr;
        vstr_init_fixed_buf(&vstr, c.size, buf);
        bool quoted = false;
        EXPECT_EQ(settings_get_vstr("KEY", &vstr, &quoted), c.err);
        EXPECT_STREQ(buf, c.stored);
        // The length counts the bytes that were stored, not the bytes the full value would have
        // needed.
        EXPECT_EQ(vstr.len, strlen(c.stored));
        EXPECT_EQ(buf[c.size], 'X') << "nothing is written past the buffer";
    }
    // Checked once after the loop, since nothing collects the output in between: no row may print,
    // not even the failing ones.
    EXPECT_EQ(take_output(), "");
}

// With no room at all there is no place even for the closing NUL, so the reader must report the
// length error without touching the array.
TEST_F(Settings, ZeroSizeBufferIsNeverWritten) {
    write_settings("KEY = \"a\"\n");
    char buf[4] = {'X', 'X', 'X', 'X'};
    vstr_t vstr;
    vstr_init_fixed_buf(&vstr, 0, buf);
    bool quoted = false;
    EXPECT_EQ(settings_get_vstr("KEY", &vstr, &quoted), SETTINGS_ERR_LENGTH);
    EXPECT_EQ(buf[0], 'X');
}

// ---- Quoted strings into a caller's array ------------------------------------------------

struct str_case {
    const char *file;
    // The size passed to the reader, closing NUL included. It is smaller than the test's own
    // 64-byte array.
    size_t size;
    settings_err_t err;
    const char *stored;
};

// A size of 33 leaves 32 characters and the NUL: the 32-digit value just fits, while the 40-digit
// one is cut to its first 32 digits and reported. The bare word home is refused here although the
// text readers accept bare values.
const str_case str_cases[] = {
    {"KESTRUN_WIFI_SSID = \"home\"\n", 33, SETTINGS_OK, "home"},
    {"KESTRUN_WIFI_SSID = \"0123456789012345678901234567890123456789\"\n", 33, SETTINGS_ERR_LENGTH,
     "01234567890123456789012345678901"},
    {"KESTRUN_WIFI_SSID = \"01234567890123456789012345678901\"\n", 33, SETTINGS_OK,
     "01234567890123456789012345678901"},
    {"KESTRUN_WIFI_SSID = home\n", 33, SETTINGS_ERR_BAD_VALUE, ""},
    {"KESTRUN_WIFI_SSID = \"\\U00200000\"\n", 33, SETTINGS_ERR_UNICODE, ""},
    {"KESTRUN_WIFI_SSID = \"x\" y\n", 33, SETTINGS_ERR_BAD_VALUE, ""},
    {"OTHER = \"x\"\n", 33, SETTINGS_ERR_NOT_FOUND, ""},
};

TEST_F(Settings, GetStrWantsAQuotedValueAndReportsProblems) {
    for (const str_case &c : str_cases) {
        SCOPED_TRACE(c.file);
        write_settings(c.file);
        char buf[64];
        // The filler proves that the empty text expected after a failure was really written by the
        // reader. A key that is not found empties the array too, unlike a file that cannot be
        // opened, which leaves it alone.
        memset(buf, 'X', sizeof(buf));
        EXPECT_EQ(settings_get_str("KESTRUN_WIFI_SSID", buf, c.size), c.err);
        EXPECT_STREQ(buf, c.stored);
        // A missing key is an ordinary case and prints nothing, since warning() is empty for it.
        // The other failures must print exactly one line.
        EXPECT_EQ(take_output(), warning("KESTRUN_WIFI_SSID", c.err));
    }
}

// ---- Integers ---------------------------------------------------------------------------

struct int_case {
    const char *value;   // the text after "KEY = "
    settings_err_t err;
    // Read only in rows that succeed.
    int32_t result;
};

// The prefix picks the base as in C: 010 is octal and gives 8, which makes 08 malformed. Values
// outside 32 signed bits are refused, not wrapped, so 0x80000000 does not become INT32_MIN.
// Leading zeros count towards the length limit, and one digit more turns a good value into the
// length error. A quoted number is not an integer, but a bad escape inside quotes is reported
// first, as a Unicode error.
const int_case int_cases[] = {
    {"12 # note", SETTINGS_OK, 12},
    {"0", SETTINGS_OK, 0},
    {"-0", SETTINGS_OK, 0},
    {"010", SETTINGS_OK, 8},
    {"0x1F", SETTINGS_OK, 31},
    {"0X1f", SETTINGS_OK, 31},
    {"-0x10", SETTINGS_OK, -16},
    {"+7", SETTINGS_OK, 7},
    {"-42\t\t", SETTINGS_OK, -42},
    {"2147483647", SETTINGS_OK, INT32_MAX},
    {"-2147483648", SETTINGS_OK, INT32_MIN},
    {"0x7fffffff", SETTINGS_OK, INT32_MAX},
    {"2147483648", SETTINGS_ERR_BAD_VALUE, 0},
    {"-2147483649", SETTINGS_ERR_BAD_VALUE, 0},
    {"0x80000000", SETTINGS_ERR_BAD_VALUE, 0},
    {"999999999999999", SETTINGS_ERR_BAD_VALUE, 0},
    {"1.5", SETTINGS_ERR_BAD_VALUE, 0},
    {"08", SETTINGS_ERR_BAD_VALUE, 0},
    {"0x", SETTINGS_ERR_BAD_VALUE, 0},
    {"0xg", SETTINGS_ERR_BAD_VALUE, 0},
    {"12abc", SETTINGS_ERR_BAD_VALUE, 0},
    {"1 2", SETTINGS_ERR_BAD_VALUE, 0},
    {"- 1", SETTINGS_ERR_BAD_VALUE, 0},
    {"+", SETTINGS_ERR_BAD_VALUE, 0},
    {"true", SETTINGS_ERR_BAD_VALUE, 0},
    {"\"12\"", SETTINGS_ERR_BAD_VALUE, 0},
    {"", SETTINGS_ERR_BAD_VALUE, 0},
    // 16 bytes with the NUL do not fit the integer buffer.
    {"000000000000001", SETTINGS_OK, 1},
    {"0000000000000001", SETTINGS_ERR_LENGTH, 0},
    {"\"\\U00110000\"", SETTINGS_ERR_UNICODE, 0},
};

TEST_F(Settings, Integers) {
    for (const int_case &c : int_cases) {
        SCOPED_TRACE(c.value);
        write_settings(std::string("KEY = ") + c.value + "\n");
        // No successful row yields 1234, so finding it afterwards proves that a failed read left
        // the caller's value alone.
        int32_t value = 1234;
        EXPECT_EQ(settings_get_int("KEY", &value), c.err);
        EXPECT_EQ(value, c.err == SETTINGS_OK ? c.result : 1234);
        EXPECT_EQ(take_output(), warning("KEY", c.err));
    }
}

// ---- Floats ------------------------------------------------------------------------------

struct float_case {
    const char *value;
    settings_err_t err;
    float result;
};

// The whole text must be used up, so "1.5x" and "1e" fail although they begin with a number.
// Infinity is accepted only as lower-case inf, with or without a sign. A value that is numerically
// plain can still fail by its length.
const float_case float_cases[] = {
    {"1.5", SETTINGS_OK, 1.5f},
    {"-2.25 # s", SETTINGS_OK, -2.25f},
    {"+3", SETTINGS_OK, 3.0f},
    {"0.1", SETTINGS_OK, 0.1f},
    {".5", SETTINGS_OK, 0.5f},
    {"1e3", SETTINGS_OK, 1000.0f},
    {"2.5E-1", SETTINGS_OK, 0.25f},
    {"inf", SETTINGS_OK, INFINITY},
    {"-inf", SETTINGS_OK, -INFINITY},
    {"Inf", SETTINGS_ERR_BAD_VALUE, 0},
    {"infinity", SETTINGS_ERR_BAD_VALUE, 0},
    {"nanx", SETTINGS_ERR_BAD_VALUE, 0},
    {"1.5x", SETTINGS_ERR_BAD_VALUE, 0},
    {"1e", SETTINGS_ERR_BAD_VALUE, 0},
    {"--1", SETTINGS_ERR_BAD_VALUE, 0},
    {".", SETTINGS_ERR_BAD_VALUE, 0},
    {"\"1.0\"", SETTINGS_ERR_BAD_VALUE, 0},
    {"1.00000000000000000000000000000000000000000000000", SETTINGS_ERR_LENGTH, 0},
};

TEST_F(Settings, Floats) {
    for (const float_case &c : float_cases) {
        SCOPED_TRACE(c.value);
        write_settings(std::string("KEY = ") + c.value + "\n");
        float value = 7.0f;
        EXPECT_EQ(settings_get_float("KEY", &value), c.err);
        // Exact comparison works because the expected values are float constants as well: 0.1 has
        // to come out as the very float that 0.1f names.
        EXPECT_EQ(value, c.err == SETTINGS_OK ? c.result : 7.0f);
        EXPECT_EQ(take_output(), warning("KEY", c.err));
    }
    // Kept out of the table because NaN is not equal to itself, so the comparison in the loop
    // would fail even for a correct read.
    write_settings("KEY = -nan\n");
    float value = 7.0f;
    EXPECT_EQ(settings_get_float("KEY", &value), SETTINGS_OK);
    EXPECT_TRUE(std::isnan(value));
}

// ---- Objects ------------------------------------------------------------------------------

TEST_F(Settings, ObjectsTakeTheFirstKindThatReads) {
    struct obj_case {
        const char *value;
        settings_err_t err;
        // Null marks a row that must fail, and the loop branches on it.
        const char *repr;   // of the object on success
    };
    // The printed form reveals which kind was chosen: 12 without a decimal point was taken as an
    // integer before a float was tried, and '12' in quotes stayed a string. Only lower-case true
    // and false are booleans, so True matches no kind and is malformed.
    const obj_case cases[] = {
        {"\"caf\\u00e9\"", SETTINGS_OK, "'caf\xC3\xA9'"},
        {"\"12\"", SETTINGS_OK, "'12'"},
        {"true", SETTINGS_OK, "True"},
        {"false # no", SETTINGS_OK, "False"},
        {"12", SETTINGS_OK, "12"},
        {"0x10", SETTINGS_OK, "16"},
        {"-2147483648", SETTINGS_OK, "-2147483648"},
        {"1.5", SETTINGS_OK, "1.5"},
        {"inf", SETTINGS_OK, "inf"},
        {"True", SETTINGS_ERR_BAD_VALUE, nullptr},
        {"abc", SETTINGS_ERR_BAD_VALUE, nullptr},
        {"\"open", SETTINGS_ERR_BAD_VALUE, nullptr},
    };
    for (const obj_case &c : cases) {
        SCOPED_TRACE(c.value);
        write_settings(std::string("KEY = ") + c.value + "\n");
        om_obj_t value = OM_OBJ_NULL;
        // Stops the test on a mismatch, since the lines below would otherwise print an object that
        // was never set.
        ASSERT_EQ(settings_get_obj("KEY", &value), c.err);
        if (c.repr != nullptr) {
            EXPECT_EQ(objtest::print_to_string(value, PRINT_REPR), c.repr);
        } else {
            EXPECT_EQ(value, OM_OBJ_NULL);
        }
    }
    // Unlike the integer, float and string readers, the object reader stays silent about malformed
    // values; the failing rows above would have left their lines here.
    EXPECT_EQ(take_output(), "");
}

// ---- No file, no drive ----------------------------------------------------------------------

// Every reader answers code 1 silently and leaves the defaults.
void expect_all_closed(void) {
    int32_t i = 5;
    float f = 2.5f;
    // The array starts with a text of its own, so the check below can tell an untouched buffer
    // from one that was emptied.
    char buf[8] = "keep";
    om_obj_t o = OM_OBJ_NULL;
    vstr_t vstr;
    vstr_init(&vstr, 4);
    bool quoted = false;
    // A file that cannot be opened has its own code, distinct from a key that is not found, and
    // each reader has to pass it on unchanged.
    EXPECT_EQ(settings_get_int("KEY", &i), SETTINGS_ERR_OPEN);
    EXPECT_EQ(settings_get_float("KEY", &f), SETTINGS_ERR_OPEN);
    EXPECT_EQ(settings_get_str("KEY", buf, sizeof(buf)), SETTINGS_ERR_OPEN);
    EXPECT_EQ(settings_get_vstr("KEY", &vstr, &quoted), SETTINGS_ERR_OPEN);
    EXPECT_EQ(settings_get_raw_vstr("KEY", &vstr), SETTINGS_ERR_OPEN);
    EXPECT_EQ(settings_get_obj("KEY", &o), SETTINGS_ERR_OPEN);
    EXPECT_EQ(i, 5);
    EXPECT_EQ(f, 2.5f);
    EXPECT_STREQ(buf, "keep");
    // The vstr has been through two readers by now, the plain and the raw one, and neither may
    // have added anything.
    EXPECT_EQ(vstr.len, 0u);
    EXPECT_EQ(o, OM_OBJ_NULL);
    vstr_clear(&vstr);
}

TEST_F(Settings, MissingFileIsSilent) {
    // The file is written first so that the removal below has something to remove, whichever tests
    // ran before.
    write_settings("KEY = 1\n");
    ASSERT_EQ(f_unlink(drive_fs(), "/settings.toml"), FR_OK);
    expect_all_closed();
    EXPECT_EQ(take_output(), "");
}

TEST_F(Settings, NoDriveIsSilent) {
    write_settings("KEY = 1\n");
    // Pending writes go out before the flash is erased underneath the file system, so none of them
    // is left to land on the erased area.
    filesystem_flush();
    const struct flash_area *fa = nullptr;
    ASSERT_EQ(flash_area_open(FIXED_PARTITION_ID_KESTRUN, &fa), 0);
    // The cache is given up as well; otherwise blocks held in memory could stand in for the erased
    // flash when the mount looks for a file system.
    ASSERT_EQ(supervisor_flash_release_cache(), 0);
    ASSERT_EQ(flash_area_erase(fa, 0, PART_SIZE), 0);
    // With creation not allowed, erased flash must make the mount fail, and the null drive checked
    // next is the state the readers have to cope with.
    ASSERT_FALSE(filesystem_init(false, false));
    ASSERT_EQ(filesystem_kestrun(), nullptr);
    expect_all_closed();
    EXPECT_EQ(take_output(), "");
    ASSERT_TRUE(filesystem_init(true, false));   // the next tests need the drive again
}

// The reader sees each edit of the file at the next request.
TEST_F(Settings, EditsShowAtTheNextRead) {
    int32_t value = 0;
    // Both versions of the file have the same length and differ in one digit, so a reader that
    // kept the old text, or looked only at the size to notice a change, would answer 1 again.
    write_settings("KEY = 1\n");
    ASSERT_EQ(settings_get_int("KEY", &value), SETTINGS_OK);
    EXPECT_EQ(value, 1);
    write_settings("KEY = 2\n");
    ASSERT_EQ(settings_get_int("KEY", &value), SETTINGS_OK);
    EXPECT_EQ(value, 2);
}

}   // namespace
