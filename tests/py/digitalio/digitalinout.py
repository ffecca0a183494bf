# digitalio.DigitalInOut on the board's own lines (nothing wired to them):
# states, the electrical model, wrong-state access, deinit and `with`.
import board
import digitalio
import microcontroller
from digitalio import DigitalInOut, Direction, DriveMode, Pull

print(Direction.INPUT, Direction.OUTPUT, DriveMode.PUSH_PULL, DriveMode.OPEN_DRAIN)
print(repr(Pull.UP), repr(Pull.DOWN))
print([n for n in dir(digitalio) if not n.startswith("__")])

d = DigitalInOut(board.GP2)
print(d.direction, d.pull, d.direction is Direction.INPUT)

# an input reads its pull
d.switch_to_input(pull=Pull.UP)
print(d.pull, d.value)
d.pull = Pull.DOWN
print(d.pull, d.value)
d.switch_to_input(Pull.UP)
print(d.value)

# an output reads back what it drives
d.switch_to_output(True)
print(d.direction, d.value, d.drive_mode)
d.value = 0
print(d.value)
d.value = [1]
print(d.value)
d.switch_to_output(drive_mode=5)   # anything but OPEN_DRAIN is push-pull
print(d.drive_mode)
d.switch_to_output(value=True, drive_mode=DriveMode.OPEN_DRAIN)
print(d.drive_mode, d.value)
d.drive_mode = DriveMode.PUSH_PULL
print(d.drive_mode)

# direction = OUTPUT: level false, push-pull
d.switch_to_output(True, DriveMode.OPEN_DRAIN)
d.direction = Direction.INPUT
print(d.direction, d.pull)
d.direction = Direction.OUTPUT
print(d.value, d.drive_mode)


def attempt(what, f):
    try:
        f()
        print(what, "no error")
    except Exception as e:
        print(what, type(e).__name__, e)


attempt("pull on an output", lambda: d.pull)
attempt("set pull on an output", lambda: setattr(d, "pull", Pull.UP))
d.switch_to_input()
attempt("value on an input", lambda: setattr(d, "value", True))
attempt("drive_mode on an input", lambda: d.drive_mode)
attempt("set drive_mode on an input", lambda: setattr(d, "drive_mode", DriveMode.PUSH_PULL))
attempt("pull=1", lambda: d.switch_to_input(pull=1))
attempt("pull = 'up'", lambda: setattr(d, "pull", "up"))
attempt("direction = 1", lambda: setattr(d, "direction", 1))
attempt("unknown keyword", lambda: d.switch_to_output(level=1))
attempt("no pin", lambda: DigitalInOut())
attempt("not a pin", lambda: DigitalInOut(2))
attempt("keyword pin", lambda: DigitalInOut(pin=board.GP3))
attempt("two pins", lambda: DigitalInOut(board.GP3, board.GP4))

# open drain released: the line follows its pull (reconfigured as input, read back)
e = DigitalInOut(board.GP5)
e.switch_to_output(False, DriveMode.OPEN_DRAIN)
print(e.value)
e.deinit()
print(e.deinit())   # a second deinit does nothing
attempt("value after deinit", lambda: e.value)
attempt("direction after deinit", lambda: e.direction)
attempt("switch after deinit", lambda: e.switch_to_input())

# the Wi-Fi chip's line drives the on-board LED
with DigitalInOut(microcontroller.pin.PCYW43_GPIO_00) as led:
    led.direction = Direction.OUTPUT
    led.value = True
    print(led.value)
attempt("value after with", lambda: led.value)

# the block's exception propagates and deinit still runs
try:
    with DigitalInOut(board.GP6) as f:
        raise KeyError("inside")
except KeyError as exc:
    print("KeyError", exc)
attempt("value after a raising with", lambda: f.value)

# a line nothing drives and no pull holds reads low
print(DigitalInOut(board.GP7).value)
