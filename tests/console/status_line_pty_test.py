"""End-to-end: the status line (the terminal window title) and the rest of
the supervisor module over the pseudo-terminal console, with the titles
left in the byte stream where the board sends them.

The title is ESC "]0;", the snake emoji, the web workflow's part ("Wi-Fi:
off": the tests configure no network), the run state and the
firmware version, then ESC "\\". The run state is the running file's name,
"REPL" at the friendly prompt, "Done" after a normal end, or the line, file
and type of the exception a program ended with.

Usage: status_line_pty_test.py path/to/kestrun-sim
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_client import CTRL_A, CTRL_B, CTRL_D, PRESS_ANY_KEY, Board  # noqa: E402

SIM = None
CLEAR = b"\x1b[2K\x1b[0G"
VERSION = None
CLEARED_TITLE = b"\x1b]0;\x1b\\"


def title(state):
    return b"\x1b]0;\xf0\x9f\x90\x8dWi-Fi: off | " + state + b" | " + VERSION + b"\x1b\\"


class StatusLine(unittest.TestCase):
    def boot(self, files=None):
        """The board on a fresh drive that holds files (name -> text)."""
        args = []
        if files:
            d = tempfile.mkdtemp(prefix="ks-status-")
            self.addCleanup(shutil.rmtree, d, True)
            for name, text in files.items():
                with open(os.path.join(d, name), "w") as f:
                    f.write(text)
            args = ["--drive", d]
        board = Board(SIM, args, strip_titles=False)
        self.addCleanup(board.close)
        return board

    def test_titles_follow_the_run_states(self):
        board = self.boot({"code.py": "print('one')\nprint('two')\n"})
        board.read_until(CLEAR + b"code.py output:\r\n")
        # The file's name while it runs, "Done" once it ended.
        board.expect(title(b"code.py") + b"one\r\ntwo\r\n" + title(b"Done") + b"\r\nCode done running.\r\n")
        board.read_until(PRESS_ANY_KEY)
        board.send(b"\r")
        board.expect(title(b"REPL") + b"\r\n")
        board.read_until(b">>> ")
        # Nothing at the prompt writes a title; leaving it for the raw
        # prompt ends the REPL state, and the raw prompt writes none.
        self.assertEqual(board.line(b"1+1"), b"2\r\n")
        board.send(CTRL_A)
        board.expect(b"\r\n" + title(b"Done") + b"raw REPL; CTRL-B to exit\r\n>")
        self.assertEqual(board.raw_exec(b"print('raw')"), (b"raw\r\n", b""))
        board.send(CTRL_B)
        # Back at the friendly prompt the title is written again.
        board.expect(b"\r\n" + title(b"REPL") + b"\r\n")
        board.read_until(b">>> ")
        # Ctrl-D: soft reboot, the program again with its titles.
        board.send(CTRL_D)
        board.expect(b"\r\n" + title(b"Done") + b"\r\nsoft reboot\r\n" + CLEAR + b"code.py output:\r\n"
                     + title(b"code.py") + b"one\r\ntwo\r\n" + title(b"Done"))

    def test_an_exception_names_its_line_file_and_type(self):
        board = self.boot({"code.py": "x = 1\nraise ValueError('bad')\n"})
        board.read_until(CLEAR + b"code.py output:\r\n")
        board.expect(title(b"code.py") + b"Traceback (most recent call last):\r\n")
        board.read_until(b"ValueError: bad\r\n")
        board.expect(title(b"2@code.py ValueError"))

    def test_console_and_display_switches(self):
        board = self.boot()
        board.read_until(PRESS_ANY_KEY)
        board.send(b"\r")
        board.read_until(b">>> ")
        self.assertEqual(board.line(b"import supervisor"), b"")
        self.assertEqual(board.line(b"sb = supervisor.status_bar"), b"")
        self.assertEqual(board.line(b"print(type(sb).__name__, sb.console, sb.display)"),
                         b"StatusBar True True\r\n")
        # Off: the title written before is cleared once, then no more.
        self.assertEqual(board.line(b"sb.console = False"), CLEARED_TITLE)
        self.assertEqual(board.line(b"sb.console = False"), b"")   # no change, nothing sent
        self.assertEqual(board.line(b"print(sb.console)"), b"False\r\n")
        board.send(CTRL_D)
        board.read_until(PRESS_ANY_KEY)
        self.assertNotIn(b"\x1b]0;", board.received)
        board.send(b"\r")
        board.read_until(b">>> ")
        self.assertEqual(board.line(b"import supervisor"), b"")
        # The switch lasts beyond the run, and turning it on writes the title.
        self.assertEqual(board.line(b"print(supervisor.status_bar.console)"), b"False\r\n")
        # (The clearing goes first, whichever way the switch turns.)
        self.assertEqual(board.line(b"supervisor.status_bar.console = True"), CLEARED_TITLE + title(b"REPL"))
        # The display switch clears the display's title only (there is no
        # display terminal); the console's title is written again.
        self.assertEqual(board.line(b"supervisor.status_bar.display = False"), title(b"REPL"))
        self.assertEqual(board.line(b"print(supervisor.status_bar.display)"), b"False\r\n")
        self.assertEqual(board.line(b"supervisor.status_bar.display = True"), title(b"REPL"))

    def test_runtime_properties_and_reset_terminal(self):
        board = self.boot()
        board.read_until(PRESS_ANY_KEY)
        board.send(b"\r")
        board.read_until(b">>> ")
        self.assertEqual(board.line(b"import supervisor, time"), b"")
        r = b"supervisor.runtime."
        self.assertEqual(board.line(b"print(" + r + b"serial_connected, " + r + b"usb_connected, "
                                    + r + b"serial_bytes_available)"), b"True False 0\r\n")
        # Bytes typed while a line runs wait for the prompt, and are counted.
        text = b"time.sleep(1.0); print(" + r + b"serial_bytes_available)"
        board.send(text + b"\r")
        board.expect(text + b"\r\n")
        board.send(b"abc")
        board.expect(b"3\r\n>>> abc")
        board.send(b"\x7f\x7f\x7f")
        board.expect(b"\x08\x1b[K" * 3)
        cases = [
            (b"print(supervisor.reset_terminal(320, 240))", b"None\r\n"),
            (b"supervisor.reset_terminal(-1, 240)",
             b"ValueError: x_pixels must be 0-65535\r\n"),
            (b"supervisor.reset_terminal(320, 70000)",
             b"ValueError: y_pixels must be 0-65535\r\n"),
        ]
        for line, out in cases:
            with self.subTest(line=line):
                got = board.line(line)
                self.assertTrue(got.endswith(out), got)


if __name__ == "__main__":
    SIM = sys.argv.pop(1)
    banner = subprocess.run([SIM, "--version"], stdout=subprocess.PIPE, check=True, timeout=60).stdout
    VERSION = re.search(rb"Kestrun (\S+) on", banner).group(1)
    unittest.main()
