"""End-to-end: every way into safe mode on the simulated board, and what the
console shows for each reason, byte for byte over the pseudo-terminal.

The saved word (--saved-word) carries each reason into a power-up; the held
BOOTSEL button (--hold-boot-button) and the reset causes (--reset-cause)
are the other power-up ways; microcontroller.on_next_reset and an unmatched
enable_interrupts() reach it from a running board through the warm reset,
which keeps the word.

Usage: safe_mode_pty_test.py path/to/kestrun-sim
"""
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_client import Board  # noqa: E402

SIM = None
GUARD = 0xAD0000AF

CLEAR = b"\x1b[2K\x1b[0G"
HEADER = b"Auto-reload is off.\r\nRunning in safe mode! Not running saved code.\r\n"
BECAUSE = b"You are in safe mode because:\r\n"
CRASHED = b"Kestrun core code crashed hard. Whoops!\r\n"
REPORT = b"Please file an issue with your program.\r\n"
CLOSING = b"Press reset to exit safe mode.\r\n"
UNKNOWN = b"Unknown reason.\r\n"
NORMAL_WAIT = CLEAR + b"Auto-reload is on. Save files over USB to run them.\r\n\r\n"


def own(text):
    return BECAUSE + text + b"\r\n" + CLOSING


def internal(text):
    return BECAUSE + CRASHED + text + b"\r\n" + REPORT + CLOSING


# reason -> the explanation the wait shows for it
MESSAGES = {
    1: own(b"The power dipped. Make sure the board has enough power."),
    2: internal(b"Failed to write internal flash."),
    3: internal(b"Heap allocation when the VM was not running."),
    4: internal(b"Fault detected by hardware."),
    5: internal(b"Interrupt error."),
    6: internal(b"Unknown reason."),
    7: internal(b"NLR jump failed. Likely memory corruption."),
    8: own(b"The internal drive could not be mounted or created."),
    9: internal(b"Unable to allocate the heap."),
    10: own(b"The program asked for safe mode."),
    11: internal(b"Unknown reason."),
    12: internal(b"Fatal error of the system software."),
    13: own(b"The stack overflowed. Increase the stack size."),
    14: own(b"The USB boot device must be the first interface."),
    15: own(b"USB devices need more endpoints than available."),
    16: own(b"USB devices specify too many interface names."),
    17: own(b"You requested safe mode with the reset button."),
    18: own(b"The watchdog timer expired."),
    19: internal(b"Unknown reason."),
    255: internal(b"Unknown reason."),
}


def safe_wait(reason):
    """What the board shows from the key wait's start to the key prompt."""
    return CLEAR + HEADER + MESSAGES[reason] + b"\r\n"


class SafeMode(unittest.TestCase):
    def boot(self, *args, flash=None):
        board = Board(SIM, args, flash=flash)
        self.addCleanup(board.close)
        return board

    def formatted_flash(self):
        """A flash file with a fresh drive: safe mode does not create one."""
        d = tempfile.mkdtemp(prefix="ks-safe-")
        self.addCleanup(shutil.rmtree, d, True)
        flash, empty = os.path.join(d, "flash.bin"), os.path.join(d, "empty.py")
        open(empty, "w").close()
        subprocess.run([SIM, "--run", empty, "--flash", flash], check=True, timeout=60,
                       stdin=subprocess.DEVNULL, capture_output=True)
        return flash

    def wait_text(self, board):
        """The key wait's text (from its line clear on), then the prompt."""
        before = board.enter_friendly_prompt()
        return before[before.rindex(CLEAR):]

    def test_every_reason_of_the_saved_word_and_its_message(self):
        def run(reason):
            # Boards in parallel (each on its own flash and console); the
            # comparisons are made afterwards, one subtest per reason.
            with Board(SIM, ["--saved-word", "0x%08X" % (GUARD | reason << 8)]) as board:
                wait = self.wait_text(board)
                # Safe mode skips boot.py's run but keeps the prompt.
                return wait, board.line(b"print(6 * 7)")

        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            results = dict(zip(sorted(MESSAGES), pool.map(run, sorted(MESSAGES))))
        for reason, (wait, answer) in results.items():
            with self.subTest(reason=reason):
                self.assertEqual(wait, safe_wait(reason))
                self.assertEqual(answer, b"42\r\n")

    def test_words_without_a_reason_start_normally(self):
        for word in (0, GUARD, 0x12001100, 0xAD0011AE, 0xAC0011AF):
            with self.subTest(word=hex(word)):
                board = self.boot("--saved-word", hex(word))
                self.assertEqual(self.wait_text(board), NORMAL_WAIT)
                board.close()

    def test_power_up_options(self):
        cases = [
            (("--hold-boot-button",), 17, b"UNKNOWN"),
            (("--reset-cause", "brownout"), 1, b"BROWNOUT"),
            (("--reset-cause", "hard-fault"), 4, b"UNKNOWN"),
        ]
        for args, reason, cause in cases:
            with self.subTest(args=args):
                board = self.boot(*args, flash=self.formatted_flash())
                self.assertEqual(self.wait_text(board), safe_wait(reason))
                self.assertEqual(board.line(b"import microcontroller"), b"")
                self.assertEqual(board.line(b"print(microcontroller.cpu.reset_reason)"),
                                 b"microcontroller.ResetReason." + cause + b"\r\n")
                # The reset the message asks for starts the board normally:
                # the power-up options describe the power-up only, and a
                # seen button leaves no reason in the saved word.
                board.send(b"microcontroller.reset()\r")
                board.reconnect()
                self.assertEqual(self.wait_text(board), NORMAL_WAIT)
                self.assertEqual(board.line(b"import microcontroller"), b"")
                self.assertEqual(board.line(b"print(microcontroller.cpu.reset_reason)"),
                                 b"microcontroller.ResetReason.SOFTWARE\r\n")
                board.close()

    def test_on_next_reset_survives_the_warm_reset_once(self):
        board = self.boot()
        self.assertEqual(self.wait_text(board), NORMAL_WAIT)
        self.assertEqual(board.line(b"import microcontroller as m"), b"")
        board.send(b"m.on_next_reset(m.RunMode.SAFE_MODE); m.reset()\r")
        board.reconnect()
        self.assertEqual(self.wait_text(board), safe_wait(10))
        # The word was used up: the next reset is a normal start.
        self.assertEqual(board.line(b"import microcontroller as m"), b"")
        board.send(b"m.reset()\r")
        board.reconnect()
        self.assertEqual(self.wait_text(board), NORMAL_WAIT)
        # A normal run mode withdraws an earlier safe-mode request.
        self.assertEqual(board.line(b"import microcontroller as m"), b"")
        board.send(b"m.on_next_reset(m.RunMode.SAFE_MODE); m.on_next_reset(m.RunMode.NORMAL); m.reset()\r")
        board.reconnect()
        self.assertEqual(self.wait_text(board), NORMAL_WAIT)

    def test_an_unmatched_enable_interrupts_restarts_in_safe_mode(self):
        board = self.boot()
        self.assertEqual(self.wait_text(board), NORMAL_WAIT)
        self.assertEqual(board.line(b"import microcontroller as m"), b"")
        board.send(b"m.disable_interrupts(); m.enable_interrupts(); m.enable_interrupts()\r")
        board.reconnect()
        self.assertEqual(self.wait_text(board), safe_wait(5))

    def test_a_blank_flash_in_safe_mode_has_no_drive(self):
        board = self.boot("--reset-cause", "brownout")
        self.assertEqual(self.wait_text(board), safe_wait(8))


if __name__ == "__main__":
    SIM = sys.argv.pop(1)
    unittest.main()
