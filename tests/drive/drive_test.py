"""End-to-end: the internal drive of the simulated board.

Boots kestrun-sim on a blank flash file over a pseudo-terminal, checks what
the console shows, stops it, and reads the flash file with the host's FAT
tools (mtools at the partition offset, fsck.fat on the extracted
partition). The board's texts are taken from main.h, where the run cycle's
messages are defined, so they cannot drift from what the firmware prints.

Usage: drive_test.py path/to/kestrun-sim
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "console"))
from console_client import Board  # noqa: E402

SIM = None
PART_OFFSET = 0x181000
VOLUME_SECTORS = 5096          # the drive's FAT partition: flash blocks before the record and scratch pages
MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")

FRESH_FILES = {
    "/.fseventsd/no_log": b"",
    "/.metadata_never_index": b"",
    "/.Trashes": b"",
    "/.Trash-1000": b"",
    "/sd/placeholder.txt": b"SD cards mounted at /sd will hide this file from Python.\n",
    "/settings.toml": b"",
    "/code.py": b'print("Hello World!")\n',
}
FRESH_DIRS = {"/.fseventsd", "/sd", "/lib"}


def board_message(name):
    """The text of a message defined in main.h, as the console shows it
    (every LF sent as CR LF)."""
    with open(os.path.join(HERE, "..", "..", "main.h"), encoding="utf-8") as f:
        source = f.read()
    m = re.search(r'#define %s OM_ERROR_TEXT\("((?:[^"\\]|\\.)*)"\)' % name, source)
    if m is None:
        raise AssertionError("%s is not defined in main.h" % name)
    text = m.group(1).encode().decode("unicode_escape").encode("latin-1")
    return text.replace(b"\n", b"\r\n")


def tool(*args, check=True):
    done = subprocess.run(args, env=MTOOLS_ENV, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    if check and done.returncode != 0:
        raise AssertionError("%s failed (%d): %s" % (args[0], done.returncode, done.stdout.decode(errors="replace")))
    return done


def image(flash):
    return "%s@@%#x" % (flash, PART_OFFSET)


def listing(flash):
    """Every path of the drive; directories end in '/'."""
    out = tool("mdir", "-/", "-b", "-a", "-i", image(flash), "::/").stdout.decode()
    return {line[2:] for line in out.splitlines() if line.startswith("::")}


def read_file(flash, path):
    return tool("mtype", "-i", image(flash), "::" + path).stdout


def partition(flash):
    with open(flash, "rb") as f:
        f.seek(PART_OFFSET)
        return f.read(VOLUME_SECTORS * 512)


class Drive(unittest.TestCase):
    def setUp(self):
        for name in ("mdir", "mtype", "minfo", "mcopy", "fsck.fat"):
            if shutil.which(name) is None:
                self.skipTest("%s is not installed" % name)
        self.dir = tempfile.TemporaryDirectory(prefix="ks-drive-")
        self.addCleanup(self.dir.cleanup)
        self.flash = os.path.join(self.dir.name, "flash.bin")

    def boot(self):
        """Boots the board on self.flash until it waits for a key; returns
        the console transcript and stops the board."""
        board = Board(SIM, flash=self.flash)
        try:
            return board.read_until(board_message("MSG_PRESS_ANY_KEY"), timeout=30)
        finally:
            board.close()

    def fsck_clean(self):
        part = os.path.join(self.dir.name, "part.img")
        subprocess.run(["dd", "if=" + self.flash, "of=" + part, "bs=4096", "skip=%d" % (PART_OFFSET // 4096),
                        "count=%d" % (VOLUME_SECTORS * 512 // 4096)], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        self.assertEqual(os.path.getsize(part), VOLUME_SECTORS * 512)
        done = tool("fsck.fat", "-n", part, check=False)
        self.assertEqual(done.returncode, 0, done.stdout.decode(errors="replace"))

    def test_blank_flash_boots_into_a_fresh_drive(self):
        transcript = self.boot()
        output = b"code.py" + board_message("MSG_FILE_OUTPUT") + b"Hello World!\r\n" + board_message(
            "MSG_DONE_RUNNING")
        self.assertIn(output, transcript)
        self.assertTrue(transcript.endswith(b"\r\n" + board_message("MSG_PRESS_ANY_KEY")), transcript)

        info = tool("minfo", "-i", image(self.flash), "::").stdout.decode()
        self.assertIn('disk label="KESTRUN    "', info)
        expected = set(FRESH_FILES) | {d + "/" for d in FRESH_DIRS} | {"/boot_out.txt"}
        self.assertEqual(listing(self.flash), expected)
        for path, content in FRESH_FILES.items():
            self.assertEqual(read_file(self.flash, path), content, path)
        boot_out = read_file(self.flash, "/boot_out.txt")
        self.assertIn(b"\r\nBoard ID:raspberrypi_rpi_pico2_w_zephyr\r\n", boot_out)
        self.assertIn(boot_out, transcript, "the boot output file holds what the console showed")
        self.fsck_clean()

    # The second boot mounts the drive it made: the program's change is
    # kept, and an unchanged boot output leaves every byte of the drive alone.
    def test_second_boot_keeps_the_drive(self):
        self.boot()
        program = os.path.join(self.dir.name, "code.py")
        with open(program, "w") as f:
            f.write('print("second", 6 * 7)\n')
        tool("mcopy", "-o", "-i", image(self.flash), program, "::/code.py")
        before = partition(self.flash)
        transcript = self.boot()
        self.assertIn(b"code.py" + board_message("MSG_FILE_OUTPUT") + b"second 42\r\n", transcript)
        self.assertEqual(partition(self.flash), before, "nothing on the drive was rewritten")
        self.fsck_clean()

    # With the board's default permissions the USB host writes and a
    # program may only read: opening for writing fails with EROFS (30).
    def test_program_cannot_write_with_default_permissions(self):
        self.boot()
        program = os.path.join(self.dir.name, "code.py")
        with open(program, "w") as f:
            f.write("try:\n    open('/a.txt', 'w')\nexcept OSError as e:\n    print('errno', e.args[0])\n"
                    "print(len(open('/code.py').read()))\n")
        tool("mcopy", "-o", "-i", image(self.flash), program, "::/code.py")
        transcript = self.boot()
        self.assertIn(b"errno 30\r\n", transcript)
        self.assertIn(b"\r\n%d\r\n" % os.path.getsize(program), transcript)
        self.assertNotIn("/a.txt", listing(self.flash))

    def run_program(self, text, wait=True):
        path = os.path.join(self.dir.name, "program.py")
        with open(path, "w") as f:
            f.write(text)
        proc = subprocess.Popen([SIM, "--run", path, "--flash", self.flash, "--log",
                                 os.path.join(self.dir.name, "kernel.log")],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        if not wait:
            return proc
        out, _ = proc.communicate(timeout=60)
        return proc.returncode, out

    # The host runner with --flash: a blank image gets the fresh drive, and
    # the program writes files, imports from /lib and reads the drive. (Its
    # output has plain LF line ends, as a host program's.)
    def test_host_runner_uses_the_drive(self):
        status, out = self.run_program(
            "with open('/lib/helper.py', 'w') as f:\n"
            "    f.write('VALUE = 6 * 7\\n')\n"
            "import helper\n"
            "print(helper.VALUE)\n"
            "print(open('code.py').read(), end='')\n")
        self.assertEqual((status, out), (0, b'42\nprint("Hello World!")\n'))
        self.assertEqual(read_file(self.flash, "/lib/helper.py"), b"VALUE = 6 * 7\n")
        self.assertNotIn("/boot_out.txt", listing(self.flash), "the host runner runs no boot")
        self.fsck_clean()

    # A file closed by a program is on the flash while the program goes on
    # running: closing syncs the volume, which writes the flash cache back.
    def test_closed_file_reaches_flash_while_the_program_runs(self):
        proc = self.run_program(
            "with open('/data.txt', 'w') as f:\n"
            "    f.write('kept ' * 300)\n"
            "print('written')\n"
            "while True:\n"
            "    pass\n", wait=False)
        try:
            self.assertEqual(proc.stdout.readline(), b"written\n")
            deadline = time.monotonic() + 10
            content = b""
            while time.monotonic() < deadline:
                done = tool("mtype", "-i", image(self.flash), "::/data.txt", check=False)
                content = done.stdout if done.returncode == 0 else b""
                if content == b"kept " * 300:
                    break
                time.sleep(0.2)
            self.assertEqual(content, b"kept " * 300)
            self.assertIsNone(proc.poll(), "the program is still running")
        finally:
            proc.kill()
            proc.wait()
            proc.stdout.close()


if __name__ == "__main__":
    SIM = sys.argv.pop(1)
    unittest.main()
