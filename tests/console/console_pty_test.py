"""End-to-end: the host runner's program on the pseudo-terminal console, and the
console client stopping its simulator when it fails to start.

Usage: console_pty_test.py path/to/kestrun-sim
"""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_client import Board, ConsoleClient  # noqa: E402

SIM = None


def program(text):
    f = tempfile.NamedTemporaryFile("w", suffix=".py", delete=False)
    f.write(text)
    f.close()
    return f.name


class ConsolePty(unittest.TestCase):
    def run_program(self, text):
        path = program(text)
        self.addCleanup(os.unlink, path)
        console = ConsoleClient(SIM, ["--run", path])
        console.program = path
        self.addCleanup(console.close)
        return console

    def test_output_is_cooked_and_the_link_names_the_logged_path(self):
        console = self.run_program('print("a\\nb")\nprint("x\\r\\ny", end="")\n')
        self.assertEqual(console.read_to_end(), b"a\r\nb\r\nx\r\ny")
        self.assertEqual(console.wait(), 0)
        self.assertIn("console: %s\n" % console.target, console.kernel_log())

    # Ctrl-C raises KeyboardInterrupt in a busy loop (the receive thread
    # schedules it and wakes the main thread) and in a wait for input;
    # the traceback names the program's line, and the runner exits with
    # status 1. Bytes the loop never read are dropped with it, unechoed.
    def test_ctrl_c_interrupts_a_running_program(self):
        cases = [
            ('print("running")\nwhile True:\n    pass\n', b"abc\x03", 3),
            ('print("running")\ninput()\n', b"\x03", 2),
        ]
        for text, sent, line in cases:
            with self.subTest(program=text):
                console = self.run_program(text)
                console.read_until(b"running\r\n")
                console.send(sent)
                self.assertEqual(console.read_to_end(),
                                 b'Traceback (most recent call last):\r\n  File "%s", line %d, in <module>\r\n'
                                 b"KeyboardInterrupt: \r\n" % (console.program.encode(), line))
                self.assertEqual(console.wait(), 1)

    # The line discipline is raw: CR, LF and Ctrl-D from the host reach the
    # board unchanged, and the board's CR LF reaches the host unchanged.
    def test_line_discipline_is_raw(self):
        console = self.run_program('print("\\x04\\r|")\n')
        self.assertEqual(console.read_to_end(), b"\x04\r|\r\n")
        self.assertEqual(console.wait(), 0)

    def test_link_is_removed_when_the_simulator_stops(self):
        console = self.run_program("pass\n")
        console.read_to_end()
        self.assertEqual(console.wait(), 0)
        self.assertFalse(os.path.lexists(console.link))



def processes_naming(text):
    """Ids of the running processes whose command line contains text."""
    found = []
    for pid in os.listdir("/proc"):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if text.encode() in f.read():
                    found.append(int(pid))
        except (OSError, ValueError):
            pass
    return found


# A client that fails while it starts stops the simulator it started.
class ClientCleanup(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="ks-cleanup-")
        self.addCleanup(self.dir.cleanup)

    def test_a_console_that_does_not_appear_in_time(self):
        flash = os.path.join(self.dir.name, "flash.bin")
        with self.assertRaises(RuntimeError):
            Board(SIM, flash=flash, boot_timeout=0)
        self.assertEqual(processes_naming(flash), [])

    # The simulator ends by itself when it can have no pseudo-terminal
    # (/dev/ptmx is /dev/null in a mount namespace of its own here); the
    # client says why.
    def test_a_simulator_without_a_pseudo_terminal(self):
        if subprocess.run(["unshare", "-m", "true"], stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("no mount namespace here (needs root): cannot take the pseudo-terminals away")
        wrapper = os.path.join(self.dir.name, "no-pty-sim")
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\nexec unshare -m sh -c \'mount --bind /dev/null /dev/ptmx && exec "$@"\' sh %s "$@"\n'
                    % os.path.abspath(SIM))
        os.chmod(wrapper, 0o755)
        flash = os.path.join(self.dir.name, "flash.bin")
        with self.assertRaises(RuntimeError) as raised:
            Board(wrapper, flash=flash)
        self.assertIn("cannot open a pseudo-terminal", str(raised.exception))
        self.assertEqual(processes_naming(flash), [])


if __name__ == "__main__":
    SIM = sys.argv.pop(1)
    unittest.main()
