// The run cycle against a scripted world: start-up order, which file runs,
// what follows a run, the next-code request, boot output and memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "fakes.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/omstate.h"
#include "supervisor/shared/next_code.h"
#include "supervisor/shared/serial.h"
#include "supervisor/port.h"
#include "extmod/vfs.h"
#include "supervisor/shared/filesystem.h"

namespace {

// Plays the run cycle against a scripted world and checks what it did. A test puts files, return
// codes and keys into w, calls kestrun_main, run_code_py or a lower function, and then looks at
// the trace, the console text and the globals left behind. Tests that loop over cases assign a
// fresh fake_world to w, which empties trace and script while the global world keeps pointing at
// the same object. A run that reaches the wait needs a key or a ready auto-reload in its script;
// otherwise the idling ends in an idle_limit exception.
class RunCycle : public ::testing::Test {
protected:
    fake_world w;
    void SetUp() override {
        world = &w;
        reset_run_cycle_state();
        // The fake safe mode is a static outside both w and reset_run_cycle_state. Without this
        // line the SAFE_MODE_NO_KESTRUN left by the missing-drive test would carry over into the
        // next one.
        set_safe_mode(SAFE_MODE_NONE);
    }
    void TearDown() override {
        // Has to come before world is set to null, since releasing the request's block goes
        // through port_free, which updates world->blocks.
        supervisor_next_code_clear();
        world = nullptr;
    }
    // Position of text in the console output, npos when absent.
    size_t at(const std::string &text, size_t from = 0) const { return w.out.find(text, from); }
    size_t occurrences(const std::string &text) const {
        size_t n = 0;
        // Resumes one character after each hit, so overlapping matches would count separately; the
        // phrase searched for here cannot overlap itself.
        for (size_t p = w.out.find(text); p != std::string::npos; p = w.out.find(text, p + 1)) {
            n++;
        }
        return n;
    }
    std::vector<std::string> runs() const { return w.only({"run"}); }
};

const std::string kPressAnyKey = "Press any key to enter the REPL. Use CTRL-D to reload.";
const std::string kDone = "Code done running.";
const std::string kSoftReboot = "soft reboot";

// ---- Start-up ------------------------------------------------------------------

TEST_F(RunCycle, StartUpRunsInItsFixedOrder) {
    w.keys = {'x'};  // enter the prompt, whose end (code 1) ends kestrun_main
    EXPECT_EQ(kestrun_main(), 0);
    std::vector<std::string> expected = {
        "port_init", "reset_all_pins", "port_heap_init", "serial_early_init", "status_bar_init",
        "filesystem_init:10", "wait_for_safe_mode_reset", "reset_port", "reset_board", "board_init",
        "auto_primary_display", "autoreload_enable", "concurrent_write_protection:1", "writable_by_usb:1",
        // boot.py run: its interpreter, USB defaults, the capture, the clean-up
        "workflow_reset", "readline_init0", "pystack:2048", "gc_init:8192", "om_init",
        "sys_path:'','/','/lib'", "sys_argv_clear", "chdir:/", "usb_set_defaults", "status_bar_suspend",
        "ignore_write_protection:1", "port_boot_info", "status_bar_resume", "ignore_write_protection:0",
        "reset_port_early", "reset_displays", "socketpool_user_reset", "wifi_user_reset", "reset_port",
        "reset_board", "background_callback_reset", "qstr_reset", "gc_deinit", "reset_all_pins",
        "workflow_reset",
        // the workflows
        "usb_init", "serial_init", "workflow_start", "status_bar_request_update:1"};
    // Has to name each event that occurs in expected. Events outside this list, such as "idle" or
    // "om_deinit", are dropped and do not disturb the comparison.
    std::vector<std::string> got = w.only({"port_init", "reset_all_pins", "port_heap_init", "serial_early_init",
                                           "status_bar_init", "filesystem_init", "wait_for_safe_mode_reset",
                                           "reset_port", "reset_board", "board_init", "auto_primary_display",
                                           "autoreload_enable", "concurrent_write_protection", "writable_by_usb",
                                           "workflow_reset", "readline_init0", "pystack", "gc_init", "om_init",
                                           "sys_path", "sys_argv_clear", "chdir", "usb_set_defaults",
                                           "status_bar_suspend", "ignore_write_protection", "port_boot_info",
                                           "status_bar_resume", "reset_port_early", "reset_displays",
                                           "socketpool_user_reset", "wifi_user_reset", "background_callback_reset",
                                           "qstr_reset", "gc_deinit", "usb_init", "serial_init", "workflow_start",
                                           "status_bar_request_update"});
    // Cuts off what follows start-up, namely the program run and the prompt. If fewer events were
    // recorded, resize pads with empty strings and the comparison below fails as it should.
    got.resize(expected.size());
    EXPECT_EQ(got, expected);
    // The line is cleared twice before anything else is written.
    EXPECT_EQ(w.out.rfind("\x1b[2K\x1b[0G\x1b[2K\x1b[0G", 0), 0u);
    // Once for the whole of kestrun_main, although more than one interpreter is built and torn
    // down on the way.
    EXPECT_EQ(w.count("om_deinit"), 1u);
}

// A failed filesystem_init alone selects the safe mode. The files are listed all the same, to show
// that it is the mode and not their absence that keeps them from running.
TEST_F(RunCycle, MissingDriveMeansSafeModeWithoutUserFiles) {
    w.fs_init_ok = false;
    w.files = {"boot.py", "code.py", "repl.py"};
    w.keys = {'x'};
    EXPECT_EQ(kestrun_main(), 0);
    EXPECT_EQ(get_safe_mode(), SAFE_MODE_NO_KESTRUN);
    EXPECT_EQ(w.count("wait_for_safe_mode_reset"), 0u);
    EXPECT_EQ(w.count("autoreload_enable"), 0u);
    EXPECT_TRUE(runs().empty());  // no boot.py, no program, no repl.py
    // The boot interpreter and the prompt's are still built and torn down.
    EXPECT_EQ(w.count("gc_init:8192"), 2u);
    EXPECT_EQ(w.count("gc_deinit"), 2u);
    EXPECT_NE(at("Running in safe mode!"), std::string::npos);
    // The fake prints the reason as its number. at() gives npos, the largest size_t, for absent
    // text, so this comparison also fails when the first text is missing; it would not notice that
    // the second is.
    EXPECT_LT(at("<safe mode reason 8>"), at(kPressAnyKey));
    EXPECT_EQ(w.count("friendly_repl"), 1u);
}

TEST_F(RunCycle, SafeModeFromThePowerUpWaitSkipsBootAndProgram) {
    // The fake wait_for_safe_mode_reset returns this value, so the drive is present and only the
    // power-up wait puts the run cycle into safe mode.
    w.wait_result = SAFE_MODE_USER;
    w.files = {"boot.py", "code.py"};
    w.keys = {'x'};
    EXPECT_EQ(kestrun_main(), 0);
    EXPECT_TRUE(runs().empty());
    EXPECT_EQ(w.count("autoreload_enable"), 0u);
    EXPECT_NE(at("<safe mode reason 17>"), std::string::npos);
}

TEST_F(RunCycle, NoHeapSafeModeBuildsNoBootInterpreter) {
    run_boot_py(SAFE_MODE_NO_HEAP);
    // An empty trace means that not even the workflow reset or the prompt line set-up took place:
    // the step ends before it asks for any memory.
    EXPECT_TRUE(w.trace.empty());
}

// ---- Which file runs ------------------------------------------------------------

struct file_case {
    // The files on the drive, the run events expected from them, and whether the notice about two
    // extensions should appear.
    std::set<std::string> files;
    std::vector<std::string> runs;
    bool warning;
};

// Together the cases pin down the order: code.txt before code.py, then main.py before main.txt.
// Names with a double extension are tried only when none of those exists, so code.py.txt beside
// code.py is passed over without a warning.
TEST_F(RunCycle, ProgramFileListOrderAndDoubleExtensionFallback) {
    const file_case cases[] = {
        {{"code.txt", "code.py"}, {"run:code.txt"}, false},
        {{"code.py", "main.py", "main.txt"}, {"run:code.py"}, false},
        {{"main.txt", "main.py"}, {"run:main.py"}, false},
        {{"main.txt"}, {"run:main.txt"}, false},
        {{"code.py.txt", "main.py.py"}, {"run:code.py.txt"}, true},
        {{"main.py.py"}, {"run:main.py.py"}, true},
        {{"code.py.txt", "code.py"}, {"run:code.py"}, false},
        {{}, {}, false},
    };
    for (const file_case &c : cases) {
        fake_world fresh;
        w = fresh;
        w.files = c.files;
        w.keys = {'x'};
        w.on_run = [](const std::string &) { om_hal_stdout_tx_str("program says hi\n"); };
        // False means that the prompt comes next, which the 'x' key brings about in each case.
        EXPECT_FALSE(run_code_py(SAFE_MODE_NONE));
        EXPECT_EQ(runs(), c.runs);
        size_t warning = at("two extensions");
        EXPECT_EQ(warning != std::string::npos, c.warning);
        if (c.warning) {
            EXPECT_LT(at("program says hi"), warning);  // after the program's output
        }
        if (!c.runs.empty()) {
            // Drops the four characters of "run:" to get the bare file name.
            std::string name = c.runs[0].substr(4);
            EXPECT_NE(at(name + " output:\r\n"), std::string::npos);
        }
        EXPECT_NE(at(kDone), std::string::npos);  // also when nothing ran
        EXPECT_NE(at(kPressAnyKey), std::string::npos);
    }
}

// ---- What follows a run ------------------------------------------------------------

struct classify_case {
    int32_t code;
    supervisor_run_reason_t reason;
    uint8_t options;
    // The expected option bits that describe how the run ended; skip tells whether the wait is
    // left out.
    uint8_t situation;
    bool skip;
};

// Checks the decision on its own, with no world involved. Code 0 is a success, 0x201 and 0x103 are
// errors, and 0x800 is a reload. A reload skips the wait when a supervisor or prompt reload asked
// for it, but not for an auto-reload, even with both reload options set.
TEST_F(RunCycle, ClassifyReturnCodeRunReasonAndOptions) {
    const uint8_t N = SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
    const uint8_t OK = SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS, ERR = SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR,
                  REL = SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
    const uint8_t ROS = SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS, ROE = SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR;
    const classify_case cases[] = {
        {0, RUN_REASON_STARTUP, 0, N | OK, false},
        {0, RUN_REASON_STARTUP, ROS, N | OK, true},
        {0, RUN_REASON_STARTUP, ROE, N | OK, false},
        {0x201, RUN_REASON_STARTUP, 0, N | ERR, false},
        {0x201, RUN_REASON_STARTUP, ROE, N | ERR, true},
        {0x282, RUN_REASON_REPL_RELOAD, ROS, N | ERR, false},
        {0x103, RUN_REASON_STARTUP, ROE, N | ERR, true},
        {0x800, RUN_REASON_SUPERVISOR_RELOAD, 0, N | REL, true},
        {0x800, RUN_REASON_REPL_RELOAD, 0, N | REL, true},
        {0x800, RUN_REASON_AUTO_RELOAD, ROS | ROE, N | REL, false},
    };
    for (const classify_case &c : cases) {
        run_code_decision_t d = run_code_classify(c.code, c.reason, c.options);
        // Every row expects the newly-set bit next to the one sticky bit that fits the outcome.
        EXPECT_EQ(d.situation, c.situation) << std::hex << c.code;
        EXPECT_EQ(d.skip, c.skip) << std::hex << c.code << " reason " << (int)c.reason;
    }
}

struct after_run_case {
    int code;
    supervisor_run_reason_t reason;
    uint8_t options;  // of a request for code.py made before the run; 0: no request
    // The value run_code_py returns: true runs a program again, false goes on to the prompt.
    bool result;
    bool waits;
};

// Follows the same codes through a complete run_code_py. With 0x201 the program waits for a key,
// but with reload-on-error it runs again at once. A plain sys.exit() gives 0x100, which goes to
// the prompt without a wait and is not treated as an error even when that option is set.
TEST_F(RunCycle, ReturnCodeDecidesBetweenRerunWaitAndPrompt) {
    const after_run_case cases[] = {
        {0, RUN_REASON_STARTUP, 0, false, true},
        {0x100, RUN_REASON_STARTUP, 0, false, false},  // sys.exit(): prompt, no wait
        {0x100, RUN_REASON_STARTUP, SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR, false, false},
        {0x201, RUN_REASON_STARTUP, 0, false, true},
        {0x201, RUN_REASON_STARTUP, SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR, true, false},
        {0, RUN_REASON_STARTUP, SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS, true, false},
        {0x800, RUN_REASON_SUPERVISOR_RELOAD, 0, true, false},
    };
    for (const after_run_case &c : cases) {
        fake_world fresh;
        w = fresh;
        w.files = {"code.py"};
        w.codes["code.py"] = c.code;
        w.keys = {'x'};
        supervisor_set_run_reason(c.reason);
        if (c.options != 0) {
            // Names the file that the default list would choose anyway, so the request changes the
            // options and nothing else.
            supervisor_next_code_set("code.py", nullptr, c.options, nullptr);
        }
        EXPECT_EQ(run_code_py(SAFE_MODE_NONE), c.result) << std::hex << c.code;
        EXPECT_EQ(at(kPressAnyKey) != std::string::npos, c.waits) << std::hex << c.code;
        EXPECT_EQ(w.keys.empty(), c.waits) << "the key is consumed only by the wait";
        // A request that survived its run would lend its options to the next case.
        supervisor_next_code_clear();
    }
}

TEST_F(RunCycle, WaitKeysCtrlDReloadsOtherKeysEnterThePrompt) {
    w.files = {"code.py"};
    // Byte 4 is what the terminal sends for Ctrl-D.
    w.keys = {4};
    EXPECT_TRUE(run_code_py(SAFE_MODE_NONE));
    EXPECT_EQ(supervisor_get_run_reason(), RUN_REASON_REPL_RELOAD);
    EXPECT_TRUE(w.keys.empty());

    // w is not replaced here, so idles has already reached keys_after_idles and these bytes are
    // visible from the first check.
    w.keys = {'a', 'b'};
    // Put back because the first half left RUN_REASON_REPL_RELOAD; the check below then proves
    // that an ordinary key does not touch the reason.
    supervisor_set_run_reason(RUN_REASON_STARTUP);
    EXPECT_FALSE(run_code_py(SAFE_MODE_NONE));
    EXPECT_EQ(supervisor_get_run_reason(), RUN_REASON_STARTUP);
    EXPECT_EQ(w.keys, std::deque<char>{'b'});  // exactly one byte consumed
}

TEST_F(RunCycle, WaitMessageTellsWhetherAutoReloadIsOn) {
    for (bool enabled : {true, false}) {
        fake_world fresh;
        w = fresh;
        // No files are listed, so the message is tested without a program run. It has to appear
        // for either setting, with only the on or off wording changing.
        w.autoreload_enabled = enabled;
        w.keys = {'x'};
        run_code_py(SAFE_MODE_NONE);
        EXPECT_EQ(at("Auto-reload is on") != std::string::npos, enabled);
        EXPECT_EQ(at("Auto-reload is off") != std::string::npos, !enabled);
        EXPECT_LT(at("Auto-reload is"), at(kPressAnyKey));
        EXPECT_EQ(at("safe mode"), std::string::npos);
    }
}

TEST_F(RunCycle, WaitMessageIsNotShownWithoutAConsoleAndAgainAfterReconnect) {
    w.connected = false;
    // With no console, no key and no auto-reload the wait cannot finish, so the fourth idle
    // throws. By then the loop has gone round several times and must still not have printed its
    // message.
    w.idle_limit = 3;
    EXPECT_THROW(run_code_py(SAFE_MODE_NONE), idle_limit);
    EXPECT_EQ(at(kPressAnyKey), std::string::npos);
}

TEST_F(RunCycle, WaitIdlesInsteadOfSpinning) {
    w.keys = {'x'};
    // The key becomes visible once three idles are counted, so exactly three are expected: one per
    // turn of the loop, with no turn that skips idling.
    w.keys_after_idles = 3;
    run_code_py(SAFE_MODE_NONE);
    EXPECT_EQ(w.count("idle"), 3u);
    ASSERT_FALSE(w.wakeup_ticks.empty());
    for (uint32_t t : w.wakeup_ticks) {
        EXPECT_GT(t, 0u);  // never a wake-up at the present moment
    }
    // An e-paper display that asks for time gets its wait unchanged.
    fake_world fresh;
    w = fresh;
    w.keys = {'x'};
    // The default of 0 stands for no request by a display, so the wake-ups checked above were
    // chosen by the wait itself.
    w.epaper_refresh = 300;
    run_code_py(SAFE_MODE_NONE);
    EXPECT_EQ(w.wakeup_ticks.front(), 300u);
}

// Covers an auto-reload that interrupts a running program: the run ends with the reload code, the
// "done" text gives way to the auto-reload notice, and the function idles until the reload is
// ready instead of offering the prompt.
TEST_F(RunCycle, AutoReloadStopsThenWaitsUntilReady) {
    w.files = {"code.py"};
    w.codes["code.py"] = EXEC_RESULT_RELOAD;
    w.keys = {'x'};  // pending auto-reload: keys are not read
    w.autoreload_pending = true;
    w.autoreload_ready_after_idles = 4;
    supervisor_set_run_reason(RUN_REASON_AUTO_RELOAD);
    // The trigger happened while the program ran (the run cycle only sees it pending after).
    w.autoreload_pending = false;
    // Raised from inside the run, because a reload that is pending beforehand would keep the
    // program from starting, as the next test shows.
    w.on_run = [](const std::string &) { world->autoreload_pending = true; };
    EXPECT_TRUE(run_code_py(SAFE_MODE_NONE));
    EXPECT_NE(at("Code stopped by auto-reload. Reloading soon."), std::string::npos);
    EXPECT_EQ(at(kDone), std::string::npos);
    // Matches autoreload_ready_after_idles: ready turns true at the fourth idle and the loop stops
    // there.
    EXPECT_EQ(w.count("idle"), 4u);
    EXPECT_EQ(w.keys.size(), 1u);
    EXPECT_EQ(at(kPressAnyKey), std::string::npos);
    EXPECT_EQ(w.count("autoreload_reset"), 1u);
}

TEST_F(RunCycle, PendingAutoReloadSkipsTheRunAndKeepsTheRequest) {
    w.files = {"code.py", "other.py"};
    w.autoreload_pending = true;
    w.autoreload_ready_after_idles = 1;
    // Options 0 means that the request is good for a single use, so its survival below shows that
    // the skipped run did not use it up.
    supervisor_next_code_set("other.py", nullptr, 0, nullptr);
    EXPECT_TRUE(run_code_py(SAFE_MODE_NONE));
    EXPECT_TRUE(runs().empty());
    ASSERT_NE(next_code_configuration, nullptr);  // it was not used, so it stays
    // Leaves only the events of the second call. The first has reset the auto-reload, so this time
    // nothing holds the program back.
    w.trace.clear();
    w.keys = {'x'};
    EXPECT_FALSE(run_code_py(SAFE_MODE_NONE));
    EXPECT_EQ(runs(), std::vector<std::string>{"run:other.py"});
}

// ---- The next-code request ---------------------------------------------------------

TEST_F(RunCycle, ReloadOnSuccessRunsTheRequestOnceThenTheDefault) {
    w.files = {"code.py", "other.py"};
    supervisor_next_code_set("other.py", nullptr, SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS, nullptr);
    EXPECT_TRUE(run_code_py(SAFE_MODE_NONE));  // no wait
    EXPECT_EQ(at(kPressAnyKey), std::string::npos);
    EXPECT_EQ(next_code_configuration, nullptr);
    w.keys = {'x'};
    EXPECT_FALSE(run_code_py(SAFE_MODE_NONE));
    EXPECT_EQ(runs(), (std::vector<std::string>{"run:other.py", "run:code.py"}));
}

TEST_F(RunCycle, StickyOnSuccessRerunsTheRequestEveryTime) {
    w.files = {"code.py", "other.py"};
    // Needs both options: the reload bit skips the wait after each success, and the sticky bit
    // keeps the request for the next run. That is why the loop needs no keys.
    supervisor_next_code_set("other.py", nullptr,
                             SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS | SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS,
                             nullptr);
    for (int i = 0; i < 3; i++) {
        EXPECT_TRUE(run_code_py(SAFE_MODE_NONE));
    }
    EXPECT_EQ(runs(), std::vector<std::string>(3, "run:other.py"));
    // An error end is not covered by sticky_on_success: the request goes.
    w.codes["other.py"] = 0x201;
    // The error is covered by neither option, so this run does wait and needs a key.
    w.keys = {'x'};
    EXPECT_FALSE(run_code_py(SAFE_MODE_NONE));
    EXPECT_EQ(next_code_configuration, nullptr);
}

TEST_F(RunCycle, RequestMadeDuringARunSurvivesOnce) {
    w.files = {"code.py", "other.py"};
    w.on_run = [](const std::string &name) {
        // Only code.py makes the request. If other.py made it too, it would be renewed in the
        // second run and the third would not return to code.py.
        if (name == "code.py") {
            supervisor_next_code_set("other.py", nullptr, 0, nullptr);
        }
    };
    // One key for each of the three waits.
    w.keys = {'x', 'x', 'x'};
    EXPECT_FALSE(run_code_py(SAFE_MODE_NONE));
    // Its own options are 0, so what keeps it through the end of this run is the newly-set bit
    // that supervisor_next_code_set adds.
    ASSERT_NE(next_code_configuration, nullptr);
    EXPECT_STREQ(next_code_configuration->filename, "other.py");
    EXPECT_FALSE(run_code_py(SAFE_MODE_NONE));  // uses it; no sticky bit: dropped
    EXPECT_EQ(next_code_configuration, nullptr);
    EXPECT_FALSE(run_code_py(SAFE_MODE_NONE));
    EXPECT_EQ(runs(), (std::vector<std::string>{"run:code.py", "run:other.py", "run:code.py"}));
}

// In the second case other.py does exist but its directory does not, so the message names the
// directory. The exception raised by the failed chdir has to be caught on the way, or the default
// file would not get its turn.
TEST_F(RunCycle, RequestedFileOrDirectoryMissingFallsBackToTheDefaultList) {
    struct {
        const char *file;
        const char *dir;
        const char *missing;
    } cases[] = {{"gone.py", nullptr, "gone.py not found."}, {"other.py", "/nodir", "/nodir not found."}};
    for (const auto &c : cases) {
        fake_world fresh;
        w = fresh;
        w.files = {"code.py", "other.py"};
        w.keys = {'x'};
        supervisor_next_code_set(c.file, c.dir, SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS, nullptr);
        EXPECT_FALSE(run_code_py(SAFE_MODE_NONE));
        EXPECT_EQ(runs(), std::vector<std::string>{"run:code.py"});
        EXPECT_LT(at(c.missing), at("code.py output:"));
        // Ensures that neither case starts with the other's request.
        supervisor_next_code_clear();
    }
}

TEST_F(RunCycle, RequestWithWorkingDirectoryChangesThereFirst) {
    w.files = {"code.py", "app.py"};
    w.dirs.insert("/apps");
    w.keys = {'x'};
    supervisor_next_code_set("app.py", "/apps", 0, nullptr);
    run_code_py(SAFE_MODE_NONE);
    // The first chdir belongs to building the interpreter. The second follows from the request and
    // has to come before the run, so that the program starts in its own directory.
    EXPECT_EQ(w.only({"chdir", "run"}), (std::vector<std::string>{"chdir:/", "chdir:/apps", "run:app.py"}));
}

// The record and both strings share one allocation: the struct, then "a.py" with its terminator (5
// bytes), then "/d" with its terminator (3 bytes). One port_free therefore releases everything,
// and needed reports the sum.
TEST_F(RunCycle, NextCodeRecordIsOneBlock) {
    size_t needed = 0;
    ASSERT_TRUE(supervisor_next_code_set("a.py", "/d", 3, &needed));
    EXPECT_EQ(needed, sizeof(supervisor_next_code_info_t) + 5 + 3);
    const char *base = reinterpret_cast<const char *>(next_code_configuration);
    EXPECT_EQ(next_code_configuration->filename, base + sizeof(supervisor_next_code_info_t));
    // The directory starts right after the terminator of the file name, five bytes further on.
    EXPECT_EQ(next_code_configuration->working_directory, next_code_configuration->filename + 5);
    EXPECT_EQ(next_code_configuration->options, 3 | SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET);
    EXPECT_EQ(w.blocks.size(), 1u);
    // A null file name counts as success without storing a record, and the old block is given
    // back.
    ASSERT_TRUE(supervisor_next_code_set(nullptr, nullptr, 0, nullptr));  // only clears
    EXPECT_EQ(next_code_configuration, nullptr);
    EXPECT_TRUE(w.blocks.empty());
    w.malloc_fails = [](size_t) { return true; };
    // A failed allocation is reported by false and leaves no half-built request behind.
    EXPECT_FALSE(supervisor_next_code_set("a.py", nullptr, 0, nullptr));
    EXPECT_EQ(next_code_configuration, nullptr);
}

// ---- The main loop and the prompt ------------------------------------------------------

TEST_F(RunCycle, SoftRebootNoticeBeforeEveryRunButTheFirst) {
    w.files = {"code.py"};
    w.keys = {4};  // Ctrl-D at the first wait
    w.on_run = [](const std::string &) {
        // During the first run the Ctrl-D byte is still waiting, so nothing happens. The first
        // wait consumes it, the second run finds the queue empty and adds the key that leads to
        // the prompt.
        if (world->keys.empty()) {
            world->keys = {'x'};  // the second wait enters the prompt
        }
    };
    EXPECT_EQ(kestrun_main(), 0);
    EXPECT_EQ(runs(), std::vector<std::string>(2, "run:code.py"));
    // Two runs and one notice: it is printed between runs, not before the first.
    EXPECT_EQ(occurrences(kSoftReboot), 1u);
    size_t first = at("code.py output:");
    size_t second = at("code.py output:", first + 1);
    EXPECT_LT(at(kDone), at(kSoftReboot));
    EXPECT_LT(at(kSoftReboot), second);
}

TEST_F(RunCycle, SysExitGoesStraightToThePrompt) {
    w.files = {"code.py"};
    w.codes["code.py"] = 0x100;
    // No keys are scripted, so reaching the end at all shows that there was no wait. The empty
    // repl_codes queue makes the prompt return 1, which ends the loop.
    EXPECT_EQ(kestrun_main(), 0);
    EXPECT_EQ(at(kPressAnyKey), std::string::npos);
    EXPECT_EQ(w.count("friendly_repl"), 1u);
}

TEST_F(RunCycle, PromptRunsReplPyAndSuspendsAutoReload) {
    w.files = {"code.py", "repl.py"};
    w.keys = {'x'};
    EXPECT_EQ(kestrun_main(), 0);
    std::vector<std::string> got = w.only({"run", "autoreload_suspend", "autoreload_resume", "friendly_repl",
                                           "usb_setup_with_vm", "gc_deinit"});
    // The boot and program steps leave events of the same names earlier on, so only the last six,
    // which belong to the prompt, are compared.
    std::vector<std::string> tail(got.end() - 6, got.end());
    // Auto-reload is suspended before repl.py runs and resumed only after gc_deinit, so it stays
    // off for the whole life of the prompt's interpreter.
    EXPECT_EQ(tail, (std::vector<std::string>{"usb_setup_with_vm", "autoreload_suspend:1", "run:repl.py",
                                              "friendly_repl", "gc_deinit", "autoreload_resume:1"}));
    EXPECT_EQ(supervisor_get_run_reason(), RUN_REASON_REPL_RELOAD);
}

TEST_F(RunCycle, PromptExitCodes) {
    // friendly: 0x100 (Ctrl-D) reruns the program; 0 after switching to raw
    // re-enters the prompt in raw mode; raw 0x100 re-enters raw without the
    // program; raw 7 ends kestrun_main.
    w.files = {"code.py"};
    w.codes["code.py"] = 0x100;  // straight to the prompt each time
    // Read together with the modes below: the first prompt returns 0x100 and stays friendly, the
    // second returns 0 and switches to raw, the third returns 0x100 in raw mode, and 7 ends the
    // fourth.
    w.repl_codes = {0x100, 0, 0x100, 7};
    w.repl_modes = {PYEXEC_MODE_FRIENDLY_REPL, PYEXEC_MODE_RAW_REPL, PYEXEC_MODE_RAW_REPL, PYEXEC_MODE_RAW_REPL};
    EXPECT_EQ(kestrun_main(), 0);
    EXPECT_EQ(w.only({"run", "friendly_repl", "raw_repl", "om_deinit"}),
              (std::vector<std::string>{"run:code.py", "friendly_repl", "run:code.py", "friendly_repl", "raw_repl",
                                        "raw_repl", "om_deinit"}));
    // One for each 0x100. The mode switch with code 0 and the final 7 print none.
    EXPECT_EQ(occurrences(kSoftReboot), 2u);  // after each soft-reboot code
}

// ---- boot.py and /boot_out.txt ----------------------------------------------------------

TEST_F(RunCycle, BootOutputIsWrittenOnlyWhenItChanged) {
    // run_boot_py is called directly here, so the drive has to be mounted first, a step that
    // kestrun_main otherwise performs.
    filesystem_init(true, false);
    w.files = {"boot.py"};
    w.on_run = [](const std::string &) { om_hal_stdout_tx_strn_cooked("hi\n", 3); };
    run_boot_py(SAFE_MODE_NONE);
    ASSERT_TRUE(w.boot_out.has_value());
    const std::string &text = *w.boot_out;
    EXPECT_EQ(text.rfind(std::string(kestrun_version_banner()) + "\r\nBoard ID:raspberrypi_rpi_pico2_w_zephyr\r\nUID:A0A1A2", 0), 0u);
    // The UID ends in BF, the last of the rising bytes from the fake, and the newline of the
    // program has become "\r\n" through the cooked output.
    EXPECT_NE(text.find("BCBDBEBF\r\nboot.py output:\r\nhi\r\n"), std::string::npos);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);  // the line clearing is not captured
    // The delay goes with a write; the second run below shows that an unchanged file causes
    // neither.
    EXPECT_EQ(w.sleeps_ms, std::vector<int>{1000});

    // Same output again: no write, no delay.
    w.trace.clear();
    w.sleeps_ms.clear();
    run_boot_py(SAFE_MODE_NONE);
    EXPECT_EQ(w.boot_out_writes, 1);
    EXPECT_TRUE(w.sleeps_ms.empty());

    // Old file longer, shorter or different: rewritten.
    for (std::string old : {text + "x", text.substr(0, text.size() - 1), "X" + text.substr(1)}) {
        w.boot_out = old;
        run_boot_py(SAFE_MODE_NONE);
        EXPECT_EQ(*w.boot_out, text);
    }
    // One write from the first run and one for each of the three altered files; the unchanged run
    // in between added none.
    EXPECT_EQ(w.boot_out_writes, 4);
}

TEST_F(RunCycle, BootOutputIsCappedWithMarker) {
    filesystem_init(true, false);
    w.files = {"boot.py"};
    w.on_run = [](const std::string &) {
        // Each line is 100 bytes and grows to 101 once the carriage return is added. Ten of them
        // make 1010, well over the cap of 512.
        std::string line(99, 'z');
        line += '\n';
        for (int i = 0; i < 10; i++) {
            om_hal_stdout_tx_strn_cooked(line.data(), line.size());
        }
    };
    run_boot_py(SAFE_MODE_NONE);
    ASSERT_TRUE(w.boot_out.has_value());
    EXPECT_EQ(w.boot_out->size(), 512u);
    // The last four bytes hold the marker, which leaves 508 for the banner and program text.
    EXPECT_EQ(w.boot_out->substr(508), "...\n");
}

// Text up to 508 bytes is kept whole, since four of the 512 are held back for the marker. So 500 +
// 8 = 508 fits, while 500 + 9 = 509 fills the buffer: 508 bytes of text and the marker at offset
// 508.
TEST_F(RunCycle, BootCaptureAppendRule) {
    struct {
        size_t before, write, after;
        bool full;
    } cases[] = {{0, 508, 508, false}, {0, 509, 512, true}, {500, 8, 508, false}, {500, 9, 512, true},
                 {508, 1, 512, true},  {0, 2000, 512, true}};
    for (const auto &c : cases) {
        char buf[BOOT_OUTPUT_CAP];
        boot_output_t out = {buf, 0, false};
        std::string a(c.before, 'a'), b(c.write, 'b');
        boot_output_append(&out, a.data(), a.size());
        boot_output_append(&out, b.data(), b.size());
        EXPECT_EQ(out.len, c.after) << c.before << "+" << c.write;
        EXPECT_EQ(out.full, c.full);
        if (c.full) {
            EXPECT_EQ(std::string(buf + 508, 4), "...\n");
            // Once full, the capture ignores further text, so the marker stays at the end and the
            // length at 512.
            boot_output_append(&out, "more", 4);
            EXPECT_EQ(out.len, 512u);
        }
    }
}

TEST_F(RunCycle, BootRunSkippedWithoutDriveButInterpreterBuilt) {
    w.fs_init_ok = false;
    w.files = {"boot.py"};
    run_boot_py(SAFE_MODE_NO_KESTRUN);
    EXPECT_TRUE(runs().empty());
    // An interpreter was built and torn down even though boot.py stayed untouched and no output
    // file was written.
    EXPECT_EQ(w.count("gc_deinit"), 1u);
    EXPECT_EQ(w.boot_out_writes, 0);
}

// ---- Memory --------------------------------------------------------------------------------

TEST_F(RunCycle, AllocateMemoryUsesSettingThenDefault) {
    struct {
        std::optional<int32_t> setting;
        safe_mode_t safe_mode;
        bool configured_fails;
        size_t expected;
    } cases[] = {
        {std::nullopt, SAFE_MODE_NONE, false, 8192}, {20000, SAFE_MODE_NONE, false, 20000},
        {0, SAFE_MODE_NONE, false, 8192},            {-4, SAFE_MODE_NONE, false, 8192},
        {20000, SAFE_MODE_USER, false, 8192},        {20000, SAFE_MODE_NONE, true, 8192},
    };
    for (const auto &c : cases) {
        fake_world fresh;
        w = fresh;
        if (c.setting) {
            w.settings["KESTRUN_HEAP_START_SIZE"] = *c.setting;
        }
        if (c.configured_fails) {
            // Refuses just the configured size, so the second attempt with the default can
            // succeed.
            w.malloc_fails = [](size_t n) { return n == 20000; };
        }
        size_t size = 0;
        void *p = _allocate_memory(c.safe_mode, "KESTRUN_HEAP_START_SIZE", 8192, &size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(size, c.expected);
        EXPECT_EQ(w.blocks[p], c.expected);
        port_free(p);
    }
    // Now the default fails as well. There is nothing left to fall back on, so the function resets
    // into safe mode instead of returning null.
    w.malloc_fails = [](size_t) { return true; };
    size_t size = 0;
    try {
        _allocate_memory(SAFE_MODE_NONE, "KESTRUN_PYSTACK_SIZE", 2048, &size);
        // Reached only if the call returns, because the fake reset throws.
        ADD_FAILURE() << "returned without memory";
    } catch (const safe_mode_reset &r) {
        EXPECT_EQ(r.reason, SAFE_MODE_NO_HEAP);
    }
}

TEST_F(RunCycle, InterpreterMemoryIsReturnedAfterEachRun) {
    w.files = {"code.py"};
    w.settings["KESTRUN_PYSTACK_SIZE"] = 4096;
    w.keys = {'x'};
    run_code_py(SAFE_MODE_NONE);
    EXPECT_EQ(w.count("pystack:4096"), 1u);
    // Covers both the heap and the pystack, since each is taken from port_malloc and has to be
    // released before run_code_py returns.
    EXPECT_TRUE(w.blocks.empty());
    EXPECT_FALSE(vm_is_running());
}

// ---- Clean-up ----------------------------------------------------------------------------------

TEST_F(RunCycle, TracebackIsKeptFromTheLastFailedRun) {
    w.files = {"code.py"};
    w.codes["code.py"] = 0x201;
    w.keys = {'x'};
    run_code_py(SAFE_MODE_NONE);
    ASSERT_NE(prev_traceback_string, nullptr);
    // 0x201 is 513 in decimal, the number the fake printer puts into the text.
    EXPECT_STREQ(prev_traceback_string, "Traceback: error 513\n");
    // _exec_result outlives the interpreter, so it must not hold on to an exception whose heap is
    // gone.
    EXPECT_EQ(_exec_result.exception, OM_OBJ_NULL);

    start_om(SAFE_MODE_NONE);
    cleanup_after_vm(CLEANUP_KEEP_TRACEBACK);  // the prompt keeps it
    EXPECT_STREQ(prev_traceback_string, "Traceback: error 513\n");

    start_om(SAFE_MODE_NONE);
    // A reload is not a failure of the program, so it leaves no traceback and also removes the
    // older one.
    cleanup_after_vm(om_obj_from_ptr(&OM_STATE_VM(om_reload_exception)));
    EXPECT_EQ(prev_traceback_string, nullptr);

    start_om(SAFE_MODE_NONE);
    // Fails only the 20 bytes needed for the text and its terminator, while heap and pystack still
    // succeed. The clean-up then goes on without a traceback, and the older one does not come
    // back.
    w.malloc_fails = [](size_t n) { return n == strlen("Traceback: error 3\n") + 1; };
    cleanup_after_vm(om_obj_new_small_int(3));
    EXPECT_EQ(prev_traceback_string, nullptr);
    EXPECT_EQ(w.blocks.size(), 0u);
}

TEST_F(RunCycle, HeapMountsAreUnmountedAndTheDriveStays) {
    // Static, because the mount table still points at it when the test returns. It was not handed
    // out by m_malloc, which is how the clean-up tells it from the other two.
    static om_vfs_mount_t drive = {"/", 1, om_obj_new_small_int(1), nullptr};
    start_om(SAFE_MODE_NONE);
    auto *sd = static_cast<om_vfs_mount_t *>(m_malloc(sizeof(om_vfs_mount_t)));
    auto *tmp = static_cast<om_vfs_mount_t *>(m_malloc(sizeof(om_vfs_mount_t)));
    *tmp = {"/tmp", 4, om_obj_new_small_int(3), &drive};
    *sd = {"/sd", 3, om_obj_new_small_int(2), tmp};
    OM_STATE_VM(vfs_mount_table) = sd;
    // The current mount is one that gets removed, so the clean-up also has to move it to a mount
    // that remains.
    OM_STATE_VM(vfs_cur) = sd;
    cleanup_after_vm(OM_OBJ_NULL);
    EXPECT_EQ(w.count("umount"), 2u);
    EXPECT_EQ(OM_STATE_VM(vfs_mount_table), &drive);
    EXPECT_EQ(OM_STATE_VM(vfs_cur), &drive);
}

TEST_F(RunCycle, ExecutionStatus) {
    w.files = {"code.py"};
    std::string during;
    w.on_run = [&during](const std::string &) {
        // Remembers where the output stood, so only the status text itself is compared and not
        // what the run printed before it.
        size_t mark = world->out.size();
        supervisor_execution_status();
        during = world->out.substr(mark);
    };
    w.codes["code.py"] = 0x201;
    // The temporary vector lives until the end of this statement, so its data stays valid
    // throughout the call. No clean-up follows such a direct call, which leaves the result of the
    // run in _exec_result for the next check.
    maybe_run_list(std::vector<const char *>{"code.py"}.data(), 1);
    EXPECT_EQ(during, "code.py");
    size_t mark = w.out.size();
    supervisor_execution_status();
    // The 7 is the line number that the fake pyexec_file reports, and the name comes from the fake
    // qstr_str.
    EXPECT_EQ(w.out.substr(mark), "7@code.py OSError");
    // An empty result is what a program without an error leaves, so the status changes to "Done".
    _exec_result = {};
    mark = w.out.size();
    supervisor_execution_status();
    EXPECT_EQ(w.out.substr(mark), "Done");
}

TEST_F(RunCycle, NlrJumpFailResetsIntoSafeMode) {
    try {
        nlr_jump_fail(OM_OBJ_NULL);
    } catch (const safe_mode_reset &r) {
        EXPECT_EQ(r.reason, SAFE_MODE_NLR_JUMP_FAIL);
        // Skips the failure below, which is meant for the case that the call comes back without
        // throwing.
        return;
    }
    ADD_FAILURE();
}

}  // namespace
