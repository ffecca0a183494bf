"""End-to-end: getpass.getpass over the pseudo-terminal console, byte for
byte. Nothing typed is echoed; backspace and DEL remove a byte, other
control keys are ignored, Ctrl-D ends with EOFError only at the start,
Ctrl-C raises KeyboardInterrupt; Enter writes CR LF.

Usage: getpass_pty_test.py path/to/kestrun-sim
"""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_client import ConsoleClient  # noqa: E402

SIM = None

PROGRAM = '''\
import getpass, io
print(repr(getpass.getpass()))
print(repr(getpass.getpass("PIN? ")))
s = io.StringIO()
print(repr(getpass.getpass(stream=s)), repr(s.getvalue()))
try:
    getpass.getpass()
except EOFError:
    print("EOFError")
getpass.getpass(prompt="last: ")
'''


class Getpass(unittest.TestCase):
    def test_password_lines_without_echo(self):
        f = tempfile.NamedTemporaryFile("w", suffix=".py", delete=False)
        f.write(PROGRAM)
        f.close()
        self.addCleanup(os.unlink, f.name)
        console = ConsoleClient(SIM, ["--run", f.name])
        self.addCleanup(console.close)
        console.expect(b"Password: ")
        console.send(b"ab\x08c\xc3\xa9\r")
        console.expect(b"\r\n'ac\xc3\xa9'\r\n")
        console.expect(b"PIN? ")
        console.send(b"x\x04y\x7f\x7fz\x01\x1b\n\t\r")
        console.expect(b"\r\n'z'\r\n")
        # The prompt goes to the stream; the CR LF still to the console.
        console.send(b"q\r")
        console.expect(b"\r\n'q' 'Password: '\r\n")
        console.expect(b"Password: ")
        console.send(b"\x04")
        console.expect(b"EOFError\r\n")
        console.expect(b"last: ")
        console.send(b"secret\x03")
        self.assertEqual(console.read_to_end(),
                         b'Traceback (most recent call last):\r\n  File "%s", line 10, in <module>\r\n'
                         b"KeyboardInterrupt: \r\n" % f.name.encode())
        self.assertEqual(console.wait(), 1)


if __name__ == "__main__":
    SIM = sys.argv.pop(1)
    unittest.main()
