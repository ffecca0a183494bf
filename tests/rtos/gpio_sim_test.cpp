// The simulated GPIO controllers: line levels from the configuration (an
// output drives, open drain only pulls low, a pull holds an undriven line,
// a floating line reads low), active-low lines, refused configurations;
// lines on bench nets with other drivers (conflicts in the kernel log);
// edge interrupts in emulated interrupt context.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <ks_rtos/boot.h>
#include <zephyr/drivers/gpio.h>

#include "rtos_test_util.h"
#include "sim/bench/bench_internal.h"
#include "sim/gpio_sim.h"

namespace {

// Checks the simulated GPIO controllers: the levels that line configurations produce, the outcome
// when other drivers share a line's net, and the delivery of edge interrupts. Much of it is driven
// by tables whose rows pair a configuration with the expected result. Net and edge tests register
// a second driver on a line's net, change what it drives and read the line back through the GPIO
// calls. Edges reach on_edge, which records them in an edge_log, and tests wait for delivery
// before they check it. Controllers and drivers outlive a test, so the net and edge tests work on
// different lines and unlink their callbacks before the log leaves the stack.
struct level_case {
    const char *what;
    gpio_flags_t flags;
    int set;        // logical level set before reading (-1: none)
    int raw;        // gpio_pin_get_raw
    int logical;    // gpio_pin_get
};

TEST(GpioSim, LineLevels) {
    // Setting an open-drain line to 1 releases it, so the pull decides: 1 with a pull-up, 0 with
    // none. Active-low inverts the logical value alone: setting 1 drives the line to raw 0 and
    // reads back as 1.
    const level_case cases[] = {
        {"input with pull-up", GPIO_INPUT | GPIO_PULL_UP, -1, 1, 1},
        {"input with pull-down", GPIO_INPUT | GPIO_PULL_DOWN, -1, 0, 0},
        {"floating input reads low", GPIO_INPUT, -1, 0, 0},
        {"push-pull high", GPIO_OUTPUT, 1, 1, 1},
        {"push-pull low", GPIO_OUTPUT, 0, 0, 0},
        {"open drain low pulls low", GPIO_OUTPUT | GPIO_OPEN_DRAIN | GPIO_PULL_UP, 0, 0, 0},
        {"open drain released follows the pull-up", GPIO_OUTPUT | GPIO_OPEN_DRAIN | GPIO_PULL_UP, 1, 1, 1},
        {"open drain released without pull floats", GPIO_OUTPUT | GPIO_OPEN_DRAIN, 1, 0, 0},
        {"active-low output", GPIO_OUTPUT | GPIO_ACTIVE_LOW, 1, 0, 1},
        {"active-low input with pull-up", GPIO_INPUT | GPIO_PULL_UP | GPIO_ACTIVE_LOW, -1, 1, 0},
    };
    for (const level_case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(gpio_pin_configure(&ks_device_gpio0, 7, c.flags), 0);
        if (c.set >= 0) {
            ASSERT_EQ(gpio_pin_set(&ks_device_gpio0, 7, c.set), 0);
        }
        EXPECT_EQ(gpio_pin_get_raw(&ks_device_gpio0, 7), c.raw);
        EXPECT_EQ(gpio_pin_get(&ks_device_gpio0, 7), c.logical);
        gpio_port_value_t port = 0;
        ASSERT_EQ(gpio_port_get_raw(&ks_device_gpio0, &port), 0);
        // The port value holds raw levels, so the active-low output set to 1 appears as a 0 in bit
        // 7.
        EXPECT_EQ((port >> 7) & 1, (unsigned)c.raw);
    }
}

TEST(GpioSim, RefusedConfigurations) {
    EXPECT_EQ(gpio_pin_configure(&ks_device_gpio0, 30, GPIO_INPUT), -EINVAL);         // the bank has 30 lines
    EXPECT_EQ(gpio_pin_configure(&ks_device_cyw43_gpio, 3, GPIO_INPUT), -EINVAL);     // the Wi-Fi chip 3
    EXPECT_EQ(gpio_pin_configure(&ks_device_cyw43_gpio, 2, GPIO_INPUT), 0);
    EXPECT_EQ(gpio_pin_configure(&ks_device_gpio0, 1, GPIO_INPUT | GPIO_PULL_UP | GPIO_PULL_DOWN), -EINVAL);
    // Flags that name neither input nor output are refused.
    EXPECT_EQ(gpio_pin_configure(&ks_device_gpio0, 1, 0), -EINVAL);
    static const struct device not_gpio = {"uart", nullptr};
    EXPECT_EQ(gpio_pin_configure(&not_gpio, 1, GPIO_INPUT), -ENODEV);
    // Levels are 0 or 1, so a negative result cannot be mistaken for one.
    EXPECT_LT(gpio_pin_get_raw(&ks_device_gpio0, 31), 0);
}

// Gives the bench pin of a line on gpio0, the handle for adding drivers to its net and reading the
// net's level.
bench_pin_t gp(unsigned line) { return bench_pin_of(&ks_device_gpio0, line); }

// A kernel log in a file of its own while a test runs.
struct log_capture {
    char path[64] = "/tmp/ks-gpio-log-XXXXXX";
    // mkstemp creates the file and fills in its name; the descriptor is closed at once because the
    // log is opened by path.
    log_capture() {
        int fd = mkstemp(path);
        close(fd);
        ks_rtos_log_open(path);
    }
    // Runs on an early return from a failed ASSERT as well, so the log file does not outlive its
    // test.
    ~log_capture() {
        ks_rtos_log_open(nullptr);
        unlink(path);
    }
    // Reads the file from the start on every call, so counts taken from the text add up over the
    // whole life of the capture.
    std::string text() const {
        std::ifstream f(path);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
};

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        n++;
    }
    return n;
}

struct net_case {
    const char *what;
    gpio_flags_t flags;
    int set;               // logical level set on the line (-1: none)
    bench_drive outside;   // what another driver on the net does
    // The net can be in conflict or floating, but a pin read gives 0 or 1; the rows expect 0 for
    // both of those states.
    bench_level net;
    int raw;
};

TEST(GpioSim, LinesOnNetsWithOtherDrivers) {
    // A drive beats a pull, so an output high against an outside pull-down gives a high net.
    // Opposite levels of equal strength, two drives or two pulls, give a conflict, and equal
    // levels agree.
    const net_case cases[] = {
        {"pull-up overridden by a closed contact to GND", GPIO_INPUT | GPIO_PULL_UP, -1, BENCH_DRIVE_LOW, BENCH_LOW, 0},
        {"input without pull follows an outside high", GPIO_INPUT, -1, BENCH_DRIVE_HIGH, BENCH_HIGH, 1},
        {"pull-down against an outside pull-up: undefined", GPIO_INPUT | GPIO_PULL_DOWN, -1, BENCH_PULL_HIGH,
         BENCH_CONFLICT, 0},
        {"output high against an outside low: conflict", GPIO_OUTPUT, 1, BENCH_DRIVE_LOW, BENCH_CONFLICT, 0},
        {"output low agrees with an outside low", GPIO_OUTPUT, 0, BENCH_DRIVE_LOW, BENCH_LOW, 0},
        {"output beats an outside pull", GPIO_OUTPUT, 1, BENCH_PULL_LOW, BENCH_HIGH, 1},
        {"released open drain lets the outside pull up", GPIO_OUTPUT | GPIO_OPEN_DRAIN, 1, BENCH_PULL_HIGH, BENCH_HIGH,
         1},
        {"open drain low against an outside high: conflict", GPIO_OUTPUT | GPIO_OPEN_DRAIN, 0, BENCH_DRIVE_HIGH,
         BENCH_CONFLICT, 0},
        {"nothing at all floats", GPIO_INPUT, -1, BENCH_DRIVE_NONE, BENCH_FLOAT, 0},
    };
    // Static, so running the test again in the same process does not add a second driver to the
    // net.
    static int outside = bench_driver_add("outside", gp(20));
    for (const net_case &c : cases) {
        SCOPED_TRACE(c.what);
        // The outside driver is released first, so the row before cannot disturb the configuration
        // of this one.
        bench_driver_set(outside, BENCH_DRIVE_NONE);
        ASSERT_EQ(gpio_pin_configure(&ks_device_gpio0, 20, c.flags), 0);
        if (c.set >= 0) {
            ASSERT_EQ(gpio_pin_set(&ks_device_gpio0, 20, c.set), 0);
        }
        bench_driver_set(outside, c.outside);
        EXPECT_EQ(bench_pin_level(gp(20)), c.net);
        EXPECT_EQ(gpio_pin_get_raw(&ks_device_gpio0, 20), c.raw);
    }
    bench_driver_set(outside, BENCH_DRIVE_NONE);
}

TEST(GpioSim, ConflictsAndUndefinedReadsAreReportedOnceEach) {
    log_capture log;
    // The driver's name matters here: the conflict report quotes it.
    static int other = bench_driver_add("button b9", gp(21));
    ASSERT_EQ(gpio_pin_configure(&ks_device_gpio0, 21, GPIO_OUTPUT), 0);
    ASSERT_EQ(gpio_pin_set(&ks_device_gpio0, 21, 1), 0);
    bench_driver_set(other, BENCH_DRIVE_LOW);   // the conflict starts
    gpio_pin_set(&ks_device_gpio0, 21, 1);      // goes on: no second report
    bench_driver_set(other, BENCH_DRIVE_LOW);
    gpio_pin_get_raw(&ks_device_gpio0, 21);
    gpio_pin_get_raw(&ks_device_gpio0, 21);
    std::string text = log.text();
    EXPECT_EQ(count_of(text, "conflict on GP21: output GP21 drives high while button b9 drives low"), 1u) << text;
    EXPECT_EQ(count_of(text, "line 21 read while its level is undefined"), 1u) << text;
    // Low agrees with the outside driver, which still drives low, so the conflict ends and the
    // next high starts a new one. The same capture then holds two reports.
    gpio_pin_set(&ks_device_gpio0, 21, 0);   // ended
    gpio_pin_get_raw(&ks_device_gpio0, 21);
    gpio_pin_set(&ks_device_gpio0, 21, 1);   // a new one
    text = log.text();
    EXPECT_EQ(count_of(text, "conflict on GP21"), 2u) << text;
    // With the other driver off and an input without a pull, nothing holds the net. Two reads must
    // give one report of floating.
    bench_driver_set(other, BENCH_DRIVE_NONE);
    ASSERT_EQ(gpio_pin_configure(&ks_device_gpio0, 21, GPIO_INPUT), 0);
    gpio_pin_get_raw(&ks_device_gpio0, 21);
    gpio_pin_get_raw(&ks_device_gpio0, 21);
    EXPECT_EQ(count_of(log.text(), "line 21 read while floating"), 1u) << log.text();
}

TEST(GpioSim, WiredPinsShareOneNet) {
    bench_join(gp(24), gp(25));
    ASSERT_EQ(gpio_pin_configure(&ks_device_gpio0, 24, GPIO_OUTPUT), 0);
    ASSERT_EQ(gpio_pin_configure(&ks_device_gpio0, 25, GPIO_INPUT), 0);
    for (int v : {1, 0, 1}) {
        gpio_pin_set(&ks_device_gpio0, 24, v);
        EXPECT_EQ(gpio_pin_get_raw(&ks_device_gpio0, 25), v);
    }
    bench_pin_t pins[4];
    EXPECT_EQ(bench_net_pins(gp(25), pins, 4), 2);
}

// ---- Edge interrupts

struct edge_log {
    // Must stay the first member: on_edge gets a pointer to it and casts that back to the whole
    // edge_log.
    gpio_callback cb;
    std::atomic<int> calls{0};
    std::atomic<int> last_level{-1};
    // Starts true and is cleared by a call outside interrupt context. It stays true when there are
    // no calls, so it means something only together with the call count.
    std::atomic<bool> all_in_isr{true};
    std::atomic<uint32_t> pins{0};
};

// Runs for one delivery and may be given several lines in pins. For each one it reads the level
// during the callback, which lets a test check that the handler sees the level its edge produced.
void on_edge(const struct device *port, struct gpio_callback *cb, gpio_port_pins_t pins) {
    edge_log *log = (edge_log *)cb;   // cb is the first member
    log->all_in_isr = log->all_in_isr && k_is_in_isr();
    log->pins = log->pins | pins;
    for (unsigned line = 0; line < 30; line++) {
        if (pins & (1u << line)) {
            log->last_level = gpio_pin_get_raw(port, (gpio_pin_t)line);
        }
    }
    // Counted last, so a test that sees the new count also finds the level and pins of that call
    // stored.
    log->calls++;
}

struct edge_case {
    const char *what;
    gpio_flags_t line_flags;
    gpio_flags_t int_flags;
    int expected;   // callbacks for the levels 1, 0, 1, 0 in turn from low
};

TEST(GpioSim, EdgeInterruptsFilterByDirection) {
    // Starting from low, the levels 1, 0, 1, 0 make two rising and two falling edges. On an
    // active-low line the active level is low, so the edges to active are the falling ones.
    const edge_case cases[] = {
        {"both edges", GPIO_INPUT, GPIO_INT_EDGE_BOTH, 4},
        {"rising edges", GPIO_INPUT, GPIO_INT_EDGE_RISING, 2},
        {"falling edges", GPIO_INPUT, GPIO_INT_EDGE_FALLING, 2},
        {"to active on an active-low line: the falling ones", GPIO_INPUT | GPIO_ACTIVE_LOW, GPIO_INT_EDGE_TO_ACTIVE, 2},
        {"disabled", GPIO_INPUT, GPIO_INT_DISABLE, 0},
    };
    static int outside = bench_driver_add("outside", gp(10));
    for (const edge_case &c : cases) {
        SCOPED_TRACE(c.what);
        edge_log log;
        // Driven low before the interrupt is enabled, so the starting level is not counted and the
        // first high is a real edge.
        bench_driver_set(outside, BENCH_DRIVE_LOW);
        gpio_init_callback(&log.cb, on_edge, 1u << 10);
        ASSERT_EQ(gpio_pin_configure(&ks_device_gpio0, 10, c.line_flags), 0);
        ASSERT_EQ(gpio_add_callback(&ks_device_gpio0, &log.cb), 0);
        ASSERT_EQ(gpio_pin_interrupt_configure(&ks_device_gpio0, 10, c.int_flags), 0);
        for (bench_drive d : {BENCH_DRIVE_HIGH, BENCH_DRIVE_LOW, BENCH_DRIVE_HIGH, BENCH_DRIVE_LOW}) {
            bench_driver_set(outside, d);
            gpio_sim_wait_edges(2000);
        }
        EXPECT_EQ(log.calls, c.expected);
        EXPECT_TRUE(log.all_in_isr);
        if (c.expected > 0) {
            // The mask gathers the pins of all calls, so equality shows that no other line was
            // ever reported.
            EXPECT_EQ(log.pins, 1u << 10);
        }
        ASSERT_EQ(gpio_pin_interrupt_configure(&ks_device_gpio0, 10, GPIO_INT_DISABLE), 0);
        // The controller links to log.cb, which lives on this iteration's stack, so it must be
        // unlinked before the log goes away.
        ASSERT_EQ(gpio_remove_callback(&ks_device_gpio0, &log.cb), 0);
    }
}

TEST(GpioSim, EdgesArriveInOrderAndSeeTheirLevel) {
    static int outside = bench_driver_add("outside", gp(11));
    edge_log log;
    gpio_init_callback(&log.cb, on_edge, 1u << 11);
    bench_driver_set(outside, BENCH_DRIVE_LOW);
    ASSERT_EQ(gpio_pin_configure(&ks_device_gpio0, 11, GPIO_INPUT), 0);
    ASSERT_EQ(gpio_add_callback(&ks_device_gpio0, &log.cb), 0);
    ASSERT_EQ(gpio_pin_interrupt_configure(&ks_device_gpio0, 11, GPIO_INT_EDGE_BOTH), 0);
    // Waiting for each edge's delivery, the handler sees the level it made.
    for (int i = 0; i < 20; i++) {
        bench_driver_set(outside, i % 2 == 0 ? BENCH_DRIVE_HIGH : BENCH_DRIVE_LOW);
        gpio_sim_wait_edges(2000);
        ASSERT_EQ(log.last_level, i % 2 == 0 ? 1 : 0) << "edge " << i;
    }
    // A burst without waiting: every edge is delivered all the same.
    for (int i = 0; i < 200; i++) {
        // The loop above ended on low, so the first high here is an edge again and all 200
        // settings change the level.
        bench_driver_set(outside, i % 2 == 0 ? BENCH_DRIVE_HIGH : BENCH_DRIVE_LOW);
    }
    gpio_sim_wait_edges(5000);
    // 20 edges awaited one by one plus 200 from the burst.
    EXPECT_EQ(log.calls, 220);
    gpio_pin_interrupt_configure(&ks_device_gpio0, 11, GPIO_INT_DISABLE);
    gpio_remove_callback(&ks_device_gpio0, &log.cb);
}

TEST(GpioSim, TheCriticalSectionHoldsEdgesOff) {
    static int outside = bench_driver_add("outside", gp(12));
    edge_log log;
    gpio_init_callback(&log.cb, on_edge, 1u << 12);
    bench_driver_set(outside, BENCH_DRIVE_LOW);
    ASSERT_EQ(gpio_pin_configure(&ks_device_gpio0, 12, GPIO_INPUT), 0);
    ASSERT_EQ(gpio_add_callback(&ks_device_gpio0, &log.cb), 0);
    ASSERT_EQ(gpio_pin_interrupt_configure(&ks_device_gpio0, 12, GPIO_INT_EDGE_RISING), 0);
    // The edge is made while interrupts are locked out. It must stay pending during the 30 ms and
    // be delivered once after the unlock, not lost.
    unsigned key = irq_lock();
    bench_driver_set(outside, BENCH_DRIVE_HIGH);
    ks_test::busy_wait_ms(30);
    EXPECT_EQ(log.calls, 0);
    irq_unlock(key);
    EXPECT_TRUE(ks_test::wait_for([&] { return log.calls == 1; }));
    // Removed, the callback is not called again.
    ASSERT_EQ(gpio_remove_callback(&ks_device_gpio0, &log.cb), 0);
    bench_driver_set(outside, BENCH_DRIVE_LOW);
    // The interrupt is still enabled for rising edges at this point, so it is the removal of the
    // callback that keeps the count at 1.
    bench_driver_set(outside, BENCH_DRIVE_HIGH);
    gpio_sim_wait_edges(2000);
    EXPECT_EQ(log.calls, 1);
    gpio_pin_interrupt_configure(&ks_device_gpio0, 12, GPIO_INT_DISABLE);
}

TEST(GpioSim, OnlyTheMaskedLinesCallBack) {
    static int outside = bench_driver_add("outside", gp(13));
    edge_log log;
    gpio_init_callback(&log.cb, on_edge, 1u << 14);   // another line
    ASSERT_EQ(gpio_pin_configure(&ks_device_gpio0, 13, GPIO_INPUT), 0);
    ASSERT_EQ(gpio_add_callback(&ks_device_gpio0, &log.cb), 0);
    ASSERT_EQ(gpio_add_callback(&ks_device_gpio0, &log.cb), 0);   // linked once only
    ASSERT_EQ(gpio_pin_interrupt_configure(&ks_device_gpio0, 13, GPIO_INT_EDGE_BOTH), 0);
    bench_driver_set(outside, BENCH_DRIVE_HIGH);
    bench_driver_set(outside, BENCH_DRIVE_LOW);
    gpio_sim_wait_edges(2000);
    EXPECT_EQ(log.calls, 0);
    gpio_pin_interrupt_configure(&ks_device_gpio0, 13, GPIO_INT_DISABLE);
    // One removal is enough after two additions: had the second one linked the callback again, the
    // next removal would succeed too.
    EXPECT_EQ(gpio_remove_callback(&ks_device_gpio0, &log.cb), 0);
    EXPECT_EQ(gpio_remove_callback(&ks_device_gpio0, &log.cb), -EINVAL);   // no longer linked
}

TEST(GpioSim, RefusedInterruptConfigurations) {
    EXPECT_EQ(gpio_pin_interrupt_configure(&ks_device_gpio0, 3, GPIO_INT_LEVEL_HIGH), -ENOTSUP);
    EXPECT_EQ(gpio_pin_interrupt_configure(&ks_device_gpio0, 3, GPIO_INT_LEVEL_LOW), -ENOTSUP);
    EXPECT_EQ(gpio_pin_interrupt_configure(&ks_device_gpio0, 30, GPIO_INT_EDGE_BOTH), -EINVAL);
    static const struct device not_gpio = {"uart", nullptr};
    EXPECT_EQ(gpio_pin_interrupt_configure(&not_gpio, 1, GPIO_INT_EDGE_BOTH), -ENODEV);
    EXPECT_EQ(gpio_add_callback(&ks_device_gpio0, nullptr), -EINVAL);
    // The callback is null here as well, yet the answer is -ENODEV: the device is checked first.
    EXPECT_EQ(gpio_add_callback(&not_gpio, nullptr), -ENODEV);
}

}   // namespace
