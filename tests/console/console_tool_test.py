"""The host console tool (tools/kestrun-console) against a running board:
a program run through the raw prompt with its output and status, files
copied both ways, the plain terminal, and its command-line errors.

Usage: console_tool_test.py path/to/kestrun-sim
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "..", "tools", "kestrun-console")
sys.path.insert(0, HERE)
from console_client import PRESS_ANY_KEY, Board  # noqa: E402

SIM = None
TIMEOUT = 120


class ConsoleTool(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ks-tool-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def boot(self, drive=None):
        board = Board(SIM, ["--drive", drive] if drive else [])
        self.addCleanup(board.close)
        board.read_until(PRESS_ANY_KEY)   # the board is up; the tool takes over from here
        return board

    def tool(self, *args, stdin=subprocess.DEVNULL):
        p = subprocess.run(["/usr/bin/python3", TOOL, *args], stdin=stdin, capture_output=True,
                           timeout=TIMEOUT, cwd=self.dir)
        return p.returncode, p.stdout, p.stderr

    def test_run_returns_output_and_status(self):
        board = self.boot()
        good = self.write("good.py", b"for i in range(3):\n    print('line', i)\n" + b"# padding\n" * 80)
        bad = self.write("bad.py", b"print('before')\nraise ValueError('broken')\n")
        cases = [
            (good, 0, b"line 0\nline 1\nline 2\n", b""),
            (bad, 1, b"before\n",
             b'Traceback (most recent call last):\n  File "<stdin>", line 2, in <module>\nValueError: broken\n'),
            (good, 0, b"line 0\nline 1\nline 2\n", b""),   # again: the tool left the board usable
        ]
        for path, status, out, err in cases:
            with self.subTest(path=os.path.basename(path)):
                self.assertEqual(self.tool(board.link, "run", path), (status, out, err))

    def test_files_go_both_ways(self):
        drive = os.path.join(self.dir, "drive")
        self.write("drive/boot.py", b"import storage\nstorage.remount('/', readonly=False)\n")
        board = self.boot(drive)
        data = bytes(range(256)) * 5 + b"end"
        local = self.write("blob.bin", data)
        self.assertEqual(self.tool(board.link, "put", local, "/blob.bin"), (0, b"", b""))
        check = self.write("check.py", b"print(len(open('/blob.bin', 'rb').read()))\n")
        self.assertEqual(self.tool(board.link, "run", check), (0, b"1283\n", b""))
        self.assertEqual(self.tool(board.link, "get", "/blob.bin", "back.bin")[0], 0)
        with open(os.path.join(self.dir, "back.bin"), "rb") as f:
            self.assertEqual(f.read(), data)
        status, _, err = self.tool(board.link, "get", "/absent.bin")
        self.assertEqual(status, 1)
        self.assertIn(b"OSError: [Errno 2]", err)

    def test_put_onto_a_drive_the_host_owns_is_refused(self):
        board = self.boot()
        status, _, err = self.tool(board.link, "put", self.write("x.txt", b"x"))
        self.assertEqual(status, 1)
        self.assertIn(b"OSError: [Errno 30]", err)

    def test_terminal_mode(self):
        board = self.boot()
        # The key the wait asks for, a line at the prompt; at the end of its
        # standard input the tool shows what the board still answers.
        status, out, err = self.tool(board.link, "terminal", stdin=self.open_keys(b"\rprint(6 * 7)\r"))
        self.assertEqual(status, 0, err)
        self.assertIn(b">>> print(6 * 7)\r\n42\r\n>>> ", out)
        # Ctrl-] quits at once (no waiting for the board); the board goes on.
        status, out, err = self.tool(board.link, stdin=self.open_keys(b"\x1dprint('not sent')\r"))
        self.assertEqual((status, err), (0, b""))
        check = self.write("check.py", b"print('still here')\n")
        self.assertEqual(self.tool(board.link, "run", check), (0, b"still here\n", b""))

    def open_keys(self, keys):
        f = open(self.write("keys", keys), "rb")
        self.addCleanup(f.close)
        return f

    def test_command_line_errors(self):
        cases = [
            ([], 2, b"usage: kestrun-console LINK"),
            (["link", "fly"], 2, b"kestrun-console: wrong command line"),
            (["link", "run"], 2, b"kestrun-console: wrong command line"),
            ([os.path.join(self.dir, "nothing")], 3, b"kestrun-console: cannot open the console"),
        ]
        for args, status, text in cases:
            with self.subTest(args=args):
                got, out, err = self.tool(*args)
                self.assertEqual(got, status)
                self.assertIn(text, out + err)
        self.assertEqual(self.tool("--help")[0], 0)


if __name__ == "__main__":
    SIM = sys.argv.pop(1)
    unittest.main()
