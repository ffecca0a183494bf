"""End-to-end: the simulated bench (--wiring, --control, --trace).

Groups (the second argument), each a ctest entry of its own:
  blink     the board booted over its console runs a blink program; the
            test watches the LED on the control channel and reads the edges
            back from the VCD trace with sigrok-cli
  button    a button pressed and released through the control channel is
            seen by the program, with its bounce in the trace
  wiring    mistakes in the wiring file and unusable trace or socket paths:
            exit status and message
  control   the line protocol: replies, errors, several clients, events
  conflict  two drivers against each other and a floating read, reported in
            the kernel log
  pull      buttons with a pull resistor on the bench
  quit      the trace complete and the socket gone after Ctrl-\\ and the end
            of piped input

Usage: bench_e2e_test.py path/to/kestrun-sim GROUP
"""
import os
import pty
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "console"))
from console_client import CTRL_D, Board  # noqa: E402
from bench_client import Control  # noqa: E402

SIM = None
TICKS_PER_SECOND = 10000
# A sleep never ends early, but a loaded two-core machine running the
# sanitized build may end it late.
LATE = 0.4

WIRING = """\
[[led]]
name = "red"
pin = "GP15"

[[button]]
name = "b1"
pin = "GP14"
to = "GND"
bounce_ms = 5

[[wire]]
from = "GP2"
to = "GP3"
"""


def sigrok_columns(vcd):
    """The trace read by sigrok-cli: {channel name: [level per tick]}, tick 0
    being uptime 0."""
    out = subprocess.run(["sigrok-cli", "-I", "vcd:skip=0", "-i", vcd, "-O", "csv"], check=True,
                         capture_output=True, text=True).stdout
    names, rows = None, []
    for line in out.splitlines():
        if line.startswith("; Channels"):
            names = [n.strip() for n in line.split(":", 1)[1].split(",")]
        elif line and line[0] in "01":
            rows.append(line.split(","))
    assert names is not None, "no channel list in sigrok's output:\n" + out[:2000]
    return {name: [int(r[i]) for r in rows] for i, name in enumerate(names)}


def edges(samples):
    """(tick, new level) of every change."""
    return [(i, samples[i]) for i in range(1, len(samples)) if samples[i] != samples[i - 1]]


class BenchDir:
    """A directory of its own for one simulator's files."""

    def __init__(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="ks-bench-")
        self.dir = self.tmp.name
        self.control = os.path.join(self.dir, "control")
        self.trace = os.path.join(self.dir, "trace.vcd")
        self.log = os.path.join(self.dir, "kernel.log")

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def close(self):
        self.tmp.cleanup()


class HostRun:
    """kestrun-sim --run PROGRAM with the bench options; stopped on close."""

    def __init__(self, bench, program, wiring=WIRING, extra=()):
        self.bench = bench
        args = [SIM, "--log", bench.log, "--control", bench.control, *extra]
        if wiring is not None:
            args += ["--wiring", bench.write("wiring.toml", wiring)]
        args += ["--run", bench.write("program.py", program)]
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.controls = []

    def control(self):
        c = Control(self.bench.control, proc=self.proc)
        self.controls.append(c)
        return c

    def expect_line(self, text):
        line = self.proc.stdout.readline().decode()
        if line != text + "\n":
            raise AssertionError("the program printed %r, not %r" % (line, text))

    def kernel_log(self):
        with open(self.bench.log, errors="replace") as f:
            return f.read()

    def close(self):
        for c in self.controls:
            c.close()
        self.proc.stdin.close()
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()


# Runs until the test stops it.
IDLE_PROGRAM = "import time\nprint('ready')\nwhile True:\n    time.sleep(1)\n"


class BenchTest(unittest.TestCase):
    def setUp(self):
        self.bench = BenchDir()
        self.addCleanup(self.bench.close)

    def host_run(self, program=IDLE_PROGRAM, **kw):
        run = HostRun(self.bench, program, **kw)
        self.addCleanup(run.close)
        return run

    def board(self, wiring=WIRING):
        args = ["--wiring", self.bench.write("wiring.toml", wiring), "--control", self.bench.control,
                "--trace", self.bench.trace]
        board = Board(SIM, args)
        self.addCleanup(board.close)
        return board


class Blink(BenchTest):
    PROGRAM = b"""\
import time, board, digitalio, microcontroller
led = digitalio.DigitalInOut(board.GP15)
led.switch_to_output(False)
onboard = digitalio.DigitalInOut(microcontroller.pin.PCYW43_GPIO_00)
onboard.switch_to_output(True)
for i in range(6):
    led.value = not led.value
    time.sleep(0.5)
print("done", led.value)
"""

    def test_blink_seen_on_the_control_channel_and_in_the_trace(self):
        board = self.board()
        board.enter_friendly_prompt()
        control = Control(self.bench.control)
        self.addCleanup(control.close)
        self.assertEqual(control.ok("watch red"), "off")
        self.assertEqual(control.ok("get LED"), "off")
        board.enter_raw_prompt()
        out, err = board.raw_paste(self.PROGRAM)
        self.assertEqual((out, err), (b"done False\r\n", b""))
        events = [control.event() for _ in range(6)]
        self.assertEqual([e[:2] for e in events], [["red", s] for s in ("on", "off") * 3])
        self.assertEqual(control.ok("get red"), "off")
        self.assertEqual(control.ok("get GP15"), "0")
        self.assertEqual(control.ok("get LED"), "on")   # the board's own LED, on the Wi-Fi chip's line 0
        self.assertEqual(control.ok("get PCYW43_GPIO_00"), "1")
        event_times = [float(e[2]) for e in events]
        control.close()
        board.close()   # SIGTERM: the trace is flushed as the simulator stops

        columns = sigrok_columns(self.bench.trace)
        for name in ("red", "GP15"):
            with self.subTest(signal=name):
                e = edges(columns[name])
                self.assertEqual([level for _, level in e], [1, 0] * 3, e)
                gaps = [(b[0] - a[0]) / TICKS_PER_SECOND for a, b in zip(e, e[1:])]
                for gap in gaps:
                    self.assertGreaterEqual(gap, 0.4995, gaps)
                    self.assertLess(gap, 0.5 + LATE, gaps)
        # The events carry the same clock as the trace.
        for (tick, _), seconds in zip(edges(columns["red"]), event_times):
            self.assertAlmostEqual(tick / TICKS_PER_SECOND, seconds, delta=0.02)
        on = edges(columns["PCYW43_GPIO_00"])
        self.assertEqual([level for _, level in on], [1])
        self.assertEqual([level for _, level in edges(columns["LED"])], [1])

    def test_without_a_wiring_file_only_the_board_led_exists(self):
        run = self.host_run(
            "import digitalio, microcontroller\n"
            "led = digitalio.DigitalInOut(microcontroller.pin.PCYW43_GPIO_00)\n"
            "led.switch_to_output(True)\n" + IDLE_PROGRAM, wiring=None)
        run.expect_line("ready")
        control = run.control()
        data, final = control.command("list")
        self.assertEqual((data, final), (["part LED led PCYW43_GPIO_00 on"], "ok"))
        self.assertEqual(control.ok("get LED"), "on")


class Button(BenchTest):
    PROGRAM = b"""\
import time, board, digitalio
btn = digitalio.DigitalInOut(board.GP14)
btn.switch_to_input(pull=digitalio.Pull.UP)
print("ready", btn.value)
while btn.value:
    time.sleep(0.001)
print("pressed")
time.sleep(0.05)
while not btn.value:
    time.sleep(0.001)
print("released")
"""

    def test_a_press_through_the_control_channel_is_seen_by_the_program(self):
        board = self.board()
        board.enter_friendly_prompt()
        control = Control(self.bench.control)
        self.addCleanup(control.close)
        board.enter_raw_prompt()
        board.send(self.PROGRAM + CTRL_D)
        board.expect(b"OK")
        board.read_until(b"ready True\r\n")
        self.assertEqual(control.ok("watch GP14"), "1")
        self.assertEqual(control.ok("get b1"), "released")
        self.assertEqual(control.ok("press b1"), "pressed")
        self.assertEqual(control.ok("get b1"), "pressed")
        self.assertEqual(control.ok("get GP14"), "0")
        board.read_until(b"pressed\r\n")
        self.assertEqual(control.ok("release b1"), "released")
        board.read_until(b"released\r\n")
        out, err = board._output_and_error(30)
        self.assertEqual((out, err), (b"", b""))
        # The bounce: closed, open, closed, open, closed on the press, and
        # the other way round on the release.
        changes = [control.event()[:2] for _ in range(10)]
        self.assertEqual(changes, [["GP14", v] for v in "0101010101"])
        control.close()
        board.close()
        # Floating (sigrok reads z as 0) until the pull-up, then the bounces.
        e = edges(sigrok_columns(self.bench.trace)["GP14"])
        self.assertEqual([level for _, level in e], [1] + [0, 1] * 5)
        # Each bounce lasts its 5 ms (host sleeps never end early; a loaded
        # machine may make them late, but not by a second).
        for first, last in ((e[1], e[5]), (e[6], e[10])):
            self.assertGreaterEqual(last[0] - first[0], 5 * TICKS_PER_SECOND // 1000 - 1, e)
            self.assertLess(last[0] - first[0], TICKS_PER_SECOND, e)


# (what, wiring file text, message after "FILE:") ; every one exits with status 1.
WIRING_ERRORS = [
    ("unknown section", '[[lamp]]\nname = "a"\n', "1:3: unknown section 'lamp' (known: led, button, wire, wifi, i2c, sdcard, uart, encoder)"),
    ("unknown key", '[[led]]\nname = "a"\npin = "GP1"\ncolour = "red"\n',
     "4:1: unknown key 'colour' (known: name, pin, active)"),
    ("unknown pin", '[[led]]\nname = "a"\npin = "GP23"\n', "3:7: unknown pin 'GP23'"),
    ("a line of the Wi-Fi chip", '[[led]]\nname = "a"\npin = "PCYW43_GPIO_01"\n',
     "3:7: PCYW43_GPIO_01 is a line of the Wi-Fi chip, not a pin of the board's header"),
    ("missing pin", '[[button]]\nname = "b"\nto = "GND"\n', "1:1: missing key 'pin'"),
    ("pin not a string", '[[led]]\nname = "a"\npin = 15\n', "3:7: 'pin' must be a string"),
    ("bad polarity", '[[led]]\nname = "a"\npin = "GP1"\nactive = "yes"\n', "4:10: 'active' is \"high\""),
    ("the board LED's name", '[[led]]\nname = "LED"\npin = "GP1"\n', "2:8: the name 'LED' is taken"),
    ("a pin's name", '[[led]]\nname = "GP3"\npin = "GP1"\n', "2:8: the name 'GP3' is taken"),
    ("a name twice", '[[led]]\nname = "a"\npin = "GP1"\n[[button]]\nname = "a"\npin = "GP2"\nto = "GND"\n',
     "5:8: the name 'a' is taken"),
    ("a name with a blank", '[[led]]\nname = "a b"\npin = "GP1"\n', "2:8: part name 'a b' must be"),
    ("button to nowhere", '[[button]]\nname = "b"\npin = "GP2"\nto = "GROUND"\n', "4:6: 'to' is \"GND\" or \"VCC\""),
    ("bounce too long", '[[button]]\nname = "b"\npin = "GP2"\nto = "GND"\nbounce_ms = 500\n',
     "5:13: 'bounce_ms' must be from 0 to 100, not 500"),
    ("a pull that is no pull", '[[button]]\nname = "b"\npin = "GP2"\nto = "GND"\npull = "weak"\n',
     "5:8: 'pull' is \"none\", \"up\" or \"down\", not \"weak\""),
    ("bounce as text", '[[button]]\nname = "b"\npin = "GP2"\nto = "GND"\nbounce_ms = "5"\n',
     "5:13: 'bounce_ms' must be an integer"),
    ("a wire to itself", '[[wire]]\nfrom = "GP4"\nto = "board.GP4"\n', "3:6: a wire from GP4 to itself"),
    ("a section that is no table", 'led = 5\n', "1:7: expected a table ([name]) or a list of tables"),
    ("buttons to both supplies on one net",
     '[[button]]\nname = "down"\npin = "GP2"\nto = "GND"\n[[button]]\nname = "up"\npin = "GP3"\nto = "VCC"\n'
     '[[wire]]\nfrom = "GP2"\nto = "GP3"\n',
     "5:1: button 'up' (to VCC) is on one net with button 'down' (to GND): pressing both would short the supply"),
    ("TOML syntax", '[[led]\nname = "a"\n', "1:"),
]


class Wiring(BenchTest):
    def start(self, *args):
        return subprocess.run([SIM, *args, "--run", self.bench.write("p.py", "print('ran')\n")],
                              capture_output=True, text=True, timeout=60)

    def test_mistakes_are_reported_with_their_position(self):
        for what, text, message in WIRING_ERRORS:
            with self.subTest(what):
                path = self.bench.write("wiring.toml", text)
                r = self.start("--wiring", path)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(path + ":" + message, r.stderr)
                self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                self.assertEqual(r.stdout, "")

    def test_a_good_file_starts(self):
        r = self.start("--wiring", self.bench.write("wiring.toml", WIRING))
        self.assertEqual((r.returncode, r.stdout), (0, "ran\n"), r.stderr)

    def test_unusable_paths(self):
        missing = os.path.join(self.bench.dir, "none", "x")
        not_socket = self.bench.write("plain", "")
        cases = [
            ("missing wiring file", ["--wiring", missing],
             missing + ": cannot read the wiring file: No such file or directory"),
            ("trace in a missing directory", ["--trace", missing], "cannot open trace file '%s'" % missing),
            ("control path is a plain file", ["--control", not_socket],
             "control socket path '%s' exists and is not a socket" % not_socket),
        ]
        for what, args, message in cases:
            with self.subTest(what):
                r = self.start(*args)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(message, r.stderr)
        self.assertEqual(os.path.getsize(not_socket), 0)

    def test_a_control_socket_in_use_is_refused_and_a_stale_one_replaced(self):
        run = self.host_run()
        run.expect_line("ready")
        r = self.start("--control", self.bench.control)
        self.assertEqual(r.returncode, 1)
        self.assertIn("control socket '%s' is in use by another simulator" % self.bench.control, r.stderr)
        run.close()   # SIGTERM: the socket's name goes with it
        self.assertFalse(os.path.exists(self.bench.control))
        stale = socket.socket(socket.AF_UNIX)
        stale.bind(self.bench.control)   # bound, never listening: as left by a killed simulator
        stale.close()
        r = self.start("--control", self.bench.control)
        self.assertEqual((r.returncode, r.stdout), (0, "ran\n"), r.stderr)


# (command, final reply line, or a prefix ending in "...")
CONTROL_REPLIES = [
    ("bogus", "error unknown command 'bogus' (try 'help')"),
    ("press", "error usage: press BUTTON"),
    ("press b1 now", "error usage: press BUTTON"),
    ("press nothing", "error no part 'nothing' (try 'list')"),
    ("press red", "error 'red' is a led, not a button"),
    ("release LED", "error 'LED' is a led, not a button"),
    ("set GP2", "error usage: set PIN 0|1|z"),
    ("set GP99 1", "error no pin 'GP99'"),
    ("set GP2 2", "error the level is 0, 1 or z, not '2'"),
    ("get", "error usage: get PIN|PART"),
    ("get nothing", "error no pin or part 'nothing' (try 'list')"),
    ("watch nothing", "error no pin or part 'nothing' (try 'list')"),
    ("get " + " ".join(["w"] * 20), "error too many words (at most 16)"),
    ("get GP2", "ok z"),
    ("set GP2 1", "ok 1"),
    ("get GP3", "ok 1"),            # wired to GP2
    ("get board.GP3", "ok 1"),
    ("get PGPIO0_03", "ok 1"),
    ("set GP3 0", "ok x"),          # against the channel's own high on GP2
    ("set GP2 z", "ok 0"),
    ("set GP3 z", "ok z"),
    ("get A0", "ok z"),
    ("get red", "ok off"),
    ("list", "ok"),
    ("help", "ok"),
]


class ControlChannel(BenchTest):
    def test_replies_and_errors(self):
        run = self.host_run()
        run.expect_line("ready")
        c = run.control()
        for command, expected in CONTROL_REPLIES:
            with self.subTest(command):
                data, final = c.command(command)
                self.assertEqual(final, expected)
        data, final = c.command("list")
        self.assertEqual(data, ["part LED led PCYW43_GPIO_00 off", "part red led GP15 off",
                                "part b1 button GP14 released", "net GP2 GP3"])
        data, final = c.command("help")
        self.assertEqual([d.split()[0] for d in data],
                         ["set", "get", "watch", "unwatch", "list", "help", "press", "release", "sensor", "corrupt",
                          "sdcard", "turn"])

    def test_long_and_blank_lines(self):
        run = self.host_run()
        run.expect_line("ready")
        c = run.control()
        c.send(b"get " + b"x" * 600 + b"\n\n   \nget GP2\n")
        self.assertEqual(c.reply(), ([], "error line too long (at most 511 bytes)"))
        self.assertEqual(c.reply(), ([], "ok z"))   # the blank lines had no reply

    def test_events_go_to_the_clients_that_watch(self):
        run = self.host_run()
        run.expect_line("ready")
        a, b, quiet = run.control(), run.control(), run.control()
        self.assertEqual(a.ok("watch GP26"), "z")
        self.assertEqual(b.ok("watch board.A0"), "z")   # the same pin by another name
        self.assertEqual(quiet.ok("set A0 1"), "1")
        self.assertEqual(quiet.ok("set A0 0"), "0")
        for c in (a, b):
            self.assertEqual([c.event()[:2] for _ in range(2)], [["GP26_A0", "1"], ["GP26_A0", "0"]])
        self.assertEqual(a.ok("unwatch GP26"), "0")
        self.assertEqual(quiet.ok("set A0 z"), "z")
        self.assertEqual(b.event()[:2], ["GP26_A0", "z"])
        self.assertEqual(a.ok("get A0"), "z")    # and no event came before the reply
        self.assertEqual(a.events, [])
        self.assertEqual(quiet.events, [])

    def test_a_client_that_goes_away_does_not_disturb_the_others(self):
        run = self.host_run()
        run.expect_line("ready")
        gone = run.control()
        gone.ok("watch GP5")
        gone.send(b"set GP5 1\n")
        gone.close()
        c = run.control()
        self.assertEqual(c.ok("get GP5"), "1")
        self.assertEqual(c.ok("set GP5 z"), "z")


class ButtonWithPull(BenchTest):
    WIRING = '[[button]]\nname = "up"\npin = "GP9"\nto = "GND"\npull = "up"\n' \
             '[[button]]\nname = "down"\npin = "GP10"\nto = "VCC"\npull = "down"\n'
    PROGRAM = """\
import sys, board, digitalio
up = digitalio.DigitalInOut(board.GP9)
down = digitalio.DigitalInOut(board.GP10)
print("ready")
while True:
    sys.stdin.readline()
    print(up.value, down.value)
"""

    def test_the_bench_resistor_holds_a_released_button(self):
        run = HostRun(self.bench, self.PROGRAM, wiring=self.WIRING)
        self.addCleanup(run.close)
        run.expect_line("ready")
        c = run.control()
        self.assertEqual((c.ok("get GP9"), c.ok("get GP10")), ("1", "0"))
        for command, expected in (("", "True False"), ("press up", "False False"), ("press down", "False True"),
                                  ("release up", "True True")):
            with self.subTest(command or "released"):
                if command:
                    c.ok(command)
                run.proc.stdin.write(b"\n")
                run.proc.stdin.flush()
                run.expect_line(expected)


class Conflict(BenchTest):
    PROGRAM = """\
import time, board, digitalio
out = digitalio.DigitalInOut(board.GP6)
out.switch_to_output(True)
floating = digitalio.DigitalInOut(board.GP7)
print(floating.value, floating.value)
print("ready")
while True:
    time.sleep(1)
"""

    def test_conflicts_and_floating_reads_in_the_kernel_log(self):
        run = self.host_run(self.PROGRAM)
        run.expect_line("False False")
        run.expect_line("ready")
        c = run.control()
        self.assertEqual(c.ok("set GP6 0"), "x")
        self.assertEqual(c.ok("set GP6 0"), "x")   # still the same conflict
        self.assertEqual(c.ok("set GP6 z"), "1")
        self.assertEqual(c.ok("set GP6 0"), "x")   # a new one
        log = run.kernel_log()
        report = "conflict on GP6: output GP6 drives high while the control channel drives low"
        self.assertEqual(log.count(report), 2, log)
        self.assertEqual(log.count("gpio-port@0 line 7 read while floating"), 1, log)


class Quit(BenchTest):
    """The trace is complete and the socket gone however the simulator
    ends: Ctrl-\\ on the terminal console, the end of piped input."""
    LINE = b"import board, digitalio; d = digitalio.DigitalInOut(board.GP15); d.switch_to_output(True)\r"

    def start(self, stdin):
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        args = [SIM, "--flash", os.path.join(self.bench.dir, "flash.bin"), "--log", self.bench.log,
                "--wiring", self.bench.write("wiring.toml", WIRING), "--control", self.bench.control,
                "--trace", self.bench.trace]
        proc = subprocess.Popen(args, stdin=slave if stdin is None else stdin, stdout=slave,
                                stderr=subprocess.DEVNULL)

        def stop():
            if proc.poll() is None:
                proc.kill()
            proc.wait()
        self.addCleanup(stop)
        received = [b""]

        def read_until(marker, timeout=60):
            deadline = time.monotonic() + timeout
            while marker not in received[0]:
                ready, _, _ = select.select([master], [], [], max(0.0, deadline - time.monotonic()))
                if not ready:
                    self.fail("waiting for %r; received %r" % (marker, received[0]))
                received[0] += os.read(master, 4096)
        return proc, master, read_until

    def check_trace(self):
        self.assertFalse(os.path.exists(self.bench.control))
        e = edges(sigrok_columns(self.bench.trace)["red"])
        self.assertEqual([level for _, level in e], [1])

    def test_the_quit_key(self):
        proc, master, read_until = self.start(None)
        read_until(b"Press any key")
        os.write(master, b"\r")
        read_until(b">>> ")
        os.write(master, self.LINE)
        read_until(b"switch_to_output(True)\r\n>>> ")
        os.write(master, b"\x1c")
        self.assertEqual(proc.wait(60), 0)
        self.check_trace()

    def test_the_end_of_piped_input(self):
        keys = self.bench.write("keys", "\r" + self.LINE.decode())
        with open(keys, "rb") as stdin:
            proc, master, read_until = self.start(stdin)
            read_until(b"switch_to_output(True)\r\n>>> ")
            self.assertEqual(proc.wait(60), 0)
        self.check_trace()


def main():
    global SIM
    SIM = sys.argv[1]
    group = sys.argv[2]
    classes = {"blink": Blink, "button": Button, "wiring": Wiring, "control": ControlChannel, "conflict": Conflict,
               "pull": ButtonWithPull, "quit": Quit}
    if shutil.which("sigrok-cli") is None and group in ("blink", "button", "quit"):
        print("sigrok-cli is missing (tools/setup.sh installs it)", file=sys.stderr)
        sys.exit(1)
    suite = unittest.TestLoader().loadTestsFromTestCase(classes[group])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
