# microcontroller.cpu and the module's enums.
import microcontroller

cpu = microcontroller.cpu
print(type(cpu) is microcontroller.Processor)
print(cpu.frequency, cpu.temperature, cpu.voltage)
uid = cpu.uid
print(type(uid), len(uid))
print(uid == cpu.uid, uid is cpu.uid)
uid[0] ^= 0xFF   # a copy: the next read is unchanged
print(uid != cpu.uid)
print(cpu.reset_reason)
print(cpu.reset_reason is microcontroller.ResetReason.UNKNOWN)
for name in ("frequency", "uid", "voltage"):
    try:
        setattr(cpu, name, 1)
    except AttributeError:
        print("AttributeError", name)

R = microcontroller.ResetReason
for m in (R.POWER_ON, R.BROWNOUT, R.SOFTWARE, R.DEEP_SLEEP_ALARM, R.RESET_PIN, R.WATCHDOG, R.UNKNOWN, R.RESCUE_DEBUG):
    print(m)
print(R.POWER_ON is R.POWER_ON, R.POWER_ON == R.BROWNOUT)

M = microcontroller.RunMode
print(M.UF2, M.NORMAL, M.SAFE_MODE, M.BOOTLOADER)
print(repr(M.NORMAL), M.NORMAL is M.NORMAL, M.NORMAL == M.SAFE_MODE)
print(microcontroller.watchdog)
print(sorted(n for n in dir(microcontroller) if not n.startswith("__")))
