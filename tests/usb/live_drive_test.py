"""End-to-end: the live USB drive of a running board.

Each test boots the simulated board with `--usb-drive DIR` (a FUSE mount
of its own in a fresh temporary directory) and the pseudo-terminal
console, changes the drive through DIR/drive.img with host tools (mtools,
fsck.fat) or plain writes and fsync, and watches the console: auto-reload
after a host write of file data, no reload for the boot sector or while
the prompt runs, one reload for a burst, the write arbitration between the
host and Python both ways, a running program seeing the host's new file,
eject and re-attach. The board is stopped and the mount checked
gone after every test, whatever happened; a mount left behind is taken
down and fails the test.

Usage: live_drive_test.py path/to/kestrun-sim
"""
import os
import re
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "console"))
sys.path.insert(0, os.path.join(HERE, "..", "runcycle_e2e"))
from console_client import CTRL_D, Board  # noqa: E402
from runcycle_e2e_test import DONE, FILE_OUTPUT, SOFT_REBOOT, board_message  # noqa: E402

SIM = None
MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")
STOPPED = board_message("MSG_AUTORELOAD_STOPPED")
PRESS_ANY_KEY = board_message("MSG_PRESS_ANY_KEY")
DELAY = 0.75
# Generous: a sanitized build on a loaded two-core machine. A passing test
# waits only as long as the board takes.
MARGIN = 20.0
# How long "nothing happens" is watched for.
QUIET = 2.5


def mounted(path):
    path = os.path.realpath(path)
    with open("/proc/mounts") as f:
        return any(line.split()[1] == path for line in f)


class LiveDrive(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="ks-usb-")
        self.addCleanup(self.tmp.cleanup)
        self.mnt = os.path.join(self.tmp.name, "usb")
        os.mkdir(self.mnt)
        self.file = os.path.join(self.mnt, "drive.img")
        self.flash = os.path.join(self.tmp.name, "flash.bin")
        self.board = None
        self.addCleanup(self.stop_board)

    def stop_board(self):
        try:
            if self.board is not None:
                self.board.close()
        finally:
            self.board = None
            if mounted(self.mnt):
                subprocess.run(["umount", "-l", self.mnt], check=False)
                self.fail("the drive was still mounted after the simulator stopped")

    def start(self):
        self.board = Board(SIM, ["--usb-drive", self.mnt], flash=self.flash)
        deadline = time.monotonic() + 60
        while not os.path.exists(self.file):
            self.assertLess(time.monotonic(), deadline, "the drive file never appeared:\n" + self.board.kernel_log())
            time.sleep(0.05)

    def boot(self, code=None, boot_py=None):
        """Boots on a fresh drive with the live drive mounted. With code
        alone, code.py is copied in through the live drive and the board
        reloads it (the console is read up to the reload). With boot_py,
        both files are copied in and the board is restarted, since boot.py
        runs at start-up only."""
        self.start()
        if boot_py is not None:
            self.board.read_until(PRESS_ANY_KEY, timeout=60)
            self.put("boot.py", boot_py)
            self.put("code.py", code or "")
            self.stop_board()
            self.start()
        elif code is not None:
            self.board.read_until(PRESS_ANY_KEY, timeout=60)
            self.put("code.py", code)
            self.board.read_until(SOFT_REBOOT, timeout=MARGIN)

    def mtools(self, *args, check=True):
        done = subprocess.run(args, env=MTOOLS_ENV, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        if check and done.returncode != 0:
            self.fail("%s failed (%d): %s" % (args[0], done.returncode, done.stdout.decode(errors="replace")))
        return done

    def put(self, name, text, check=True):
        src = os.path.join(self.tmp.name, name.replace("/", "_"))
        with open(src, "w") as f:
            f.write(text)
        return self.mtools("mcopy", "-o", "-i", self.file, src, "::" + name, check=check)

    def read(self, name):
        return self.mtools("mtype", "-i", self.file, "::" + name).stdout

    def fsck_clean(self):
        done = subprocess.run(["fsck.fat", "-n", self.file], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(done.returncode, 0, done.stdout.decode(errors="replace"))

    def quiet(self, seconds=QUIET):
        """What the console shows in the next seconds (taken from the
        received text)."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if self.board._read_some(0.05) is None:
                break
        text, self.board.received = self.board.received, b""
        return text

    def sector_of_root_directory(self):
        with open(self.file, "rb") as f:
            boot = f.read(512)
        reserved = int.from_bytes(boot[14:16], "little")
        fats = boot[16]
        per_fat = int.from_bytes(boot[22:24], "little")
        self.assertEqual(boot[510:512], b"\x55\xaa", "the file starts with the FAT boot sector")
        return reserved + fats * per_fat

    def rewrite_sector(self, sector):
        """Writes a sector back unchanged and syncs: a host write that changes nothing."""
        fd = os.open(self.file, os.O_RDWR)
        try:
            data = os.pread(fd, 512, sector * 512)
            os.pwrite(fd, data, sector * 512)
            os.fsync(fd)
        finally:
            os.close(fd)

    # ---- Auto-reload -------------------------------------------------------------

    def test_new_program_copied_in_runs_after_the_reload_delay(self):
        counter = "import time\ni = 0\nwhile True:\n    print('tick', i)\n    i += 1\n    time.sleep(0.2)\n"
        self.boot(code=counter)
        self.board.read_until(b"tick 2\r\n", timeout=MARGIN)
        start = time.monotonic()
        self.put("code.py", "print('second program', 6 * 7)\n")
        text = self.board.read_until(b"second program 42\r\n", timeout=DELAY + MARGIN)
        elapsed = time.monotonic() - start
        self.assertIn(STOPPED + SOFT_REBOOT, text)
        self.assertLess(elapsed, DELAY + MARGIN)
        self.assertEqual(text.count(SOFT_REBOOT), 1)
        self.board.read_until(DONE, timeout=MARGIN)
        self.fsck_clean()
        self.assertEqual(self.read("code.py"), b"print('second program', 6 * 7)\n")

    def test_burst_of_writes_reloads_once_after_the_last(self):
        self.boot(code="import time\nprint('started')\nwhile True:\n    time.sleep(1)\n")
        self.board.read_until(b"started\r\n", timeout=MARGIN)
        sector = self.sector_of_root_directory()
        # 20 writes of file-system data 60 ms apart: the burst lasts longer
        # than the delay, yet the program reruns once, after the last one.
        for _ in range(20):
            self.rewrite_sector(sector)
            time.sleep(0.06)
        last = time.monotonic()
        text = self.board.read_until(b"started\r\n", timeout=DELAY + MARGIN)
        self.assertGreater(time.monotonic() - last, DELAY - 0.1, "the rerun came before the burst had settled")
        text += self.quiet()
        self.assertEqual(text.count(STOPPED), 1, text)
        self.assertEqual(text.count(SOFT_REBOOT), 1, text)
        self.fsck_clean()

    def test_boot_sector_writes_do_not_reload(self):
        self.boot(code="import time\nprint('started')\nwhile True:\n    time.sleep(1)\n")
        self.board.read_until(b"started\r\n", timeout=MARGIN)
        self.rewrite_sector(0)
        self.assertNotIn(STOPPED, self.quiet())

    def test_prompt_holds_auto_reload_off(self):
        self.boot()
        self.board.send(b"\r")
        self.board.read_until(b">>> ", timeout=MARGIN)
        self.put("code.py", "print('from the host')\n")
        self.assertNotIn(STOPPED, self.quiet())
        self.assertEqual(self.board.line(b"6 * 7"), b"42\r\n")
        self.board.send(CTRL_D)
        self.board.read_until(b"from the host\r\n", timeout=MARGIN)

    def test_autoreload_switched_off_by_the_program(self):
        self.boot(code="import supervisor, time\nsupervisor.runtime.autoreload = False\nprint('off')\n"
                       "while True:\n    time.sleep(1)\n")
        self.board.read_until(b"off\r\n", timeout=MARGIN)
        self.put("data.txt", "x\n")
        self.assertNotIn(STOPPED, self.quiet())

    # ---- Arbitration -------------------------------------------------------------------

    def test_arbitration_matrix(self):
        probe = ("try:\n    with open('/py.txt', 'w') as f:\n        f.write('python')\n    print('python wrote')\n"
                 "except OSError as e:\n    print('python errno', e.args[0])\n")
        cases = [
            # boot.py, what Python's write prints, whether the host may write
            ("", b"python errno 30\r\n", True),
            ("import storage\nstorage.remount('/', readonly=False)\n", b"python wrote\r\n", False),
        ]
        for boot_py, python_says, host_writes in cases:
            with self.subTest(boot_py=boot_py):
                self.boot(code=probe, boot_py=boot_py or None)
                self.board.read_until(python_says, timeout=MARGIN)
                self.board.read_until(PRESS_ANY_KEY, timeout=MARGIN)
                mode = stat.S_IMODE(os.stat(self.file).st_mode)
                self.assertEqual(mode, 0o644 if host_writes else 0o444)
                with open(self.file, "rb") as f:
                    before = f.read()
                done = self.put("host.txt", "host\n", check=False)
                self.assertEqual(done.returncode == 0, host_writes, done.stdout)
                if host_writes:
                    self.assertEqual(self.read("host.txt"), b"host\n")
                else:
                    with open(self.file, "rb") as f:
                        self.assertEqual(f.read(), before, "a refused host write changed the volume")
                    self.assertEqual(self.read("py.txt"), b"python")   # Python's file, seen by the host
                    # The write-protected unit refuses writes outright.
                    with self.assertRaises(OSError):
                        os.open(self.file, os.O_RDWR)
                self.fsck_clean()
                self.stop_board()
                os.unlink(self.flash)

    def test_usb_drive_cannot_be_disabled(self):
        self.boot(boot_py="import storage\ntry:\n    storage.disable_usb_drive()\nexcept RuntimeError as e:\n"
                          "    print('RuntimeError', e)\n", code="print('ran')\n")
        self.board.read_until(b"ran\r\n", timeout=MARGIN)
        self.assertIn(b"RuntimeError", self.read("boot_out.txt"))

    def test_python_sees_what_the_host_wrote_without_a_reload(self):
        # The program keeps running (auto-reload off) and lists the root
        # again: it sees the file the host added. (The cached-sector rule
        # itself is checked in tests/filesystem, where the window's sector
        # is known.)
        self.boot(code="import os, supervisor, time\nsupervisor.runtime.autoreload = False\n"
                       "while True:\n    print(sorted(os.listdir('/')))\n    time.sleep(0.3)\n")
        self.board.read_until(b"'code.py'", timeout=MARGIN)
        self.put("new.txt", "new\n")
        self.board.read_until(b"'new.txt'", timeout=MARGIN)

    # ---- Cable -----------------------------------------------------------------------

    def test_unmount_ejects_and_sigusr1_plugs_in_again(self):
        self.boot()
        subprocess.run(["umount", self.mnt], check=True)
        deadline = time.monotonic() + MARGIN
        while "USB host gone" not in self.board.kernel_log():
            self.assertLess(time.monotonic(), deadline, self.board.kernel_log())
            time.sleep(0.05)
        self.assertIn("ejected by the host", self.board.kernel_log())
        self.assertFalse(os.path.exists(self.file))
        self.board.proc.send_signal(signal.SIGUSR1)
        while not os.path.exists(self.file):
            self.assertLess(time.monotonic(), deadline, self.board.kernel_log())
            time.sleep(0.05)
        self.put("code.py", "print('after re-attach')\n")
        self.board.read_until(b"after re-attach\r\n", timeout=MARGIN)
        self.fsck_clean()

    def test_stale_mount_of_a_killed_simulator_is_detached_at_the_next_start(self):
        self.boot()
        self.board.proc.kill()
        self.board.proc.wait()
        self.board.close()
        self.board = None
        self.assertTrue(mounted(self.mnt))   # left behind by SIGKILL
        self.boot(code="print('fresh mount')\n")
        self.board.read_until(b"fresh mount\r\n", timeout=MARGIN)


def main():
    global SIM
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    SIM = sys.argv.pop(1)
    if os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
        print("skipped: FUSE mounts need root and /dev/fuse")
        return 0
    unittest.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
