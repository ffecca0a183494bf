"""End-to-end: the booted board on the terminal it was started from.

Usage: terminal_console_test.py path/to/kestrun-sim

The simulator's standard input and output are the far side of a
pseudo-terminal opened here, in the terminal's normal (cooked) mode, as a
user's shell leaves it. Checked byte for byte: the boot transcript (the
console's own CR LF, no CR added by the terminal), keys typed while the
board boots waiting for the prompt, the quit key ending the simulator with
status 0 and the terminal's mode restored; and piped standard input being
read to its end, after which the simulator stops by itself.
"""
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import termios
import time
import unittest

SIM = None
TIMEOUT = 60.0
CLEAR = b"\x1b[2K\x1b[0G"
BOARD_ID = b"raspberrypi_rpi_pico2_w_zephyr"
DEFAULT_ID = b"KSRP2350 simulated board 0000001"
PRESS_ANY_KEY = b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n"


def banner():
    out = subprocess.run([SIM, "--version"], stdout=subprocess.PIPE, check=True, timeout=TIMEOUT).stdout
    return out.rstrip(b"\n")


def title(state):
    """The status line: the terminal's window title for a run state."""
    version = re.search(rb"Kestrun (\S+) on", banner()).group(1)
    return b"\x1b]0;\xf0\x9f\x90\x8dWi-Fi: off | " + state + b" | " + version + b"\x1b\\"


def boot_transcript():
    """What a blank flash shows from power-up to the press-any-key wait."""
    return (CLEAR + CLEAR + banner() + b"\r\nBoard ID:" + BOARD_ID + b"\r\nUID:" + DEFAULT_ID.hex().upper().encode()
            + b"\r\n" + CLEAR + b"code.py output:\r\n" + title(b"code.py") + b"Hello World!\r\n" + title(b"Done")
            + b"\r\nCode done running.\r\n"
            + CLEAR + b"Auto-reload is on. Save files over USB to run them.\r\n\r\n" + PRESS_ANY_KEY)


class TerminalConsole(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ks-terminal-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.received = b""

    def boot(self, stdin=None):
        """Starts the board with the pseudo-terminal as its standard output
        (and input, unless stdin is given); returns the process."""
        self.master, slave = pty.openpty()
        self.addCleanup(os.close, self.master)
        self.mode_before = termios.tcgetattr(slave)
        proc = subprocess.Popen([SIM, "--flash", os.path.join(self.dir, "flash.bin"),
                                 "--log", os.path.join(self.dir, "kernel.log")],
                                stdin=slave if stdin is None else stdin, stdout=slave, stderr=subprocess.PIPE)
        self.slave = slave
        self.addCleanup(os.close, slave)

        def stop():
            if proc.poll() is None:
                proc.kill()
            proc.wait()
            proc.stderr.close()
            if proc.stdin is not None:
                proc.stdin.close()
        self.addCleanup(stop)
        return proc

    def read_until(self, marker, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while marker not in self.received:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.master], [], [], max(0.0, left))
            if not ready:
                self.fail("waiting for %r; received %r" % (marker, self.received))
            try:
                self.received += os.read(self.master, 4096)
            except OSError:
                self.fail("the terminal closed waiting for %r; received %r" % (marker, self.received))
        end = self.received.index(marker) + len(marker)
        text, self.received = self.received[:end], self.received[end:]
        return text

    def test_boot_transcript_byte_for_byte(self):
        proc = self.boot()
        self.assertEqual(self.read_until(PRESS_ANY_KEY), boot_transcript())
        # Ctrl-\ quits: status 0, and the terminal is left as it was found.
        os.write(self.master, b"\x1c")
        self.assertEqual(proc.wait(TIMEOUT), 0)
        self.assertEqual(termios.tcgetattr(self.slave), self.mode_before)

    # Keys typed while the board boots wait in its receive queue: the
    # first one is the press-any-key key (so the wait message never shows),
    # the rest reach the prompt, unechoed until the editor echoes them.
    def test_keys_typed_while_booting_reach_the_prompt(self):
        proc = self.boot()
        self.read_until(CLEAR)   # the board has started and owns the terminal
        os.write(self.master, b"\r6*7\r")
        transcript = self.read_until(b">>> 6*7\r\n42\r\n>>> ")
        head = boot_transcript()[:-len(CLEAR + b"Auto-reload is on. Save files over USB to run them.\r\n\r\n"
                                       + PRESS_ANY_KEY)]
        self.assertEqual(transcript, head[len(CLEAR):] + title(b"REPL") + b"\r\n" + banner()
                         + b"\r\n>>> 6*7\r\n42\r\n>>> ")
        os.write(self.master, b"\x1c")
        self.assertEqual(proc.wait(TIMEOUT), 0)

    # Piped keys: the board reads all of them (the first is the
    # press-any-key key), then, waiting for more at the prompt, stops as
    # after SIGTERM, with status 0.
    def test_end_of_piped_input_stops_the_simulator(self):
        proc = self.boot(stdin=subprocess.PIPE)
        proc.stdin.write(b"\r1+1\r")
        proc.stdin.close()
        self.read_until(b">>> 1+1\r\n2\r\n>>> ")
        self.assertEqual(proc.wait(TIMEOUT), 0)
        with open(os.path.join(self.dir, "kernel.log")) as f:
            self.assertIn("console: end of input, stopping\n", f.read())


if __name__ == "__main__":
    SIM = os.path.abspath(sys.argv.pop(1))
    unittest.main()
