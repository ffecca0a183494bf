// Reboot. On the simulated board a warm reboot re-executes the process with
// the same arguments, after the devices (flash file, console) have saved
// their state; the console terminal is kept.
#pragma once

#define SYS_REBOOT_WARM 0
#define SYS_REBOOT_COLD 1

[[noreturn]] void sys_reboot(int type);
