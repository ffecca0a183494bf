// The console multiplexer over a test channel: cooked output, the console
// write switch, connection state, and console input with a pending
// keyboard interrupt.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "supervisor/shared/serial.h"
#include "tests/obj/obj_test_support.h"

namespace {

// What the board wrote to the channel, and what a host sent.
std::string written;
std::deque<int> received;
bool host_present = true;

const serial_channel_t test_channel = {
    [] { return (uint32_t)received.size(); },
    [] {
        if (received.empty()) {
            return -1;
        }
        int b = received.front();
        received.pop_front();
        return b;
    },
    [](const char *text, uint32_t length) { written.append(text, length); },
    [] { return host_present; },
    nullptr,
};

class SerialMux : public ::testing::Test {
  protected:
    void SetUp() override {
        objtest::heap_up();
        om_init();
        written.clear();
        received.clear();
        host_present = true;
        serial_set_usb_console(&test_channel);
    }
    void TearDown() override {
        serial_console_write_disable(false);
        serial_set_usb_console(nullptr);
        OM_STATE_THREAD(om_pending_exception) = OM_OBJ_NULL;
        objtest::heap_down();
    }
};

TEST_F(SerialMux, CookedOutputTurnsLfIntoCrLf) {
    struct {
        std::string in, out;
    } cases[] = {
        {"a\nb", "a\r\nb"},
        {"a\r\nb", "a\r\nb"},
        {"\n\n", "\r\n\r\n"},
        {"no newline", "no newline"},
        {"", ""},
        {"x\r", "x\r"},
    };
    for (const auto &c : cases) {
        written.clear();
        om_hal_stdout_tx_strn_cooked(c.in.data(), c.in.size());
        EXPECT_EQ(written, c.out) << c.in;
    }
    // Raw output is passed on as it is.
    written.clear();
    om_hal_stdout_tx_strn("a\nb", 3);
    EXPECT_EQ(written, "a\nb");
}

TEST_F(SerialMux, ConsoleWritesCanBeSwitchedOff) {
    EXPECT_FALSE(serial_console_write_disable(true));
    serial_write("hidden");
    EXPECT_EQ(written, "");
    EXPECT_TRUE(serial_console_write_disable(false));
    serial_write("shown");
    EXPECT_EQ(written, "shown");
}

TEST_F(SerialMux, ConnectedFollowsTheHost) {
    EXPECT_TRUE(serial_connected());
    host_present = false;
    EXPECT_FALSE(serial_usb_host_connected());
    serial_set_usb_console(nullptr);
    EXPECT_FALSE(serial_usb_host_connected());
    // Without a channel, output is dropped without harm.
    serial_write("nowhere");
    EXPECT_EQ(written, "");
}

TEST_F(SerialMux, InputComesInOrderAndAPendingInterruptIsRaised) {
    received = {'h', 'i', 0xff};
    EXPECT_EQ(serial_bytes_available(), 3u);
    EXPECT_EQ(om_hal_stdin_rx_chr(), 'h');
    EXPECT_EQ(om_hal_stdin_rx_chr(), 'i');
    EXPECT_EQ(om_hal_stdin_rx_chr(), 0xff);   // a byte, never taken for the end

    // A keyboard interrupt pending while input waits is raised, and the
    // byte behind it stays for the next read.
    received = {'z'};
    om_sched_keyboard_interrupt();
    EXPECT_EQ(objtest::raises([] { om_hal_stdin_rx_chr(); }), &om_type_KeyboardInterrupt);
    EXPECT_EQ(OM_STATE_THREAD(om_pending_exception), OM_OBJ_NULL);
    EXPECT_EQ(om_hal_stdin_rx_chr(), 'z');
}

}   // namespace
