"""The tests' console client is the host console tool's module
(tools/kestrun_console.py): the suites import it from here."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from kestrun_console import *  # noqa: E402,F401,F403
from kestrun_console import (  # noqa: E402,F401  (names the star leaves out)
    BANNER_RE, BOOT_TIMEOUT, CTRL_A, CTRL_B, CTRL_C, CTRL_D, CTRL_E, PASTE_BANNER, PRESS_ANY_KEY, RAW_BANNER,
    READ_TIMEOUT, SOFT_REBOOT, TITLE_END, TITLE_START, Board, Console, ConsoleClient)
