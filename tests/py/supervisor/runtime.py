# supervisor.runtime's properties, RunReason members and their printing,
# the fixed module entries, and the refusals of what this board lacks.
import supervisor

rt = supervisor.runtime
print(type(rt).__name__, rt is supervisor.runtime, type(rt) is supervisor.Runtime)
print(rt.run_reason, rt.run_reason is supervisor.RunReason.STARTUP)
for name in ("STARTUP", "AUTO_RELOAD", "SUPERVISOR_RELOAD", "REPL_RELOAD"):
    member = getattr(supervisor.RunReason, name)
    print(name, member, repr(member), "%s" % member, member == rt.run_reason)
print(supervisor.SafeModeReason)

# Fixed and read-only values.
print(rt.usb_connected, rt.ble_workflow, rt.rgb_status_brightness)
print(type(rt.serial_connected).__name__, type(rt.serial_bytes_available).__name__,
      rt.serial_bytes_available >= 0)

# autoreload follows what is written, both ways.
start = rt.autoreload
for value in (True, False, 1, 0, True):
    rt.autoreload = value
    print("autoreload :=", value, "->", rt.autoreload)
rt.autoreload = start

def attempt(label, fn):
    try:
        print(label, "gave", fn())
    except Exception as e:
        print(label, type(e).__name__)

def write(name, value):
    def fn():
        setattr(rt, name, value)
    return fn

attempt("safe_mode_reason", lambda: rt.safe_mode_reason)
attempt("set ble_workflow", write("ble_workflow", True))
attempt("set rgb_status_brightness", write("rgb_status_brightness", 10))
attempt("set run_reason", write("run_reason", supervisor.RunReason.STARTUP))
attempt("set usb_connected", write("usb_connected", True))
attempt("set_usb_identification", lambda: supervisor.set_usb_identification("maker", "board"))
attempt("set_usb_identification no args", lambda: supervisor.set_usb_identification())
print(rt.ble_workflow, rt.rgb_status_brightness)
