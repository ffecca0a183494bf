// Auto-reload: the first trigger of a burst stops the program (the reload
// exception becomes pending, the run reason says why), later ones move the
// time forward, and the rerun is ready 750 ms after the last trigger; while
// suspended or disabled a trigger does nothing; the 32-bit clock may wrap.
#include <gtest/gtest.h>

#include "background_test_support.h"
#include "py/omstate.h"
#include "py/scheduler.h"
#include "supervisor/shared/autoreload.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/tick.h"

namespace {

bool reload_pending_now() {
    return OM_STATE_THREAD(om_pending_exception) == om_obj_from_ptr(&OM_STATE_VM(om_reload_exception));
}

class Autoreload : public ::testing::Test {
  protected:
    void SetUp() override {
        om_handle_pending(OM_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
        autoreload_resume(0xffffffffu);
        autoreload_enable();
        supervisor_set_run_reason(RUN_REASON_STARTUP);
    }
    void TearDown() override {
        om_handle_pending(OM_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
        autoreload_resume(0xffffffffu);
        autoreload_disable();
        autoreload_reset();
    }
};

TEST_F(Autoreload, BurstStopsAtOnceAndIsReady750msAfterTheLastWrite) {
    struct {
        uint32_t first;  // time of the first of three triggers 300 ms apart
    } const cases[] = {{5000}, {0}, {0xffffffffu - 400}, {0xffffffffu - 1300}};
    for (const auto &c : cases) {
        autoreload_reset();
        om_handle_pending(OM_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
        autoreload_trigger_at(c.first);
        EXPECT_TRUE(autoreload_pending()) << c.first;
        EXPECT_TRUE(reload_pending_now()) << c.first << ": the first trigger stops the program";
        EXPECT_EQ(supervisor_get_run_reason(), RUN_REASON_AUTO_RELOAD);
        om_handle_pending(OM_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
        autoreload_trigger_at(c.first + 300);
        autoreload_trigger_at(c.first + 600);
        EXPECT_FALSE(reload_pending_now()) << c.first << ": later triggers do not stop it again";
        uint32_t last = c.first + 600;
        // Just after the first trigger's delay the burst is still going on.
        EXPECT_FALSE(autoreload_ready_at(c.first + 760)) << c.first;
        // The wrap between the last trigger and now costs one millisecond.
        uint32_t ready_at = last + 751 + (last + 751 < last ? 1 : 0);
        EXPECT_FALSE(autoreload_ready_at(ready_at - 1)) << c.first;
        EXPECT_TRUE(autoreload_ready_at(ready_at)) << c.first;
        EXPECT_TRUE(autoreload_ready_at(ready_at + 10000)) << c.first;
    }
}

// A trigger at time 0 is stored as 1 (0 means "none pending").
TEST_F(Autoreload, TriggerAtZeroCountsAsPending) {
    autoreload_trigger_at(0);
    EXPECT_TRUE(autoreload_pending());
    EXPECT_FALSE(autoreload_ready_at(0)) << "the same millisecond is no quiet time";
    EXPECT_FALSE(autoreload_ready_at(751));
    EXPECT_TRUE(autoreload_ready_at(752));
    autoreload_reset();
    EXPECT_FALSE(autoreload_pending());
    EXPECT_FALSE(autoreload_ready_at(100000));
}

TEST_F(Autoreload, SuspendedOrDisabledTriggersDoNothing) {
    const uint32_t reasons[] = {AUTORELOAD_SUSPEND_REPL, AUTORELOAD_SUSPEND_BLE, AUTORELOAD_SUSPEND_USB,
                                AUTORELOAD_SUSPEND_WEB};
    for (uint32_t reason : reasons) {
        autoreload_suspend(reason);
        autoreload_trigger_at(1000);
        EXPECT_FALSE(autoreload_pending()) << reason;
        EXPECT_FALSE(reload_pending_now()) << reason;
        // Resuming a different reason keeps it suspended.
        autoreload_resume(~reason);
        autoreload_trigger_at(1000);
        EXPECT_FALSE(autoreload_pending()) << reason;
        autoreload_resume(reason);
        autoreload_trigger_at(1000);
        EXPECT_TRUE(autoreload_pending()) << reason;
        // A suspension after the trigger holds the rerun back, not forgets it.
        autoreload_suspend(reason);
        EXPECT_FALSE(autoreload_ready_at(5000)) << reason;
        autoreload_resume(reason);
        EXPECT_TRUE(autoreload_ready_at(5000)) << reason;
        autoreload_reset();
        om_handle_pending(OM_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
    }
    autoreload_disable();
    EXPECT_FALSE(autoreload_is_enabled());
    autoreload_trigger_at(1000);
    EXPECT_FALSE(autoreload_pending());
    EXPECT_FALSE(reload_pending_now());
    autoreload_trigger_at(1000);
    autoreload_enable();
    EXPECT_TRUE(autoreload_is_enabled());
    EXPECT_FALSE(autoreload_pending()) << "enabling forgets any trigger";
}

TEST_F(Autoreload, ReloadInitiateStopsTheProgramWithItsReason) {
    const supervisor_run_reason_t reasons[] = {RUN_REASON_SUPERVISOR_RELOAD, RUN_REASON_REPL_RELOAD,
                                               RUN_REASON_AUTO_RELOAD};
    for (supervisor_run_reason_t reason : reasons) {
        reload_initiate(reason);
        EXPECT_EQ(supervisor_get_run_reason(), reason);
        EXPECT_TRUE(reload_pending_now());
        om_handle_pending(OM_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
    }
}

// On the real clock: not ready before 750 ms have passed since the trigger
// (a lower bound, safe on a slow machine), ready some time after.
TEST_F(Autoreload, RealClockReadyAfterTheDelay) {
    uint64_t triggered = supervisor_ticks_ms64();
    autoreload_trigger();
    auto start = bgtest::clock_type::now();
    while (!autoreload_ready() && bgtest::ms_since(start) < 30000) {
        k_msleep(5);
    }
    uint64_t ready = supervisor_ticks_ms64();
    EXPECT_TRUE(autoreload_ready());
    EXPECT_GE(ready - triggered, 750u);
}

}  // namespace
