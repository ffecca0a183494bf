// One simulated flash file for a whole test program, with the port heap and
// the flash device set up over it (the device keeps its geometry and its
// port-heap blocks for the life of the firmware, so it is set up once).
// The file is named after the suite and the process, starts erased, and is
// removed at the end.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "ports/zephyr-ks/sim/flash_sim.h"
#include "supervisor/flash.h"
#include "supervisor/port.h"

class FlashFileEnvironment : public ::testing::Environment {
public:
    explicit FlashFileEnvironment(const char *suite) : suite_(suite) {}

    void SetUp() override {
        port_heap_init();
        path_ = "/tmp/" + suite_ + "-test-" + std::to_string(getpid()) + ".bin";
        unlink(path_.c_str());
        ASSERT_EQ(flash_sim_open(path_.c_str()), 0);
        supervisor_flash_init();
        after_set_up();
    }
    void TearDown() override {
        before_tear_down();
        (void)supervisor_flash_release_cache();
        flash_sim_close();
        unlink(path_.c_str());
    }

protected:
    // What a suite adds once the device is up, and before it goes.
    virtual void after_set_up() {}
    virtual void before_tear_down() {}

private:
    std::string suite_;
    std::string path_;
};
