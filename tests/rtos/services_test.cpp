// Kernel log, options, device ID, random source and reboot.
#include <gtest/gtest.h>

#include <ks_rtos/boot.h>
#include <zephyr/drivers/hwinfo.h>
#include <zephyr/logging/log.h>
#include <zephyr/random/random.h>
#include <zephyr/sys/reboot.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

// Checks process-wide services through their public calls, so what one test sets stays set for
// later tests in the same process; the device ID test ends by putting the default back for that
// reason. A reboot replaces the running program, so that test does it in a forked child: the hooks
// report through a pipe, and the parent judges the bytes received and the exit status. The module
// name registered here is the one the expected log lines carry.
LOG_MODULE_REGISTER(rtos_test);

namespace {

// The log text with every line's time stamp ("[", ten digits, "]") replaced
// by "[T]"; a line whose stamp is malformed is left as it is.
std::string mask_time_stamps(const std::string &text) {
    std::string out;
    // Each pass takes one line with its newline; a last line without one ends at the end of the
    // text.
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(pos, end - pos);
        auto digit = [](char c) { return c >= '0' && c <= '9'; };
        // The size test comes first because it guards line[11] and the ten-digit range;
        // "[0000012345] <err> x" becomes "[T] <err> x".
        if (line.size() >= 12 && line[0] == '[' && line[11] == ']' &&
            std::all_of(line.begin() + 1, line.begin() + 11, digit)) {
            line.replace(0, 12, "[T]");
        }
        out += line;
        pos = end;
    }
    return out;
}

}  // namespace

TEST(Log, ModuleMessagesAndPrintkGoToTheLogFile) {
    // A writable array, because mkstemp fills in the X characters in place.
    char path[] = "/tmp/ks-log-test-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(ks_rtos_log_open(path), 0);
    LOG_ERR("flash failed at %d", 42);
    LOG_INF("with newline\n");
    printk("raw %s\n", "text");
    // Ends logging to the file before it is read back below.
    ASSERT_EQ(ks_rtos_log_open(nullptr), 0);
    EXPECT_EQ(ks_rtos_log_open("/nonexistent-dir/x/log"), -ENOENT);

    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    unlink(path);
    // The newline already in the second message must not produce a blank line, and printk text
    // carries neither stamp nor level.
    EXPECT_EQ(mask_time_stamps(all.str()),
              "[T] <err> rtos_test: flash failed at 42\n"
              "[T] <inf> rtos_test: with newline\n"
              "raw text\n");
}

TEST(Options, RecordedReplacedAndAbsent) {
    // Holds only if nothing in this process has set the option earlier.
    EXPECT_EQ(ks_rtos_option("console"), nullptr);
    ASSERT_EQ(ks_rtos_set_option("console", "pty"), 0);
    EXPECT_STREQ(ks_rtos_option("console"), "pty");
    ASSERT_EQ(ks_rtos_set_option("console", "stdio"), 0);
    EXPECT_STREQ(ks_rtos_option("console"), "stdio");
    // An empty value differs from an absent option: the lookup gives "" and not null.
    ASSERT_EQ(ks_rtos_set_option("verbose", ""), 0);
    EXPECT_STREQ(ks_rtos_option("verbose"), "");
    // A mere prefix of a recorded name must not match.
    EXPECT_EQ(ks_rtos_option("consol"), nullptr);
}

TEST(DeviceId, DefaultOverrideAndRejectedText) {
    uint8_t id[32];
    ASSERT_EQ(hwinfo_get_device_id(id, sizeof(id)), 32);   // a full ID by default
    EXPECT_EQ(std::string((char *)id, 32), KS_RTOS_DEFAULT_DEVICE_ID);
    ASSERT_EQ(hwinfo_get_device_id(id, 3), 3);   // truncated to the buffer

    // 66 digits would make 33 bytes, one more than the 32 that fit; the other entries are empty,
    // of odd length, or have a non-hex character in either position.
    const std::string too_long(66, 'a');
    const char *const bad[] = {"", "1", "abc", "zz", "0g", too_long.c_str()};
    for (const char *text : bad) {
        EXPECT_EQ(ks_rtos_set_device_id_hex(text), -EINVAL) << text;
    }
    EXPECT_EQ(hwinfo_get_device_id(id, sizeof(id)), 32);   // unchanged by rejected text

    // Eight digits in mixed case give four bytes, and the return value is that length, not the
    // buffer size.
    ASSERT_EQ(ks_rtos_set_device_id_hex("0102A0ff"), 0);
    ASSERT_EQ(hwinfo_get_device_id(id, sizeof(id)), 4);
    EXPECT_EQ(id[0], 0x01);
    EXPECT_EQ(id[2], 0xA0);
    EXPECT_EQ(id[3], 0xFF);
    ASSERT_EQ(ks_rtos_set_device_id_hex(std::string(64, 'e').c_str()), 0);
    EXPECT_EQ(hwinfo_get_device_id(id, sizeof(id)), 32);
    ASSERT_EQ(ks_rtos_set_device_id_hex("4b535250323335302073696d756c6174656420626f6172642030303030303031"), 0);   // the default again
}

TEST(Random, FillsBuffersWithFreshBytes) {
    uint8_t a[64] = {}, b[64] = {};
    ASSERT_EQ(sys_csrand_get(a, sizeof(a)), 0);
    ASSERT_EQ(sys_csrand_get(b, sizeof(b)), 0);
    EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
    int zeros = 0;
    for (uint8_t byte : a) {
        zeros += byte == 0;
    }
    // 64 random bytes hold 64/256 = 0.25 zeros on average, so 16 or more points to a part of the
    // zeroed buffer that was not filled.
    EXPECT_LT(zeros, 16);
}

namespace {

// Set in the child only; hooks take no argument, so the pipe's write end reaches them through this
// variable.
int hook_pipe = -1;
void first_hook(void) { (void)!write(hook_pipe, "1", 1); }
void second_hook(void) { (void)!write(hook_pipe, "2", 1); }

}  // namespace

TEST(Reboot, RunsHooksInReverseOrderThenReExecutesWithSavedArguments) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        hook_pipe = fds[1];
        ks_rtos_on_reboot(first_hook);
        ks_rtos_on_reboot(second_hook);
        ks_rtos_on_reboot(first_hook);   // a second registration is ignored
        // The re-executed test binary only lists its tests and exits 0.
        static char arg0[] = "test_rtos";
        // Static storage keeps these strings valid for as long as the saved arguments may be used.
        static char arg1[] = "--gtest_list_tests";
        static char *argv[] = {arg0, arg1, nullptr};
        ks_rtos_save_argv(2, argv);
        int devnull = open("/dev/null", O_WRONLY);
        // Redirected descriptors survive the exec, so the test listing stays out of the parent's
        // output.
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        sys_reboot(SYS_REBOOT_WARM);
    }
    // The parent must drop its own write end, or the read loop below would never see end of file.
    close(fds[1]);
    std::string got;
    char c;
    while (read(fds[0], &c, 1) == 1) {
        got += c;
    }
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Reverse order gives 2 then 1; had the repeated registration counted, the text would be
    // "121".
    EXPECT_EQ(got, "21");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);   // 1 would mean execv failed
}
