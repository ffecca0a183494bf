"""End-to-end: programs on the simulated board against the bus devices of
the bench (--wiring), some driven through its control channel (--control):
a sensor driver written in Python against the SHT3x-kind model, the EEPROM
across simulator restarts, SD cards made and checked with mtools and
fsck.fat, the rotary encoder, the UART looped back and on its own
pseudo-terminal, and the errors of sdcardio.

Usage: buses_e2e_test.py path/to/kestrun-sim
"""
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

SIM = None


class Control:
    """The control channel: one command, its reply lines."""

    def __init__(self, path, proc):
        deadline = time.monotonic() + 60
        while True:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                s.connect(path)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                s.close()
                if proc.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("no control socket")
                time.sleep(0.02)
        self.sock = s
        self.buf = b""

    def ok(self, command):
        self.sock.sendall(command.encode() + b"\n")
        self.sock.settimeout(30)
        while True:
            while b"\n" not in self.buf:
                data = self.sock.recv(4096)
                if not data:
                    raise EOFError(command)
                self.buf += data
            line, self.buf = self.buf.split(b"\n", 1)
            line = line.decode()
            if line == "ok" or line.startswith("ok "):
                return line[3:]
            if line.startswith("error"):
                raise AssertionError("%s: %s" % (command, line))

    def close(self):
        self.sock.close()


class Board:
    """The simulator running one program (--run) with a wiring file; the
    program's standard input steps it, its lines are read back."""

    def __init__(self, test, program, wiring, control=False, flash=True):
        self.test = test
        d = test.dir
        with open(os.path.join(d, "prog.py"), "w") as f:
            f.write(program)
        with open(os.path.join(d, "wiring.toml"), "w") as f:
            f.write(wiring)
        args = [SIM, "--run", os.path.join(d, "prog.py"), "--wiring", os.path.join(d, "wiring.toml"),
                "--log", os.path.join(d, "kernel.log")]
        if flash:
            args += ["--flash", os.path.join(d, "flash.bin")]
        self.control_path = os.path.join(d, "control.sock")
        if control:
            args += ["--control", self.control_path]
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        test.addCleanup(self.kill)
        self.control = Control(self.control_path, self.proc) if control else None
        self.out = b""

    def kill(self):
        if self.control is not None:
            self.control.close()
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        for f in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            f.close()

    def line(self, timeout=30):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.out:
            left = deadline - time.monotonic()
            r, _, _ = select.select([self.proc.stdout], [], [], max(left, 0))
            if not r:
                raise TimeoutError("no line from the program (have %r)" % self.out)
            data = os.read(self.proc.stdout.fileno(), 4096)
            if not data:
                raise EOFError("the program ended: %r %r" % (self.out, self.proc.stderr.read()))
            self.out += data
        line, self.out = self.out.split(b"\n", 1)
        return line.decode().rstrip("\r")

    def step(self):
        self.proc.stdin.write(b"\n")
        self.proc.stdin.flush()

    def finish(self):
        out, err = self.proc.communicate(timeout=60)
        self.test.assertEqual(self.proc.returncode, 0, (self.out + out).decode() + err.decode())
        return (self.out + out).decode().replace("\r\n", "\n")


def run(test, program, wiring):
    """Runs a program to its end; its output."""
    return Board(test, program, wiring).finish()


class Case(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ks-buses-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)


# A driver for the sensor, as a user would write it.
SENSOR_DRIVER = """
import board, time
from brenlow_bus_device.i2c_device import I2CDevice

def crc8(data):
    crc = 0xFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = ((crc << 1) ^ 0x31) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc

class SHT3x:
    def __init__(self, i2c, address=0x44):
        self.dev = I2CDevice(i2c, address)

    def measure(self):
        buf = bytearray(6)
        with self.dev as d:
            d.write(bytes([0x24, 0x00]))
        time.sleep(0.016)
        with self.dev as d:
            d.readinto(buf)
        for i in (0, 3):
            if crc8(buf[i:i + 2]) != buf[i + 2]:
                raise RuntimeError("CRC mismatch")
        t = -45 + 175 * (buf[0] << 8 | buf[1]) / 65535
        rh = 100 * (buf[3] << 8 | buf[4]) / 65535
        return t, rh

sensor = SHT3x(board.I2C0())
for _ in range(4):
    try:
        t, rh = sensor.measure()
        print("%.1f %.1f" % (t, rh))
    except RuntimeError as e:
        print(e)
    input()
"""


class Sensor(Case):
    def test_driver_reads_what_the_bench_sets_and_catches_a_corrupt_reading(self):
        b = Board(self, SENSOR_DRIVER, '[[i2c]]\nname = "th"\nkind = "sht3x"\n', control=True)
        t, rh = map(float, b.line().split())
        self.assertAlmostEqual(t, 22.5, delta=0.1)
        self.assertAlmostEqual(rh, 45.0, delta=0.1)
        b.control.ok("sensor th -10.4 81.5")
        b.step()
        self.assertEqual(b.line(), "-10.4 81.5")
        b.control.ok("corrupt th")
        b.step()
        self.assertEqual(b.line(), "CRC mismatch")
        b.step()
        self.assertEqual(b.line(), "-10.4 81.5")
        b.step()
        b.finish()


class Scan(Case):
    def test_scan_finds_exactly_the_wired_devices(self):
        wiring = ('[[i2c]]\nname = "rom"\nkind = "eeprom24"\nfile = "%s"\n'
                  '[[i2c]]\nname = "th"\nkind = "sht3x"\naddress = 0x45\n'
                  '[[i2c]]\nname = "imu"\nkind = "regmap"\naddress = 0x68\nbus = "i2c1"\n'
                  'values = [[0x75, 0x71]]\nread_only = [0x75]\n') % self.path("rom.bin")
        out = run(self, """
import board
for bus in (board.I2C0(), board.I2C1()):
    bus.try_lock()
    print([hex(a) for a in bus.scan()])
    bus.unlock()
i2c = board.I2C1()
i2c.try_lock()
buf = bytearray(1)
i2c.writeto(0x68, bytes([0x75, 0x00]))   # read-only: kept
i2c.writeto_then_readfrom(0x68, bytes([0x75]), buf)
print(hex(buf[0]))
i2c.writeto(0x68, bytes([0x10, 1, 2, 3]))
buf = bytearray(4)
i2c.writeto_then_readfrom(0x68, bytes([0x0F]), buf)
print(list(buf))
""", wiring)
        self.assertEqual(out, "['0x45', '0x50']\n['0x68']\n0x71\n[0, 1, 2, 3]\n")


class Eeprom(Case):
    WRITER = """
import board
from brenlow_bus_device.i2c_device import I2CDevice
rom = I2CDevice(board.I2C0(), 0x50)
data = b"persistent bytes over a page boundary!"
with rom as d:
    d.write(bytes([0x00, 0x3A]) + data)   # wraps within the 64-byte page
# acknowledge polling: the part answers again when its write cycle is done
polls = 0
while True:
    try:
        with rom as d:
            d.write(b"")
        break
    except OSError:
        polls += 1
print("busy", polls > 0)
"""
    READER = """
import board
from brenlow_bus_device.i2c_device import I2CDevice
rom = I2CDevice(board.I2C0(), 0x50)
buf = bytearray(64)
with rom as d:
    d.write_then_readinto(bytes([0x00, 0x00]), buf)
print(bytes(buf))
"""

    def test_contents_survive_a_restart_and_live_in_the_host_file(self):
        rom = self.path("rom.bin")
        wiring = '[[i2c]]\nname = "rom"\nkind = "eeprom24"\nfile = "%s"\nsize = 32768\npage = 64\n' % rom
        self.assertEqual(run(self, self.WRITER, wiring), "busy True\n")
        data = b"persistent bytes over a page boundary!"
        page = bytearray(b"\xff" * 64)
        for i, c in enumerate(data):
            page[(0x3A + i) % 64] = c
        with open(rom, "rb") as f:
            image = f.read()
        self.assertEqual(len(image), 32768)
        self.assertEqual(image[:64], bytes(page))
        self.assertEqual(image[64:], b"\xff" * (32768 - 64))
        self.assertEqual(run(self, self.READER, wiring), "%r\n" % bytes(page))


def mkfs(path, kib):
    subprocess.run(["mkfs.fat", "-C", path, str(kib)], check=True, capture_output=True)


SD_PROGRAM = """
import board, os, sdcardio, storage
sd = sdcardio.SDCard(board.SPI(), board.GP17)
print(sd.count())
try:
    os.mkdir("/sd")
except OSError:
    pass
storage.mount(storage.VfsFat(sd), "/sd")
print(sorted(os.listdir("/sd")))
print(open("/sd/HOST.TXT").read().strip())
with open("/sd/board.txt", "w") as f:
    for i in range(300):
        f.write("line %d written by the board\\n" % i)
os.mkdir("/sd/dir")
with open("/sd/dir/small.bin", "wb") as f:
    f.write(bytes(range(256)))
storage.umount("/sd")
sd.deinit()
print("done")
"""


class SdCard(Case):
    def round_trip(self, capacity, version):
        image = self.path("card.img")
        mkfs(image, 8192)
        host = self.path("host.txt")
        with open(host, "w") as f:
            f.write("made on the host\n")
        subprocess.run(["mcopy", "-i", image, host, "::HOST.TXT"], check=True)
        wiring = ('[[sdcard]]\nname = "sd"\ncs = "GP17"\nimage = "%s"\ncapacity = "%s"\nversion = %d\n'
                  % (image, capacity, version))
        out = run(self, SD_PROGRAM, wiring)
        self.assertEqual(out, "16384\n['HOST.TXT']\nmade on the host\ndone\n")
        fsck = subprocess.run(["fsck.fat", "-n", image], capture_output=True, text=True)
        self.assertEqual(fsck.returncode, 0, fsck.stdout + fsck.stderr)
        text = subprocess.run(["mtype", "-i", image, "::BOARD.TXT"], check=True, capture_output=True).stdout
        self.assertEqual(text.decode(), "".join("line %d written by the board\n" % i for i in range(300)))
        small = subprocess.run(["mtype", "-i", image, "::DIR/SMALL.BIN"], check=True, capture_output=True).stdout
        self.assertEqual(small, bytes(range(256)))

    def test_round_trip_standard_capacity(self):
        self.round_trip("standard", 2)

    def test_round_trip_high_capacity(self):
        self.round_trip("high", 2)

    def test_round_trip_version_one_card(self):
        self.round_trip("standard", 1)

    def test_errors(self):
        image = self.path("card.img")
        mkfs(image, 1024)
        program = """
import board, sdcardio
spi = board.SPI()
def attempt(f):
    try:
        r = f()
        print("ok", r)
    except OSError as e:
        print("OSError", e.args[0] if isinstance(e.args[0], int) else str(e))
    except Exception as e:
        print(type(e).__name__)
%s
"""
        cases = [
            # (fault, program lines, expected output)
            ("absent", "attempt(lambda: sdcardio.SDCard(spi, board.GP17))", "OSError no SD card\n"),
            ("version", "attempt(lambda: sdcardio.SDCard(spi, board.GP17))",
             "OSError couldn't determine SD card version\n"),
            ("init-timeout", "attempt(lambda: sdcardio.SDCard(spi, board.GP17))",
             "OSError timeout waiting for v2 card\n"),
            ("read-timeout", "sd = sdcardio.SDCard(spi, board.GP17)\n"
                             "attempt(lambda: sd.readblocks(0, bytearray(512)))\n"
                             "attempt(lambda: sd.readblocks(0, bytearray(1024)))\n"
                             "attempt(lambda: sd.writeblocks(3, bytes(512)))\n",
             "OSError 5\nOSError 5\nok None\n"),
            ("crc", "sd = sdcardio.SDCard(spi, board.GP17)\n"
                    "attempt(lambda: sd.writeblocks(3, bytes(512)))\n"
                    "attempt(lambda: sd.writeblocks(3, bytes(512)))\n"
                    "attempt(lambda: sd.sync())\n",
             "OSError 5\nok None\nok None\n"),
            ("busy", "sd = sdcardio.SDCard(spi, board.GP17)\n"
                     "attempt(lambda: sd.writeblocks(3, bytes(512)))\n",
             "OSError 5\n"),
            ("none", "sd = sdcardio.SDCard(spi, board.GP17, baudrate=1000000)\n"
                     "print(sd.count())\n"
                     "attempt(lambda: sd.readblocks(0, bytearray(100)))\n"
                     "attempt(lambda: sd.writeblocks(0, bytes(513)))\n"
                     "attempt(lambda: sd.readblocks(0, b'x' * 512))\n"
                     "attempt(lambda: sdcardio.SDCard(5, board.GP17))\n"
                     "attempt(lambda: sdcardio.SDCard(spi, 17))\n"
                     "sd.deinit()\n"
                     "sd.deinit()\n"
                     "attempt(lambda: sd.count())\n"
                     "attempt(lambda: sd.readblocks(0, bytearray(512)))\n",
             "2048\nValueError\nValueError\nTypeError\nTypeError\nTypeError\nValueError\nValueError\n"),
        ]
        for fault, lines, expected in cases:
            with self.subTest(fault=fault):
                wiring = '[[sdcard]]\nname = "sd"\ncs = "GP17"\nimage = "%s"\nfault = "%s"\n' % (image, fault)
                self.assertEqual(run(self, program % lines, wiring), expected)

    def test_faults_set_through_the_control_channel(self):
        image = self.path("card.img")
        mkfs(image, 1024)
        b = Board(self, """
import board, sdcardio
sd = sdcardio.SDCard(board.SPI(), board.GP17)
buf = bytearray(512)
for _ in range(2):
    input()
    try:
        sd.readblocks(0, buf)
        print("read", buf[510:512] == b"\\x55\\xaa")
    except OSError as e:
        print("OSError", e.args[0])
""", '[[sdcard]]\nname = "sd"\ncs = "GP17"\nimage = "%s"\n' % image, control=True)
        b.control.ok("sdcard sd read-timeout")
        b.step()
        self.assertEqual(b.line(), "OSError 5")
        b.control.ok("sdcard sd none")
        b.step()
        self.assertEqual(b.line(), "read True")
        b.finish()


class Encoder(Case):
    def test_counts_after_scripted_turns(self):
        b = Board(self, """
import board, rotaryio
enc = rotaryio.IncrementalEncoder(board.GP10, board.GP11)
half = rotaryio.IncrementalEncoder(board.GP12, board.GP13, divisor=2)
print(enc.position, enc.divisor, half.divisor)
while True:
    line = input()
    if line == "set":
        enc.position = 10
    if line == "end":
        break
    print(enc.position, half.position)
enc.deinit()
try:
    enc.position
except ValueError:
    print("ValueError")
""", '[[encoder]]\nname = "knob"\na = "GP10"\nb = "GP11"\n'
     '[[encoder]]\nname = "half"\na = "GP12"\nb = "GP13"\n', control=True)
        self.assertEqual(b.line(), "0 4 2")
        script = [
            ("turn knob 3", "3"), ("turn knob -1", "2"), ("turn knob 25 fast", "27"),
            ("turn knob -30 fast", "-3"), ("turn knob 1", "-2"),
        ]
        for command, expected in script:
            b.control.ok(command)
            b.step()
            self.assertEqual(b.line().split()[0], expected, command)
        b.control.ok("turn half 3")   # two steps per detent at divisor 2
        b.step()
        self.assertEqual(b.line(), "-2 6")
        b.proc.stdin.write(b"set\n")
        b.proc.stdin.flush()
        self.assertEqual(b.line(), "10 6")
        b.control.ok("turn knob -1")
        b.step()
        self.assertEqual(b.line(), "9 6")
        b.proc.stdin.write(b"end\n")
        b.proc.stdin.flush()
        self.assertEqual(b.finish(), "ValueError\n")


class Uart(Case):
    def test_loopback(self):
        out = run(self, """
import board
u = board.UART()
u.timeout = 0.1
print(u.timeout, u.in_waiting)
print(u.write(b"hello, uart\\n"))
print(u.in_waiting, u.readline())
print(u.read(5))
u.write(b"abc")
u.reset_input_buffer()
print(u.in_waiting)
u.timeout = None
print(u.timeout)
""", '[uart]\nto = "loopback"\n')
        self.assertEqual(out, "0.1 0\n12\n12 b'hello, uart\\n'\nb''\n0\nNone\n")

    def test_a_host_program_talks_through_the_pseudo_terminal(self):
        link = self.path("uart")
        b = Board(self, """
import board
u = board.UART()
print("ready")
line = u.readline()
u.write(b"echo: " + line)
print("got", line)
""", '[uart]\nto = "pty"\nlink = "%s"\n' % link)
        self.assertEqual(b.line(), "ready")
        fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
        try:
            os.write(fd, b"from the host\n")
            got = b""
            deadline = time.monotonic() + 30
            while not got.endswith(b"\n") and time.monotonic() < deadline:
                r, _, _ = select.select([fd], [], [], 1)
                if r:
                    got += os.read(fd, 100)
            self.assertEqual(got, b"echo: from the host\n")
        finally:
            os.close(fd)
        self.assertEqual(b.finish(), "got b'from the host\\n'\n")


def decode(vcd, decoder, annotations):
    """sigrok-cli's protocol decoder over the bus trace: the annotation
    lines, without the decoder's name."""
    out = subprocess.run(["sigrok-cli", "-I", "vcd", "-i", vcd, "-P", decoder, "-A", annotations],
                         check=True, capture_output=True, text=True).stdout
    return [line.split(": ", 1)[1] for line in out.splitlines() if ": " in line]


class UartAdapter(Case):
    def test_timeouts_and_the_interrupt_character(self):
        link = self.path("uart")
        b = Board(self, """
import board, time
u = board.UART()
u.timeout = 0.5
print("ready")
input()
t0 = time.monotonic()
got = u.read(5)             # three bytes queued: the fourth never comes
print(got, round(time.monotonic() - t0, 1))
print("waiting")
try:
    while True:
        time.sleep(0.05)    # the bytes stay queued until the interrupt character
except KeyboardInterrupt:
    print("KeyboardInterrupt", u.in_waiting)
""", '[uart]\nto = "pty"\nlink = "%s"\n' % link)
        self.assertEqual(b.line(), "ready")
        fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, fd)
        os.write(fd, b"abc")
        time.sleep(0.3)
        b.step()
        got, waited = b.line().rsplit(" ", 1)
        self.assertEqual(got, "b'abc'")
        self.assertGreaterEqual(float(waited), 0.5)
        self.assertLess(float(waited), 2.0)
        self.assertEqual(b.line(), "waiting")
        os.write(fd, b"xyz\x03")   # Ctrl-C drops what came before it and raises in the program
        self.assertEqual(b.line(), "KeyboardInterrupt 0")
        b.finish()


class WiringMistakes(Case):
    def test_bus_sections_report_their_mistakes(self):
        rom = self.path("rom.bin")
        cases = [
            ('[[i2c]]\nname = "x"\nkind = "thermo"\naddress = 0x40\n', "3:8: 'kind' is"),
            ('[[i2c]]\nname = "x"\nkind = "regmap"\n', "an I2C device needs its 'address'"),
            ('[[i2c]]\nname = "x"\nkind = "sht3x"\naddress = 0x80\n', "'address' must be from 8 to 119"),
            ('[[i2c]]\nname = "x"\nkind = "sht3x"\nbus = "i2c2"\n', "'bus' is"),
            ('[[i2c]]\nname = "a"\nkind = "sht3x"\n[[i2c]]\nname = "b"\nkind = "sht3x"\n',
             "two devices at address 0x44 of i2c0"),
            ('[[i2c]]\nname = "x"\nkind = "eeprom24"\nfile = "%s"\nsize = 3000\n' % rom, "no 24-series part"),
            ('[[i2c]]\nname = "x"\nkind = "sht3x"\nfile = "y"\n', "file"),
            ('[[sdcard]]\nname = "sd"\ncs = "GP17"\nimage = "%s"\n' % self.path("missing.img"),
             "cannot use"),
            ('[[sdcard]]\nname = "sd"\ncs = "GP17"\nimage = "%s"\nfault = "fire"\n' % rom, "unknown fault"),
            ('[uart]\nto = "modem"\n', "'to' is"),
            ('[[encoder]]\nname = "k"\na = "GP10"\n', "b"),
        ]
        with open(rom, "wb") as f:
            f.write(b"\xff" * 8192)
        for wiring, message in cases:
            with self.subTest(wiring=wiring):
                path = self.path("wiring.toml")
                with open(path, "w") as f:
                    f.write(wiring)
                p = subprocess.run([SIM, "--wiring", path, "--run", "/dev/null"], capture_output=True, text=True,
                                   timeout=60)
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertIn(path + ":", p.stderr)
                self.assertIn(message, p.stderr)


class Traces(Case):
    """With --trace the bus waveforms go to FILE-buses.vcd; sigrok's decoders
    must read back exactly what the program put on the wires."""

    def trace(self, program, wiring):
        trace = self.path("board.vcd")
        with open(self.path("prog.py"), "w") as f:
            f.write(program)
        with open(self.path("wiring.toml"), "w") as f:
            f.write(wiring)
        p = subprocess.run([SIM, "--run", self.path("prog.py"), "--wiring", self.path("wiring.toml"), "--trace", trace,
                            "--log", self.path("kernel.log")], capture_output=True, text=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertTrue(os.path.exists(trace))
        return self.path("board-buses.vcd"), p.stdout

    def test_i2c(self):
        vcd, out = self.trace("""
import board
for bus in (board.I2C0(), board.I2C1()):
    bus.try_lock()
i2c = board.I2C0()
i2c.writeto(0x68, bytes([0x10, 0xA5, 0x5A]))
b = bytearray(3)
i2c.writeto_then_readfrom(0x68, bytes([0x10]), b)
print(b.hex())
try:
    i2c.writeto(0x23, b"\\x01")
except OSError as e:
    print("OSError", e.args[0])
try:
    board.I2C1().readfrom_into(0x44, bytearray(1))   # no measurement waiting; unseen on i2c0
except OSError as e:
    print("OSError", e.args[0])
print(board.I2C0().probe(0x68))
""", '[[i2c]]\nname = "imu"\nkind = "regmap"\naddress = 0x68\nvalues = [[0x12, 0x77]]\n'
     '[[i2c]]\nname = "th"\nkind = "sht3x"\nbus = "i2c1"\n')
        self.assertEqual(out, "a55a77\nOSError 5\nOSError 5\nTrue\n")
        got = [a for a in decode(vcd, "i2c:scl=I2C0_SCL:sda=I2C0_SDA",
                                 "i2c=start:repeat-start:stop:ack:nack:address-read:address-write:data-read:data-write")
               if a not in ("Write", "Read")]
        expected = ["Start", "Address write: 68", "ACK", "Data write: 10", "ACK", "Data write: A5", "ACK",
                    "Data write: 5A", "ACK", "Stop",
                    "Start", "Address write: 68", "ACK", "Data write: 10", "ACK", "Start repeat", "Address read: 68",
                    "ACK", "Data read: A5", "ACK", "Data read: 5A", "ACK", "Data read: 77", "NACK", "Stop",
                    "Start", "Address write: 23", "NACK", "Stop",
                    "Start", "Address write: 68", "ACK", "Stop"]
        self.assertEqual(got, expected)
        got1 = [a for a in decode(vcd, "i2c:scl=I2C1_SCL:sda=I2C1_SDA", "i2c=address-read:ack:nack") if a != "Read"]
        self.assertEqual(got1, ["Address read: 44", "NACK"])   # no measurement waiting

    def test_scan_probes_every_address_from_8_to_119_once(self):
        vcd, out = self.trace("""
import board
i2c = board.I2C1()
i2c.try_lock()
print([hex(a) for a in i2c.scan()])
i2c.probe(0x3C)
try:
    i2c.writeto(0x3C, b"")
except OSError as e:
    print("OSError", e.args[0])
""", '[[i2c]]\nname = "imu"\nkind = "regmap"\naddress = 0x68\nbus = "i2c1"\n')
        self.assertEqual(out, "['0x68']\nOSError 5\n")
        got = decode(vcd, "i2c:scl=I2C1_SCL:sda=I2C1_SDA", "i2c=start:stop:ack:nack:address-write")
        transactions = " ".join(a for a in got if a != "Write").split("Stop")
        transactions = [t.strip() for t in transactions if t.strip()]
        scan = ["Start Address write: %02X %s" % (a, "ACK" if a == 0x68 else "NACK") for a in range(8, 120)]
        self.assertEqual(transactions[:112], scan)
        # A zero-length write is the probe's transfer.
        self.assertEqual(transactions[112:], ["Start Address write: 3C NACK"] * 2)

    def test_spi_in_every_mode(self):
        vcd, out = self.trace("""
import board, digitalio
from brenlow_bus_device.spi_device import SPIDevice
spi = board.SPI()
cs = digitalio.DigitalInOut(board.GP17)
for mode in range(4):
    dev = SPIDevice(spi, cs, baudrate=500000, polarity=mode >> 1, phase=mode & 1)
    with dev as s:
        s.write(bytes([0x40 + mode, 0x00, 0xFF, 0x81, 0x3C]))
        r = bytearray(2)
        s.readinto(r, write_value=0xA5)
print("done")
""", '[[sdcard]]\nname = "sd"\ncs = "GP17"\nimage = "%s"\nfault = "absent"\n' % self.card())
        self.assertEqual(out, "done\n")
        for mode in range(4):
            with self.subTest(mode=mode):
                spec = "spi:clk=SPI_SCK:mosi=SPI_MOSI:miso=SPI_MISO:cs=SPI_CS_GP17:cpol=%d:cpha=%d" % (mode >> 1,
                                                                                                     mode & 1)
                mosi = decode(vcd, spec, "spi=mosi-data")
                miso = decode(vcd, spec, "spi=miso-data")
                # Each transaction is decoded in its own mode; find this one's.
                sent = ["%02X" % (0x40 + mode), "00", "FF", "81", "3C", "A5", "A5"]
                self.assertIn(sent, [mosi[i:i + 7] for i in range(len(mosi))])
                self.assertEqual(set(miso), {"FF"})   # no card answers

    def card(self):
        image = self.path("card.img")
        mkfs(image, 1024)
        return image

    def test_sd_card_commands_and_the_open_multi_block_write(self):
        vcd, out = self.trace("""
import board, sdcardio
sd = sdcardio.SDCard(board.SPI(), board.GP17, baudrate=1000000)
sd.writeblocks(10, bytes([0xAB]) * 512)
sd.writeblocks(11, bytes([0xCD]) * 512)
sd.sync()
b = bytearray(512)
sd.readblocks(11, b)
print(b[0] == 0xCD)
""", '[[sdcard]]\nname = "sd"\ncs = "GP17"\nimage = "%s"\ncapacity = "standard"\n' % self.card())
        self.assertEqual(out, "True\n")
        mosi = [int(b, 16) for b in decode(vcd, "spi:clk=SPI_SCK:mosi=SPI_MOSI:miso=SPI_MISO:cs=SPI_CS_GP17",
                                           "spi=mosi-data")]
        def crc7(data):
            crc = 0
            for byte in data:
                for bit in range(7, -1, -1):
                    crc = (crc << 1) & 0xFF
                    if ((byte >> bit) & 1) ^ ((crc >> 7) & 1):
                        crc ^= 0x09
            return crc & 0x7F

        def frames(index):
            """Where the command frames of CMDindex start (the frame's CRC7 must hold)."""
            return [i for i in range(len(mosi) - 5)
                    if mosi[i] == 0x40 | index and mosi[i + 5] == (crc7(mosi[i:i + 5]) << 1 | 1)]
        self.assertEqual(len(frames(0)), 1)
        cmd25 = frames(25)
        self.assertEqual(len(cmd25), 1, "blocks 10 and 11 go in one multi-block write")
        self.assertEqual(mosi[cmd25[0] + 1:cmd25[0] + 5], list((10 * 512).to_bytes(4, "big")))
        rest = mosi[cmd25[0]:]
        self.assertEqual(rest.count(0xFC), 2)   # two data tokens
        stop = rest.index(0xFD)
        self.assertGreater(stop, rest.index(0xCD))   # sync sent the stop token after block 11
        cmd17 = frames(17)
        self.assertEqual(len(cmd17), 1)
        self.assertGreater(cmd17[0], cmd25[0] + stop)
        with open(self.card_image(), "rb") as f:
            f.seek(10 * 512)
            self.assertEqual(f.read(1024), bytes([0xAB]) * 512 + bytes([0xCD]) * 512)

    def card_image(self):
        return self.path("card.img")

    def test_uart(self):
        vcd, out = self.trace("""
import board
u = board.UART()
u.timeout = 0.2
u.write(b"Kestrun\\x00\\xff\\n")
print(u.read(10))
""", '[uart]\nto = "loopback"\n')
        sent = b"Kestrun\x00\xff\n"
        self.assertEqual(out, "%r\n" % sent)
        expected = ["%02X" % b for b in sent]
        self.assertEqual(decode(vcd, "uart:tx=UART0_TX:baudrate=115200", "uart=tx-data"), expected)
        self.assertEqual(decode(vcd, "uart:rx=UART0_RX:baudrate=115200", "uart=rx-data"), expected)


if __name__ == "__main__":
    SIM = os.path.abspath(sys.argv.pop(1))
    unittest.main()
