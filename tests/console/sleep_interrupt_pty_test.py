"""End-to-end: Ctrl-C during time.sleep(60) ends the sleep at once with
KeyboardInterrupt, in a program run by the host runner and at the friendly
prompt of the booted board (which keeps working afterwards).

Usage: sleep_interrupt_pty_test.py path/to/kestrun-sim
"""
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_client import Board, ConsoleClient  # noqa: E402

SIM = None
# Far below the 60 s sleep, far above any delay a loaded machine adds.
AT_ONCE = 30.0


class SleepInterrupt(unittest.TestCase):
    def test_ctrl_c_ends_a_program_sleep(self):
        f = tempfile.NamedTemporaryFile("w", suffix=".py", delete=False)
        f.write('import time\nprint("sleeping")\ntime.sleep(60)\nprint("woke")\n')
        f.close()
        self.addCleanup(os.unlink, f.name)
        console = ConsoleClient(SIM, ["--run", f.name])
        self.addCleanup(console.close)
        console.read_until(b"sleeping\r\n")
        sent = time.monotonic()
        console.send(b"\x03")
        self.assertEqual(console.read_to_end(),
                         b'Traceback (most recent call last):\r\n  File "%s", line 3, in <module>\r\n'
                         b"KeyboardInterrupt: \r\n" % f.name.encode())
        self.assertEqual(console.wait(), 1)
        self.assertLess(time.monotonic() - sent, AT_ONCE)

    def test_ctrl_c_ends_a_sleep_at_the_prompt(self):
        board = Board(SIM)
        self.addCleanup(board.close)
        board.enter_friendly_prompt()
        self.assertEqual(board.line(b"import time"), b"")
        # The Ctrl-C goes once the line runs (the print shows it): sent
        # while the line is still being compiled it would be ordinary input.
        board.send(b"print('sleeping'); time.sleep(60)\r")
        board.expect(b"print('sleeping'); time.sleep(60)\r\nsleeping\r\n")
        sent = time.monotonic()
        board.send(b"\x03")
        self.assertEqual(board.read_until(b">>> "),
                         b'Traceback (most recent call last):\r\n  File "<stdin>", line 1, in <module>\r\n'
                         b"KeyboardInterrupt: \r\n>>> ")
        self.assertLess(time.monotonic() - sent, AT_ONCE)
        # The interrupt was consumed: a short sleep afterwards completes.
        self.assertEqual(board.line(b"time.sleep(0.01); print('done')"), b"done\r\n")


if __name__ == "__main__":
    SIM = sys.argv.pop(1)
    unittest.main()
