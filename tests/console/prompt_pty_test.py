"""End-to-end: the board's prompts over its pseudo-terminal console.

Each test of Prompt boots the simulated board on a blank flash, gets to the
friendly prompt through the press-any-key wait (after code.py's output when
the board has a drive, after the safe-mode reason when it has none) and
checks the exact bytes from the prompt onward. ProgramInterrupt boots drives
whose code.py never ends by itself and stops it with Ctrl-C.

Usage: prompt_pty_test.py path/to/kestrun-sim
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_client import (  # noqa: E402
    Board, BOOT_TIMEOUT, CTRL_A, CTRL_B, CTRL_C, CTRL_D, CTRL_E, PASTE_BANNER, PRESS_ANY_KEY, RAW_BANNER,
    SOFT_REBOOT)

SIM = None

ESC = b"\x1b"
UP, DOWN, RIGHT, LEFT = ESC + b"[A", ESC + b"[B", ESC + b"[C", ESC + b"[D"
BS = b"\x7f"


def traceback(line, last):
    return (b'Traceback (most recent call last):\r\n  File "<stdin>", line %d, in <module>\r\n' % line
            + last + b"\r\n")


def source_of_length(n):
    """A program of exactly n bytes (n >= 40) that prints its own length."""
    text = b"s = %d\nprint('length', s)\n" % n
    pad = n - len(text) - 2
    return text + b"#" + b"x" * pad + b"\n"


class Prompt(unittest.TestCase):
    def boot(self):
        board = Board(SIM)
        self.addCleanup(board.close)
        board.enter_friendly_prompt()
        return board

    def test_expressions_errors_and_control_keys_at_the_friendly_prompt(self):
        board = self.boot()
        cases = [
            (b"1+1", b"2\r\n"),
            (b"x = 'a\\nb'", b""),
            (b"print(x)", b"a\r\nb\r\n"),   # output is cooked: LF becomes CR LF
            (b"x", b"'a\\nb'\r\n"),
            (b"1/0", traceback(1, b"ZeroDivisionError: division by zero")),
        ]
        for text, out in cases:
            with self.subTest(text=text):
                self.assertEqual(board.line(text), out)
        # A compound statement continues; an empty line ends it. A subclass
        # of KeyboardInterrupt is reported and the prompt goes on.
        self.assertEqual(board.line(b"class K(KeyboardInterrupt): pass", b"... "), b"")
        self.assertEqual(board.line(b""), b"")
        self.assertEqual(board.line(b"raise K"), traceback(1, b"K"))   # a subclass prints without the colon
        # An unfinished expression continues; Ctrl-C abandons the block.
        board.send(b"(1 +\r")
        board.expect(b"(1 +\r\n... ")
        board.send(CTRL_C)
        board.expect(b"\r\n>>> ")
        # Ctrl-B prints the banner block again; a stray control key on a
        # line with text is ignored.
        board.send(CTRL_B)
        board.expect(b"\r\n")
        board.expect_friendly_header()
        board.send(b"2" + CTRL_B + CTRL_D + b"\r")
        board.expect(b"2\r\n2\r\n>>> ")

    def test_ctrl_d_soft_reboots_into_a_fresh_interpreter(self):
        board = self.boot()
        board.line(b"x = 1")
        # Ctrl-D on an empty line ends the prompt; the run cycle announces
        # the soft reboot, runs the program again (when there is a drive)
        # and waits for a key. Ctrl-D at that wait reloads once more.
        board.send(CTRL_D)
        board.expect(b"\r\n" + SOFT_REBOOT)
        board.read_until(PRESS_ANY_KEY)
        board.send(CTRL_D)
        board.expect(SOFT_REBOOT)
        board.enter_friendly_prompt()
        # Nothing of the last interpreter is left: no names, no history.
        self.assertEqual(board.line(b"'x' in globals()"), b"False\r\n")
        board.send(UP + UP + b"\r")
        board.expect(b"'x' in globals()\r\nFalse\r\n>>> ")

    def test_block_with_auto_indent_and_ctrl_c_in_a_running_loop(self):
        board = self.boot()
        self.assertEqual(board.line(b"n = 0"), b"")
        board.send(b"while True:\r")
        board.expect(b"while True:\r\n...     ")      # indentation offered
        board.send(b"n += 1\r")
        board.expect(b"n += 1\r\n...     ")
        # 'go' on the second pass: once it shows, n > 1 holds however soon
        # the Ctrl-C lands (on a loaded machine it may land within a pass).
        board.send(b"if n == 2: print('go')\r")
        board.expect(b"if n == 2: print('go')\r\n...     ")
        board.send(BS + b"\r")                        # backspace takes the 4 spaces
        board.expect(b"\x08\x08\x08\x08" + ESC + b"[K\r\ngo\r\n")
        board.send(CTRL_C)
        m = board.read_match(re.compile(
            rb'^Traceback \(most recent call last\):\r\n  File "<stdin>", line [234], in <module>\r\n'
            rb"KeyboardInterrupt: \r\n>>> $"))
        self.assertIsNotNone(m)
        # The loop ran, its state stays, and the prompt goes on.
        self.assertEqual(board.line(b"n > 1"), b"True\r\n")

    def test_history_recall_and_editing_with_the_arrow_keys(self):
        board = self.boot()
        for text in (b"a = 1", b"b = 2", b"a + b"):
            board.line(text)
        steps = [
            (UP, b"a + b"),                            # the newest, on an empty line
            (UP, ESC + b"[5Db = 2"),                   # back to the start, then the older one
            (UP, ESC + b"[5Da = 1"),
            (DOWN, ESC + b"[5Db = 2"),
            (LEFT, b"\x08"),
            (b"-", b"-2\x08"),                         # inserted before the cursor's byte
            (RIGHT, b"2"),
            (b"0", b"0"),
        ]
        for key, echo in steps:
            with self.subTest(key=key):
                board.send(key)
                board.expect(echo)
        board.send(b"\r")
        board.expect(b"\r\n>>> ")
        self.assertEqual(board.line(b"b"), b"-20\r\n")
        # Down past the newest entry gives an empty line again.
        board.send(UP + DOWN)
        board.expect(b"b" + b"\x08" + ESC + b"[K")
        board.send(b"\r")
        board.expect(b"\r\n>>> ")

    def test_paste_mode_runs_the_text_or_discards_it(self):
        board = self.boot()
        board.send(CTRL_E)
        board.expect(PASTE_BANNER)
        board.send(b"x = 6\rif x:\r    print(x * 7)\r")
        board.expect(b"x = 6\r\n=== if x:\r\n===     print(x * 7)\r\n=== ")
        board.send(CTRL_D)
        board.expect(b"\r\n42\r\n>>> ")
        board.send(CTRL_E)
        board.expect(PASTE_BANNER)
        board.send(b"x = 0\r" + CTRL_C)
        board.expect(b"x = 0\r\n=== \r\n>>> ")
        self.assertEqual(board.line(b"x"), b"6\r\n")

    def test_raw_prompt_protocol(self):
        board = self.boot()
        board.enter_raw_prompt()
        cases = [
            (b"print(1)", b"1\r\n", b""),
            (b"print('a')\nprint('b')", b"a\r\nb\r\n", b""),
            (b"1/0", b"", traceback(1, b"ZeroDivisionError: division by zero")),
            (b"junk" + CTRL_C + b"print(3)", b"3\r\n", b""),   # Ctrl-C empties the line silently
        ]
        for source, out, err in cases:
            with self.subTest(source=source):
                self.assertEqual(board.raw_exec(source), (out, err))
        # A SystemExit ends the raw prompt like a soft reboot; the board
        # enters the raw prompt again.
        board.send(b"raise SystemExit(4)" + CTRL_D)
        board.expect(b"OK\x04\x04" + SOFT_REBOOT + RAW_BANNER + b">")
        board.send(b"xyz" + CTRL_A)           # Ctrl-A without 0x05 "A": the banner again
        board.expect(RAW_BANNER + b">")
        board.send(CTRL_E + b"B" + CTRL_A)    # a raw-paste of another kind is refused
        board.expect(b"R\x00>")
        # Ctrl-D on an empty line: a soft reboot, back into the raw prompt.
        board.send(CTRL_D)
        board.expect(b"OK\r\n" + SOFT_REBOOT + RAW_BANNER + b">")
        self.assertEqual(board.raw_exec(b"print(5)"), (b"5\r\n", b""))
        board.exit_raw_prompt()
        self.assertEqual(board.line(b"6"), b"6\r\n")

    def test_ctrl_c_stops_a_program_run_from_the_raw_prompt(self):
        board = self.boot()
        board.enter_raw_prompt()
        board.send(b"print('go')\nwhile True:\n    pass\n" + CTRL_D)
        board.expect(b"OKgo\r\n")
        board.send(CTRL_C)
        board.expect(b"\x04")
        m = board.read_match(re.compile(
            rb'^Traceback \(most recent call last\):\r\n  File "<stdin>", line [23], in <module>\r\n'
            rb"KeyboardInterrupt: \r\n\x04>$"))
        self.assertIsNotNone(m)
        self.assertEqual(board.raw_exec(b"print(7)"), (b"7\r\n", b""))

    def test_raw_paste_grants_one_window_per_128_bytes(self):
        board = self.boot()
        board.enter_raw_prompt()
        # (size of the submission, grants after the header)
        for size, grants in [(127, 0), (128, 1), (255, 1), (256, 2), (300, 2)]:
            with self.subTest(size=size):
                out = board.raw_paste(source_of_length(size))
                self.assertEqual(out, (b"length %d\r\n" % size, b""))
                self.assertEqual(board.grants, grants)

    def test_raw_paste_syntax_error_and_ctrl_c_end_the_submission(self):
        board = self.boot()
        board.enter_raw_prompt()
        # The parse stops at line 2; the board answers the end at once and
        # drops the rest of the 300 bytes, so none of them is taken for
        # raw-prompt input.
        bad = b"x = 1\nx = )\n" + source_of_length(288)
        out, err = board.raw_paste(bad)
        self.assertEqual(out, b"")
        self.assertEqual(err, b'Traceback (most recent call last):\r\n  File "<stdin>", line 2\r\n'
                              b"SyntaxError: invalid syntax\r\n")
        self.assertEqual(board.grants, 0)
        self.assertEqual(board.raw_exec(b"print(8)"), (b"8\r\n", b""))
        # Ctrl-C while the host sends: the submission ends, a KeyboardInterrupt
        # without traceback is reported, the raw prompt goes on.
        board.send(CTRL_E + b"A" + CTRL_A)
        board.expect(b"R\x01\x80\x00\x01")
        board.send(b"print(9)" + CTRL_C)
        board.expect(b"\x04\x04KeyboardInterrupt: \r\n\x04>")
        self.assertEqual(board.raw_paste(b"print(10)"), (b"10\r\n", b""))


# Where the drive's FAT volume starts in the flash file.
DRIVE_OFFSET = 0x181000
# What follows a program's output: the done message, then the key wait
# (auto-reload is on in normal mode).
AFTER_PROGRAM = (b"\r\nCode done running.\r\n" + ESC + b"[2K" + ESC
                 + b"[0GAuto-reload is on. Save files over USB to run them.\r\n\r\n" + PRESS_ANY_KEY)


def program_traceback(*frames):
    """The traceback of a KeyboardInterrupt in code.py; frames are
    (line, function) pairs, outermost first."""
    text = b"Traceback (most recent call last):\r\n"
    for line, function in frames:
        text += b'  File "code.py", line %d, in %s\r\n' % (line, function)
    return text + b"KeyboardInterrupt: \r\n"


class ProgramInterrupt(unittest.TestCase):
    """Ctrl-C stops a running code.py: its traceback, the done message and
    the key wait follow; bytes the program had not read are dropped."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="ks-interrupt-")
        # A drive as the board makes it on a blank flash.
        cls.base = os.path.join(cls.dir.name, "base.bin")
        empty = os.path.join(cls.dir.name, "empty.py")
        with open(empty, "w") as f:
            f.write("pass\n")
        subprocess.run([SIM, "--run", empty, "--flash", cls.base], check=True, timeout=BOOT_TIMEOUT,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def boot_with_program(self, name, source):
        image = os.path.join(self.dir.name, name + ".bin")
        program = os.path.join(self.dir.name, name + ".py")
        shutil.copyfile(self.base, image)
        self.addCleanup(os.remove, image)
        with open(program, "wb") as f:
            f.write(source)
        subprocess.run(["mcopy", "-o", "-i", "%s@@%#x" % (image, DRIVE_OFFSET), program, "::code.py"],
                       check=True, timeout=BOOT_TIMEOUT)
        board = Board(SIM, flash=image)
        self.addCleanup(board.close)
        return board

    def test_ctrl_c_stops_code_py_and_a_key_opens_the_prompt(self):
        cases = [
            # (name, code.py, what it prints before it waits, what the host
            # sends, traceback frames). A loop never reads: the bytes before
            # the interrupt are dropped with it.
            ("loop", b"print('go')\nwhile True:\n    pass\n", b"go\r\n", b"abc" + CTRL_C, [(3, b"<module>")]),
            ("call", b"def spin():\n    while True:\n        pass\nprint('go')\nspin()\n", b"go\r\n",
             b"abc" + CTRL_C, [(5, b"<module>"), (3, b"spin")]),
            # Waiting in input(): the armed Ctrl-C reaches the program, not the line editor.
            ("input", b"print('go')\ninput('? ')\n", b"go\r\n? ", CTRL_C, [(2, b"<module>")]),
        ]
        for name, source, started, sent, frames in cases:
            with self.subTest(program=name):
                board = self.boot_with_program(name, source)
                board.read_until(b"code.py output:\r\n" + started)
                board.send(sent)
                board.expect(program_traceback(*frames) + AFTER_PROGRAM)
                # Between runs Ctrl-C is an ordinary key: it opens the prompt.
                board.send(CTRL_C)
                board.expect_friendly_header()
                self.assertEqual(board.line(b"1 + 1"), b"2\r\n")


if __name__ == "__main__":
    SIM = sys.argv.pop(1)
    unittest.main()
