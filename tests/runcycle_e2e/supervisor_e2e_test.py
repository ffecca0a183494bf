"""End-to-end: the supervisor module talking to the run cycle of the
simulated board, over its pseudo-terminal console, on drives made with
mtools. Builds on the run-cycle test's drive and board helpers.

Usage: supervisor_e2e_test.py path/to/kestrun-sim
"""
import re
import sys
import unittest

import runcycle_e2e_test as cycle
from runcycle_e2e_test import CTRL_D, DONE, SOFT_REBOOT, WAIT, program_run, ran

REASON = b"supervisor.RunReason."


class Supervisor(cycle.RunCycle):
    # The run reason: STARTUP on the first run, REPL_RELOAD after Ctrl-D at
    # the key wait and after Ctrl-D at the prompt; the prompt run sees the
    # reason of the run before it.
    def test_run_reason(self):
        self.put("/code.py", "import supervisor\nprint(supervisor.runtime.run_reason)\n")
        board = self.boot_to_wait(b"code.py", REASON + b"STARTUP\r\n")
        board.send(CTRL_D)
        self.expect_re(board, re.escape(SOFT_REBOOT) + program_run(b"code.py", REASON + b"REPL_RELOAD\r\n"))
        board.send(b"\r")
        self.expect_prompt(board)
        self.assertEqual(board.line(b"import supervisor"), b"")
        self.assertEqual(board.line(b"supervisor.runtime.run_reason"), REASON + b"REPL_RELOAD\r\n")
        board.send(CTRL_D)
        self.expect_re(board, re.escape(b"\r\n" + SOFT_REBOOT)
                       + program_run(b"code.py", REASON + b"REPL_RELOAD\r\n"))
        self.stop(board)
        self.assert_fsck_clean()

    # set_next_code_file('other.py', reload_on_success=True) then reload():
    # other.py runs at once (reason SUPERVISOR_RELOAD); after its normal end
    # the next run starts without the key wait and, the request not being
    # sticky, runs code.py again.
    def test_next_code_file_and_reload(self):
        self.put("/other.py", "import supervisor\nprint('other', supervisor.runtime.run_reason)\n")
        self.put("/code.py", (
            "import supervisor\n"
            "print('code', supervisor.runtime.run_reason)\n"
            "if supervisor.runtime.run_reason == supervisor.RunReason.STARTUP:\n"
            "    supervisor.set_next_code_file('other.py', reload_on_success=True)\n"
            "    supervisor.reload()\n"
            "    print('not reached')\n"))
        board = self.boot()
        self.expect_boot_header(board)
        self.expect_re(board, re.escape(
            ran(b"code.py", b"code " + REASON + b"STARTUP\r\n") + DONE + SOFT_REBOOT
            + ran(b"other.py", b"other " + REASON + b"SUPERVISOR_RELOAD\r\n") + DONE + SOFT_REBOOT)
            + program_run(b"code.py", b"code " + REASON + b"SUPERVISOR_RELOAD\r\n"))
        self.assertEqual(board.received, b"")
        self.stop(board)
        self.assert_fsck_clean()

    # A request made in a run that ends normally without a reload waits as
    # usual; the next run (Ctrl-D) uses it, and after that run the request
    # is gone: the run after it is code.py again.
    def test_request_used_by_the_next_run(self):
        self.put("/other.py", "print('other ran')\n")
        self.put("/code.py", "import supervisor\nsupervisor.set_next_code_file('other.py')\nprint('code ran')\n")
        board = self.boot_to_wait(b"code.py", b"code ran\r\n")
        board.send(CTRL_D)
        self.expect_re(board, re.escape(SOFT_REBOOT) + program_run(b"other.py", b"other ran\r\n"))
        board.send(CTRL_D)
        self.expect_re(board, re.escape(SOFT_REBOOT) + program_run(b"code.py", b"code ran\r\n"))
        self.stop(board)
        self.assert_fsck_clean()

    # get_previous_traceback(): None on the first run and after a clean run;
    # the failed run's traceback text (naming the error) on the next run and
    # at the prompt after the failed run.
    def test_previous_traceback(self):
        self.put("/code.py", (
            "import supervisor\n"
            "print(repr(supervisor.get_previous_traceback()))\n"
            "if supervisor.runtime.run_reason == supervisor.RunReason.STARTUP:\n"
            "    1 / 0\n"))
        failure = (b'Traceback (most recent call last):\r\n  File "code.py", line 4, in <module>\r\n'
                   b"ZeroDivisionError: division by zero\r\n")
        stored = repr(failure.replace(b"\r\n", b"\n").decode()).encode() + b"\r\n"
        board = self.boot()
        self.expect_boot_header(board)
        self.expect_re(board, re.escape(ran(b"code.py", b"None\r\n" + failure) + DONE) + WAIT)
        board.send(b"\r")
        self.expect_prompt(board)
        self.assertEqual(board.line(b"import supervisor"), b"")
        self.assertEqual(board.line(b"print(repr(supervisor.get_previous_traceback()))"), stored)
        board.send(CTRL_D)
        self.expect_re(board, re.escape(b"\r\n" + SOFT_REBOOT) + program_run(b"code.py", stored))
        board.send(CTRL_D)
        self.expect_re(board, re.escape(SOFT_REBOOT) + program_run(b"code.py", b"None\r\n"))
        self.stop(board)
        self.assert_fsck_clean()


if __name__ == "__main__":
    cycle.SIM = sys.argv.pop(1)
    unittest.main()
