// The prompts over the real console multiplexer and a scripted channel:
// what a reload request does to each of them, that an uncaught
// KeyboardInterrupt (code 0x282, neither a soft-reboot nor a reload) never
// ends a prompt, and Ctrl-C during a raw-paste submission. A program asks for the reload the way the supervisor
// module does: it makes the runtime's reload exception pending, and the
// interpreter raises it at its next check.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "../obj/obj_test_support.h"
#include "main.h"
#include "py/objfun.h"
#include "py/omstate.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/runtime_names.h"
#include "py/scheduler.h"
#include "shared/readline/readline.h"
#include "shared/runtime/interrupt_char.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/shared/serial.h"
#include "zephyr/kernel.h"

using namespace std::string_literals;

namespace {

std::string script;      // what the host sends, in order
size_t script_pos;
bool script_ran_out;     // the prompt read past the script
std::string wire;        // what the board wrote

// Past the end of the script the host keeps sending Ctrl-B and Ctrl-D, which
// end either prompt, so a test whose prompt does not end as scripted fails
// instead of waiting for ever.
// Like the board's receive handler: the armed interrupt character never
// reaches the queue, it schedules a KeyboardInterrupt instead.
void take_interrupt_char() {
    while (script_pos < script.size() &&
           (unsigned char)script[script_pos] == om_interrupt_char.load(std::memory_order_acquire)) {
        script_pos++;
        om_sched_keyboard_interrupt();
    }
}

int next_byte() {
    take_interrupt_char();
    if (script_pos < script.size()) {
        return (unsigned char)script[script_pos++];
    }
    script_ran_out = true;
    return (script_pos++ - script.size()) % 2 == 0 ? 2 : 4;
}

const serial_channel_t scripted_channel = {
    [] {
        take_interrupt_char();
        return (uint32_t)1;
    },
    [] { return next_byte(); },
    [](const char *text, uint32_t length) { wire.append(text, length); },
    [] { return true; },
    nullptr,
};

om_obj_t request_reload(void) {
    om_sched_exception(om_obj_from_ptr(&OM_STATE_VM(om_reload_exception)));
    return om_const_none;
}
OM_DEFINE_CONST_FUN_OBJ_0(request_reload_obj, request_reload);

const std::string RAW_BANNER = "raw REPL; CTRL-B to exit\r\n";

std::string friendly_banner() { return std::string("\r\n") + kestrun_version_banner() + "\r\n"; }

class PromptCodes : public ::testing::Test {
  protected:
    void SetUp() override {
        objtest::interpreter_up();
        readline_init0();
        om_store_global(qstr_from_str("request_reload"), om_obj_from_ptr(&request_reload_obj));
        script.clear();
        script_pos = 0;
        script_ran_out = false;
        wire.clear();
        serial_set_usb_console(&scripted_channel);
    }
    void TearDown() override {
        EXPECT_FALSE(script_ran_out) << "the prompt read past its script; wrote " << wire;
        serial_set_usb_console(nullptr);
        pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
        OM_STATE_THREAD(om_pending_exception) = OM_OBJ_NULL;
        objtest::heap_down();
    }
    int run(pyexec_mode_kind_t mode, const std::string &input) {
        pyexec_mode_kind = mode;
        script = input;
        return mode == PYEXEC_MODE_RAW_REPL ? pyexec_raw_repl() : pyexec_friendly_repl();
    }
};

struct prompt_case_t {
    const char *name;
    pyexec_mode_kind_t mode;
    std::string input;
    int code;                      // what the prompt returns
    pyexec_mode_kind_t mode_after;
    std::string wire;              // after the prompt's banner
};

TEST_F(PromptCodes, ReloadAndKeyboardInterruptAtEachPrompt) {
    const std::string loop = "request_reload()\nwhile True:\n    pass\n";
    const prompt_case_t cases[] = {
        // The ordinary raw prompt ends with the reload code (the run cycle
        // then reloads); nothing is printed for the reload.
        {"raw prompt", PYEXEC_MODE_RAW_REPL, loop + "\x04", EXEC_RESULT_RELOAD, PYEXEC_MODE_RAW_REPL,
         ">OK\x04\x04"},
        // Through raw-paste the reload does not end the raw prompt: the
        // host gets the framing and a fresh ">", and the prompt reads on.
        {"raw-paste", PYEXEC_MODE_RAW_REPL, "\x05" "A\x01" + loop + "\x04" "\x02", 0, PYEXEC_MODE_FRIENDLY_REPL,
         ">R\x01\x80\x00\x01\x04\x04\x04>\r\n"s},
        // Ctrl-C while the host sends a raw-paste reaches the reader (the
        // interrupt character is not armed before the source is compiled):
        // the submission ends, the interrupt is reported without traceback
        // and the raw prompt reads on.
        {"raw-paste Ctrl-C", PYEXEC_MODE_RAW_REPL, "\x05" "A\x01" "print(9)\x03" "\x02", 0, PYEXEC_MODE_FRIENDLY_REPL,
         ">R\x01\x80\x00\x01\x04\x04KeyboardInterrupt: \r\n\x04>\r\n"s},
        // The friendly prompt ends with it; the pending reload is taken as
        // soon as the line's code returns.
        {"friendly prompt", PYEXEC_MODE_FRIENDLY_REPL, "request_reload()\r", EXEC_RESULT_RELOAD,
         PYEXEC_MODE_FRIENDLY_REPL, ">>> request_reload()\r\n"},
        // An uncaught KeyboardInterrupt (or subclass) is printed and the
        // prompt goes on until Ctrl-D asks for the soft reboot.
        {"raw prompt interrupted", PYEXEC_MODE_RAW_REPL,
         "class K(KeyboardInterrupt):\n    pass\nraise K\x04\x04", EXEC_RESULT_FORCED_EXIT, PYEXEC_MODE_RAW_REPL,
         ">OK\x04Traceback (most recent call last):\r\n  File \"<stdin>\", line 3, in <module>\r\nK\r\n\x04>"
         "OK\r\n"},
        {"friendly prompt interrupted", PYEXEC_MODE_FRIENDLY_REPL, "raise KeyboardInterrupt\r\x04",
         EXEC_RESULT_FORCED_EXIT, PYEXEC_MODE_FRIENDLY_REPL,
         ">>> raise KeyboardInterrupt\r\nTraceback (most recent call last):\r\n"
         "  File \"<stdin>\", line 1, in <module>\r\nKeyboardInterrupt: \r\n>>> \r\n"},
    };
    for (const prompt_case_t &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        EXPECT_EQ(run(c.mode, c.input), c.code);
        EXPECT_EQ(pyexec_mode_kind, c.mode_after);
        const std::string banner = c.mode == PYEXEC_MODE_RAW_REPL ? RAW_BANNER : friendly_banner();
        EXPECT_EQ(wire, banner + c.wire);
        EXPECT_FALSE(om_sched_exception_pending());
    }
}

// A Ctrl-C whose receive interrupt is still running when the program ends:
// the handler saw the character armed and schedules the interrupt only
// after a pause. The runner disarms inside the critical section, so it
// waits for the handler and takes the interrupt as the run's own outcome;
// disarming outside it let the run end cleanly and left the interrupt
// pending for the prompt, where it was reported against the next input.
std::atomic<bool> handler_inside;

void slow_ctrl_c_handler(void *) {
    bool armed = om_interrupt_char.load(std::memory_order_acquire) == READLINE_CTRL_C;
    handler_inside = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (armed) {
        om_sched_keyboard_interrupt();
    }
}

std::thread receive_thread;

om_obj_t ctrl_c_in_flight(void) {
    handler_inside = false;
    receive_thread = std::thread([] { ks_irq_run(slow_ctrl_c_handler, nullptr); });
    while (!handler_inside) {
        std::this_thread::yield();
    }
    return om_const_none;
}
OM_DEFINE_CONST_FUN_OBJ_0(ctrl_c_in_flight_obj, ctrl_c_in_flight);

TEST_F(PromptCodes, CtrlCTakenAsTheProgramEndsBelongsToThatRun) {
    om_store_global(qstr_from_str("ctrl_c_in_flight"), om_obj_from_ptr(&ctrl_c_in_flight_obj));
    EXPECT_EQ(run(PYEXEC_MODE_RAW_REPL, "ctrl_c_in_flight()\x04print(1)\x04\x02"), 0);
    receive_thread.join();
    // The interrupt is raised after the module's code returned, so it has
    // no traceback entries; the next submission runs undisturbed.
    EXPECT_EQ(wire, RAW_BANNER + ">OK\x04KeyboardInterrupt: \r\n\x04>OK1\r\n\x04\x04>\r\n");
    EXPECT_FALSE(om_sched_exception_pending());
}

}  // namespace
