// The simulated board's power and reset: the cause of the last reset
// (zephyr/drivers/hwinfo.h), the retained memory kept across a warm reset
// (zephyr/drivers/retained_mem.h) and the BOOTSEL button
// (zephyr/drivers/bootsel.h).
//
// A warm reboot re-executes the process; the before-reboot hook hands the
// retained bytes to the new process image in its environment
// (POWER_SIM_ENV), which the start takes and removes again. A start without
// it is a power-on: the retained bytes are 0, except for the saved word the
// command line may set (--saved-word), and the options that describe the
// power-up (--reset-cause, --hold-boot-button) apply. After a warm reboot
// they do not: the cause is a software reset and the button is released.
#pragma once

#include <cstdint>

#define POWER_SIM_ENV "KS_SIM_RETAINED"
#define POWER_SIM_RETAINED_SIZE 32u

// Parses the power-up options' values: 0, or -EINVAL naming nothing (the
// caller reports the option). saved_word: a C number up to 0xFFFFFFFF;
// reset_cause: "brownout" or "hard-fault". Null means absent.
int power_sim_check_saved_word(const char *text, uint32_t *word);
int power_sim_check_reset_cause(const char *text);
// Starts the board's power state from the options and the environment;
// registers the hook that carries the retained bytes over a warm reboot.
void power_sim_start(void);
// Presses (true) or releases the BOOTSEL button.
void power_sim_set_boot_button(bool pressed);
