// The bench's VCD writer as the models use it: signals of 1 and more bits
// in their scopes, values at the board's uptime, z and x, declarations
// refused once the trace has started, the end mark when it closes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rtos_test_util.h"
#include "sim/bench/bench_internal.h"

namespace {

std::vector<std::string> lines_of(const char *path) {
    std::ifstream f(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(f, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The index of the first line equal to `text` at or after `from`, or -1.
int find_line(const std::vector<std::string> &lines, const std::string &text, size_t from = 0) {
    for (size_t i = from; i < lines.size(); i++) {
        if (lines[i] == text) {
            return (int)i;
        }
    }
    return -1;
}

TEST(BenchTrace, SignalsOfSeveralWidthsAtTheBoardsTime) {
    char path[] = "/tmp/ks-trace-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(bench_trace_open(path), 0);
    EXPECT_EQ(bench_trace_signal("i2c0", "data", 0), -EINVAL);
    EXPECT_EQ(bench_trace_signal("i2c0", "data", 65), -EINVAL);
    int data = bench_trace_signal("i2c0", "data", 8);
    int wide = bench_trace_signal("i2c0", "word", 64);
    int bit = bench_trace_signal("enc", "a", 1);
    ASSERT_GE(data, 0);
    ASSERT_GE(wide, 0);
    ASSERT_GE(bit, 0);
    bench_trace_set(data, 0x5a);   // before the start: the initial value
    bench_trace_start();
    EXPECT_EQ(bench_trace_signal("late", "x", 1), -EBUSY);
    int64_t start = k_uptime_ticks();
    ks_test::busy_wait_ms(2);
    bench_trace_set(data, 0x1a5);   // masked to 8 bits
    bench_trace_set(data, 0xa5);    // no change: nothing recorded
    bench_trace_set(wide, 0x8000000000000001ull);
    bench_trace_set_level(bit, BENCH_CONFLICT);
    ks_test::busy_wait_ms(2);
    bench_trace_set_level(bit, BENCH_HIGH);
    bench_trace_set(data, 0);
    ks_test::busy_wait_ms(1);
    bench_trace_close();
    std::vector<std::string> lines = lines_of(path);
    unlink(path);

    // Declarations: one scope per name, widths as declared, ids "!" '"' "#".
    int i2c0 = find_line(lines, "$scope module i2c0 $end");
    ASSERT_GE(i2c0, 0);
    EXPECT_EQ(lines[i2c0 + 1], "$var wire 8 ! data $end");
    EXPECT_EQ(lines[i2c0 + 2], "$var wire 64 \" word $end");
    EXPECT_EQ(lines[i2c0 + 3], "$upscope $end");
    int enc = find_line(lines, "$scope module enc $end");
    ASSERT_GE(enc, 0);
    EXPECT_EQ(lines[enc + 1], "$var wire 1 # a $end");
    EXPECT_EQ(find_line(lines, "$timescale 100 us $end") >= 0, true);
    // Initial values, then the changes in order with rising times.
    int dump = find_line(lines, "$dumpvars");
    ASSERT_GE(dump, 0);
    EXPECT_EQ(lines[dump + 1], "b1011010 !");
    EXPECT_EQ(lines[dump + 2], "b0 \"");
    EXPECT_EQ(lines[dump + 3], "z#");
    EXPECT_EQ(lines[dump + 4], "$end");
    std::vector<std::string> changes;
    std::vector<long long> times;
    for (size_t i = (size_t)dump + 5; i < lines.size(); i++) {
        if (lines[i][0] == '#') {
            times.push_back(atoll(lines[i].c_str() + 1));
        } else {
            changes.push_back(lines[i]);
        }
    }
    EXPECT_EQ(changes, (std::vector<std::string>{"b10100101 !",
                                                 "b1000000000000000000000000000000000000000000000000000000000000001 \"",
                                                 "x#", "1#", "b0 !"}));
    ASSERT_GE(times.size(), 3u);   // the first change, the second group, the end mark
    EXPECT_GE(times.front(), start + 15);
    for (size_t i = 1; i < times.size(); i++) {
        EXPECT_GT(times[i], times[i - 1]);
    }
    EXPECT_EQ(lines.back()[0], '#');   // the recording ends with its stop time
}

}   // namespace
