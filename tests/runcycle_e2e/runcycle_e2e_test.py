"""End-to-end: the run cycle of the simulated board on a real drive.

Every test makes its own flash file, puts files on the drive with mtools
before the boot (the host runner, `kestrun-sim --run` with `--flash`, makes
the fresh drive first), boots the board over its pseudo-terminal console,
checks the console byte for byte, stops the board and checks the drive with
mtools and `fsck.fat -n`. The run cycle's texts are read from main.h and
main.cpp, where the firmware defines them, so they cannot drift apart.

Usage: runcycle_e2e_test.py path/to/kestrun-sim
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(HERE, "..", "console"))
from console_client import BANNER_RE, CTRL_C, CTRL_D, Board  # noqa: E402

SIM = None
PART_OFFSET = 0x181000
VOLUME_SECTORS = 5096     # the drive's FAT partition (before the record and scratch pages)
MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")
BOOT_TIMEOUT = 60.0       # generous: CI runs sanitized builds on two cores
BOARD_ID = b"raspberrypi_rpi_pico2_w_zephyr"
UID_RE = rb"UID:[0-9A-F]{64}\r\n"


def _source(name):
    with open(os.path.join(ROOT, name), encoding="utf-8") as f:
        return f.read()


def _c_string(text):
    return text.encode().decode("unicode_escape").encode("latin-1")


def board_message(name):
    """A message of main.h as the console shows it (LF sent as CR LF)."""
    m = re.search(r'#define %s OM_ERROR_TEXT\("((?:[^"\\]|\\.)*)"\)' % name, _source("main.h"))
    if m is None:
        raise AssertionError("%s is not defined in main.h" % name)
    return _c_string(m.group(1)).replace(b"\n", b"\r\n")


def raw_message(name):
    """A message of main.h as stored (line ends not cooked)."""
    return board_message(name).replace(b"\r\n", b"\n")


def _clear_line():
    m = re.search(r'#define CLEAR_LINE "([^"]*)"', _source("main.cpp"))
    if m is None:
        raise AssertionError("CLEAR_LINE is not defined in main.cpp")
    return _c_string(m.group(1))


CLEAR = _clear_line()
FILE_OUTPUT = board_message("MSG_FILE_OUTPUT")
DONE = board_message("MSG_DONE_RUNNING")
SOFT_REBOOT = board_message("MSG_SOFT_REBOOT")
DOUBLE_EXTENSION = board_message("MSG_DOUBLE_EXTENSION")
PRESS_ANY_KEY = board_message("MSG_PRESS_ANY_KEY")
# The key wait: the auto-reload line (either state), an empty line, the key prompt.
WAIT = (re.escape(CLEAR) + b"(?:" + re.escape(board_message("MSG_AUTORELOAD_ON")) + b"|"
        + re.escape(board_message("MSG_AUTORELOAD_OFF")) + b")\r\n" + re.escape(PRESS_ANY_KEY))


def ran(name, output):
    """What the console shows for one file run: header, then its output."""
    return CLEAR + name + FILE_OUTPUT + output


def program_run(name, output):
    """A program run that ends normally, up to and including the key wait."""
    return re.escape(ran(name, output) + DONE) + WAIT


def tool(*args, check=True):
    done = subprocess.run(args, env=MTOOLS_ENV, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    if check and done.returncode != 0:
        raise AssertionError("%s failed (%d): %s" % (args[0], done.returncode, done.stdout.decode(errors="replace")))
    return done


class RunCycle(unittest.TestCase):
    def setUp(self):
        for name in ("mcopy", "mdel", "mmd", "mtype", "mdir", "fsck.fat"):
            if shutil.which(name) is None:
                self.skipTest("%s is not installed" % name)
        self.fresh()

    def fresh(self):
        """A new flash file with a fresh drive (each case of a table gets one)."""
        self.dir = tempfile.TemporaryDirectory(prefix="ks-runcycle-")
        self.addCleanup(self.dir.cleanup)
        self.flash = os.path.join(self.dir.name, "flash.bin")
        self.image = "%s@@%#x" % (self.flash, PART_OFFSET)
        self.banner = None
        self.make_drive()

    # ---- The drive ----

    def make_drive(self):
        """A fresh drive on the blank flash file, made by the host runner."""
        empty = os.path.join(self.dir.name, "empty.py")
        open(empty, "w").close()
        subprocess.run([SIM, "--run", empty, "--flash", self.flash, "--log", os.path.join(self.dir.name, "run.log")],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=60)

    def put(self, path, text):
        local = os.path.join(self.dir.name, "put.tmp")
        with open(local, "wb") as f:
            f.write(text.encode() if isinstance(text, str) else text)
        tool("mcopy", "-o", "-i", self.image, local, "::" + path)

    def mkdir(self, path):
        tool("mmd", "-i", self.image, "::" + path)

    def delete(self, path):
        tool("mdel", "-i", self.image, "::" + path)

    def read(self, path):
        return tool("mtype", "-i", self.image, "::" + path).stdout

    def exists(self, path):
        return tool("mdir", "-b", "-i", self.image, "::" + path, check=False).returncode == 0

    def partition(self):
        with open(self.flash, "rb") as f:
            f.seek(PART_OFFSET)
            return f.read(VOLUME_SECTORS * 512)

    def assert_fsck_clean(self):
        part = os.path.join(self.dir.name, "part.img")
        with open(part, "wb") as f:
            f.write(self.partition())
        done = tool("fsck.fat", "-n", part, check=False)
        self.assertEqual(done.returncode, 0, done.stdout.decode(errors="replace"))

    # ---- The board ----

    def boot(self):
        board = Board(SIM, flash=self.flash)
        self.addCleanup(board.close)
        return board

    def expect_boot_header(self, board):
        """The start-up lines up to the boot files; returns the header as
        /boot_out.txt holds it (no line clearing)."""
        board.expect(CLEAR + CLEAR, BOOT_TIMEOUT)
        m = board.read_match(re.compile(b"^(" + BANNER_RE.pattern + b")\r\nBoard ID:" + re.escape(BOARD_ID)
                                        + b"\r\n" + UID_RE), BOOT_TIMEOUT)
        self.banner = m.group(1)
        return m.group(0)

    def expect_re(self, board, pattern, timeout=BOOT_TIMEOUT):
        """The next bytes must match pattern (anchored); returns the match."""
        return board.read_match(re.compile(b"^" + pattern, re.S), timeout)

    def expect_prompt(self, board):
        board.expect(b"\r\n" + self.banner + b"\r\n>>> ", BOOT_TIMEOUT)

    def stop(self, board):
        """SIGTERM, as a user quits the simulator; the flash file is synced."""
        board.proc.send_signal(signal.SIGTERM)
        self.assertEqual(board.proc.wait(30), 128 + signal.SIGTERM, board.kernel_log())

    def boot_to_wait(self, name, output):
        """Boots with no boot.py; the program runs and the board waits."""
        board = self.boot()
        self.expect_boot_header(board)
        self.expect_re(board, program_run(name, output))
        self.assertEqual(board.received, b"")
        return board


class ProgramFiles(RunCycle):
    # Which file runs: the first of the program list, else the first of the
    # double-extension list with its warning after the output.
    def test_program_file_choice(self):
        cases = [
            ({"/code.txt": "print('from txt')\n"}, [], b"code.txt", b"from txt\r\n", b""),
            ({"/main.py": "print('from main')\n"}, ["/code.py"], b"main.py", b"from main\r\n", b""),
            ({"/code.py.txt": "print('doubled')\n", "/main.txt.py": "print('later')\n"}, ["/code.py"],
             b"code.py.txt", b"doubled\r\n", DOUBLE_EXTENSION),
        ]
        for files, deleted, name, output, warning in cases:
            with self.subTest(name=name):
                self.fresh()
                for path in deleted:
                    self.delete(path)
                for path, text in files.items():
                    self.put(path, text)
                board = self.boot()
                self.expect_boot_header(board)
                self.expect_re(board, re.escape(ran(name, output) + warning + DONE) + WAIT)
                self.stop(board)
                self.assert_fsck_clean()

    # A package under /lib: code.py imports it and a module from it; the
    # package's own relative import works too.
    def test_package_under_lib(self):
        self.mkdir("/lib/pkg")
        self.put("/lib/pkg/__init__.py", "NAME = 'pkg'\n")
        self.put("/lib/pkg/mod.py", "from . import helper\nVALUE = helper.BASE * 7\n")
        self.put("/lib/pkg/helper.py", "BASE = 6\n")
        self.put("/code.py", "import pkg\nfrom pkg import mod\nprint(pkg.NAME, mod.VALUE, mod.__name__)\n")
        board = self.boot_to_wait(b"code.py", b"pkg 42 pkg.mod\r\n")
        self.stop(board)
        self.assert_fsck_clean()


class BootOutput(RunCycle):
    def boot_out(self, boot_output):
        """Boots to the key wait; returns what /boot_out.txt must hold:
        the header and boot.py's run as the console showed them."""
        board = self.boot()
        header = self.expect_boot_header(board)
        self.expect_re(board, re.escape(ran(b"boot.py", boot_output)) + re.escape(ran(b"code.py", b"Hello World!\r\n")
                                                                                 + DONE) + WAIT)
        self.stop(board)
        self.assert_fsck_clean()
        return header + b"boot.py" + FILE_OUTPUT + boot_output

    # boot.py's output is captured; an unchanged capture leaves every byte of
    # the drive alone; a changed one rewrites the file, also when the new
    # capture is the old file's beginning (the comparison reads one byte more).
    def test_rewritten_only_when_changed(self):
        self.put("/boot.py", "print('x')\nprint('y')\n")
        expected = self.boot_out(b"x\r\ny\r\n")
        self.assertEqual(self.read("/boot_out.txt"), expected)
        before = self.partition()
        self.assertEqual(self.boot_out(b"x\r\ny\r\n"), expected)
        self.assertEqual(self.partition(), before, "an unchanged capture rewrote the drive")

        self.put("/boot.py", "print('x')\n")
        shorter = self.boot_out(b"x\r\n")
        self.assertTrue(expected.startswith(shorter))
        self.assertEqual(self.read("/boot_out.txt"), shorter)

    # A boot.py printing 2 KB: the console shows all of it; the file keeps the
    # first 512 - (marker + 1) bytes, the marker and a newline: 512 bytes.
    def test_capture_is_capped(self):
        self.put("/boot.py", "for i in range(45):\n    print('line', i, '=' * 40)\n")
        lines = b"".join(b"line %d %s\r\n" % (i, b"=" * 40) for i in range(45))
        self.assertGreater(len(lines), 2000)
        full = self.boot_out(lines)
        marker = raw_message("MSG_BOOT_TRUNCATED")
        content = self.read("/boot_out.txt")
        self.assertEqual(len(content), 512)
        self.assertEqual(content, full[:512 - len(marker) - 1] + marker + b"\n")

    # With the default permissions a program only reads the drive (EROFS);
    # boot.py's remount makes it writable for the program. The boot output
    # file is written either way.
    def test_remount_in_boot_lets_the_program_write(self):
        program = ("try:\n"
                   "    with open('/out.txt', 'w') as f:\n"
                   "        f.write('from code.py')\n"
                   "    print('written')\n"
                   "except OSError as e:\n"
                   "    print('errno', e.args[0])\n")
        cases = [
            ("", b"errno 30\r\n", None),
            ("import storage\nstorage.remount('/', readonly=False)\n", b"written\r\n", b"from code.py"),
        ]
        for boot, output, content in cases:
            with self.subTest(boot=boot):
                self.fresh()
                self.put("/boot.py", boot)
                self.put("/code.py", program)
                board = self.boot()
                header = self.expect_boot_header(board)
                self.expect_re(board, re.escape(ran(b"boot.py", b"")) + program_run(b"code.py", output))
                self.stop(board)
                self.assertEqual(self.read("/boot_out.txt"), header + b"boot.py" + FILE_OUTPUT)
                if content is None:
                    self.assertFalse(self.exists("/out.txt"))
                else:
                    self.assertEqual(self.read("/out.txt"), content)
                self.assert_fsck_clean()

    # A boot.py that fails after its remount: the traceback is captured and
    # the program still runs with the new permissions. The program leaves a
    # file open; the cleanup after its run closes it, so it is on the drive.
    def test_failing_boot_py_and_a_file_left_open(self):
        self.put("/boot.py", "import storage\nstorage.remount('/', readonly=False)\nprint('remounted')\n1 / 0\n")
        self.put("/code.py", "f = open('/open.txt', 'w')\nf.write('never closed')\nprint('leaving')\n")
        failure = (b'remounted\r\nTraceback (most recent call last):\r\n  File "boot.py", line 4, in <module>\r\n'
                   b"ZeroDivisionError: division by zero\r\n")
        board = self.boot()
        header = self.expect_boot_header(board)
        self.expect_re(board, re.escape(ran(b"boot.py", failure)) + program_run(b"code.py", b"leaving\r\n"))
        self.stop(board)
        self.assertEqual(self.read("/boot_out.txt"), header + b"boot.py" + FILE_OUTPUT + failure)
        self.assertEqual(self.read("/open.txt"), b"never closed")
        self.assert_fsck_clean()


class Cycle(RunCycle):
    # sys.exit() ends the program: the done message, then the prompt at once
    # (no key wait), whatever the exit value.
    def test_exit_goes_straight_to_the_prompt(self):
        for call in ("sys.exit()", "sys.exit(3)", "raise SystemExit"):
            with self.subTest(call=call):
                self.fresh()
                self.put("/code.py", "import sys\nprint('before')\n%s\nprint('after')\n" % call)
                board = self.boot()
                self.expect_boot_header(board)
                board.expect(ran(b"code.py", b"before\r\n") + DONE, BOOT_TIMEOUT)
                self.expect_prompt(board)
                self.assertEqual(board.line(b"1 + 1"), b"2\r\n")
                self.stop(board)
                self.assert_fsck_clean()

    # Ctrl-C stops a running program with its traceback, the done message
    # and the key wait; a key opens the prompt and runs repl.py there (its
    # names are visible); Ctrl-D at the prompt soft-reboots and runs the
    # program again, but not boot.py.
    def test_interrupt_prompt_and_soft_reboot(self):
        self.put("/boot.py", "print('boot ran')\n")
        self.put("/repl.py", "print('repl ran')\nFROM_REPL = 6 * 7\n")
        self.put("/code.py", "print('looping')\nwhile True: pass\n")
        board = self.boot()
        self.expect_boot_header(board)
        board.expect(ran(b"boot.py", b"boot ran\r\n") + ran(b"code.py", b"looping\r\n"), BOOT_TIMEOUT)
        board.send(CTRL_C)
        self.expect_re(board, re.escape(b'Traceback (most recent call last):\r\n  File "code.py", line 2, in <module>\r\n'
                                        b"KeyboardInterrupt: \r\n" + DONE) + WAIT)
        board.send(b"k")
        board.expect(ran(b"repl.py", b"repl ran\r\n"), BOOT_TIMEOUT)
        self.expect_prompt(board)
        self.assertEqual(board.line(b"FROM_REPL"), b"42\r\n")
        board.send(CTRL_D)
        board.expect(b"\r\n" + SOFT_REBOOT + ran(b"code.py", b"looping\r\n"), BOOT_TIMEOUT)
        board.send(CTRL_C)
        board.read_until(PRESS_ANY_KEY, BOOT_TIMEOUT)
        self.stop(board)
        self.assert_fsck_clean()

    # Nothing a run changes reaches the next run: the current directory
    # (a /lib/code.py would run if it did), sys.path, imported modules, and
    # a filesystem the program mounted over /sd. Checked after Ctrl-D at the
    # key wait and at the prompt, whose interpreter is fresh as well.
    def test_cleanup_after_every_run(self):
        self.put("/lib/code.py", "print('the current directory leaked')\n")
        self.put("/lib/marker.py", "X = 1\n")
        self.put("/code.py", (
            "import os, sys, storage\n"
            "print(os.getcwd(), sys.path, 'marker' in sys.modules, os.listdir('/sd'))\n"
            "import marker\n"
            "class RAMBlockDevice:\n"
            "    def __init__(self, n):\n"
            "        self.n = n\n"
            "        self.blocks = {}\n"
            "    def readblocks(self, n, buf):\n"
            "        for i in range(len(buf) // 512):\n"
            "            buf[i * 512:(i + 1) * 512] = self.blocks.get(n + i, bytes(512))\n"
            "    def writeblocks(self, n, buf):\n"
            "        for i in range(len(buf) // 512):\n"
            "            self.blocks[n + i] = buf[i * 512:(i + 1) * 512]\n"
            "    def ioctl(self, op, arg):\n"
            "        if op == 4:\n"
            "            return self.n\n"
            "        if op == 5:\n"
            "            return 512\n"
            "dev = RAMBlockDevice(128)\n"
            "storage.VfsFat.mkfs(dev)\n"
            "storage.mount(storage.VfsFat(dev), '/sd')\n"
            "with open('/sd/ram.txt', 'w') as f:\n"
            "    f.write('in RAM')\n"
            "sys.path.pop(0)\n"
            "sys.path.append('/elsewhere')\n"
            "os.chdir('/lib')\n"
            "print(os.getcwd(), sys.path, 'marker' in sys.modules, os.listdir('/sd'))\n"))
        clean = b"/ ['', '/', '/lib'] False ['placeholder.txt']\r\n"
        changed = b"/lib ['/', '/lib', '/elsewhere'] True ['ram.txt']\r\n"
        board = self.boot_to_wait(b"code.py", clean + changed)
        for _ in range(2):
            board.send(CTRL_D)
            self.expect_re(board, re.escape(SOFT_REBOOT) + program_run(b"code.py", clean + changed))
        board.send(b"\r")
        self.expect_prompt(board)
        self.assertEqual(board.line(b"import os, sys"), b"")
        cases = [
            (b"os.getcwd()", b"'/'\r\n"),
            (b"sys.path", b"['', '/', '/lib']\r\n"),
            (b"'marker' in sys.modules", b"False\r\n"),
            (b"os.listdir('/sd')", b"['placeholder.txt']\r\n"),
            (b"'RAMBlockDevice' in globals()", b"False\r\n"),
        ]
        for text, out in cases:
            with self.subTest(text=text):
                self.assertEqual(board.line(text), out)
        self.stop(board)
        self.assert_fsck_clean()


class Stopping(RunCycle):
    # SIGTERM while the program runs (after it closed a file) and while the
    # board waits for a key: the flash file is consistent, the file is
    # there, and the next boot reads it.
    def test_sigterm_keeps_the_drive_consistent(self):
        for loop in (True, False):
            with self.subTest(running=loop):
                self.fresh()
                self.put("/boot.py", "import storage\nstorage.remount('/', readonly=False)\n")
                self.put("/code.py", "with open('/kept.txt', 'w') as f:\n    f.write('kept ' * 200)\n"
                         "print('closed')\n" + ("while True: pass\n" if loop else ""))
                board = self.boot()
                self.expect_boot_header(board)
                board.expect(ran(b"boot.py", b"") + ran(b"code.py", b"closed\r\n"), BOOT_TIMEOUT)
                if not loop:
                    self.expect_re(board, re.escape(DONE) + WAIT)
                self.stop(board)
                self.assert_fsck_clean()
                self.assertEqual(self.read("/kept.txt"), b"kept " * 200)

                self.put("/code.py", "print(len(open('/kept.txt').read()))\n")
                board = self.boot()
                self.expect_boot_header(board)
                self.expect_re(board, re.escape(ran(b"boot.py", b"")) + program_run(b"code.py", b"1000\r\n"))
                self.stop(board)
                self.assert_fsck_clean()


if __name__ == "__main__":
    SIM = sys.argv.pop(1)
    unittest.main()
