"""The simulator run to a verdict, as a CI job runs it: --code and --drive put
the program on a drive, --expect-text, --fail-text, --fail-on-exception and
--timeout decide the exit status, and the console is printed as it goes.

Usage: verdict_test.py path/to/kestrun-sim
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SIM = None
TIMEOUT = 90
TIMED_OUT = 42
MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")


class Verdict(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ks-verdict-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        return path

    def sim(self, *args, stdin=subprocess.DEVNULL):
        p = subprocess.run([SIM, *args], stdin=stdin, capture_output=True, timeout=TIMEOUT, cwd=self.dir)
        return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")

    def test_exit_statuses(self):
        prog = self.write("prog.py", "print('alpha')\nprint('be', end='')\nprint('ta')\nprint('gamma')\n")
        bad = self.write("bad.py", "print('before')\nraise ValueError('broken')\n")
        ok_exit = self.write("exit.py", "import sys\nprint('leaving')\nsys.exit(3)\n")
        cases = [
            # args, status, in stdout, in stderr
            (["--code", prog, "--expect-text", "alpha"], 0, "alpha", 'found the expected text "alpha"'),
            # a text written in two pieces is still one text on the console
            (["--code", prog, "--expect-text", "beta"], 0, "beta", 'found the expected text "beta"'),
            (["--code", prog, "--fail-text", "gamma"], 1, "gamma", 'found the failure text "gamma"'),
            # the first to appear decides
            (["--code", prog, "--expect-text", "gamma", "--fail-text", "alpha"], 1, "alpha", "failure text"),
            (["--code", prog, "--expect-text", "alpha", "--fail-text", "gamma"], 0, "alpha", "expected text"),
            (["--code", bad, "--fail-on-exception"], 1, "ValueError: broken",
             "the program ended with an uncaught exception"),
            # without the option an exception is only text
            (["--code", bad, "--expect-text", "ValueError: broken"], 0, "before", "expected text"),
            # SystemExit is a chosen end, no uncaught exception
            (["--code", ok_exit, "--fail-on-exception", "--timeout", "8"], TIMED_OUT, "leaving", "timed out"),
            # the program ends, the board waits for a key that never comes
            # (standard input at its end does not stop it), the time runs out
            (["--code", prog, "--expect-text", "delta", "--timeout", "8"], TIMED_OUT,
             "Press any key to enter the REPL", "timed out after 8 s without a verdict"),
        ]
        for args, status, out, err in cases:
            with self.subTest(args=args):
                got, stdout, stderr = self.sim(*args)
                self.assertEqual(got, status, (stdout, stderr))
                self.assertIn(out, stdout)
                self.assertIn(err, stderr)
                # the kernel log's information stays off standard error
                self.assertNotIn("Init heap", stderr)

    def test_command_line_errors(self):
        prog = self.write("prog.py", "print(1)\n")
        cases = [
            (["--code", os.path.join(self.dir, "absent.py")], "option '--code' needs a readable file"),
            (["--code", self.dir], "option '--code' needs a readable file"),
            (["--drive", prog], "option '--drive' needs a directory"),
            (["--timeout", "0"], "option '--timeout' needs a number of seconds above 0, not '0'"),
            (["--timeout", "soon"], "option '--timeout' needs a number of seconds above 0, not 'soon'"),
            (["--timeout"], "option '--timeout' needs a value"),
            (["--fail-on-exception=1"], "option '--fail-on-exception' takes no value"),
            (["--run", prog, "--expect-text", "1"], "option '--expect-text' is for the booted board, not '--run'"),
            (["--run", prog, "--code", prog], "option '--code' is for the booted board, not '--run'"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                got, _, stderr = self.sim(*args)
                self.assertEqual(got, 2, stderr)
                self.assertIn("kestrun-sim: " + message, stderr)

    def test_a_drive_tree_and_the_program_on_it(self):
        self.write("tree/lib/helper.py", "VALUE = 7\n")
        self.write("tree/data/deep/notes.txt", "line one\nline two\n")
        self.write("tree/code.py", "print('replaced by --code')\n")
        prog = self.write("app.py", "import helper\n"
                                    "print('value', helper.VALUE)\n"
                                    "print(open('/data/deep/notes.txt').read().split())\n"
                                    "print(sorted(__import__('os').listdir('/data')))\n"
                                    "print('done')\n")
        got, stdout, stderr = self.sim("--drive", os.path.join(self.dir, "tree"), "--code", prog,
                                       "--expect-text", "done", "--fail-text", "Error")
        self.assertEqual(got, 0, (stdout, stderr))
        self.assertIn("value 7\r\n['line', 'one', 'line', 'two']\r\n['deep']\r\n", stdout)

    def test_an_image_given_keeps_the_files_and_a_warm_reset_keeps_the_drive(self):
        # The temporary image (no --flash) and a named one both survive the
        # warm reset; the copies are made at power-up only.
        prog = self.write("app.py", "import microcontroller as m\n"
                                    "if m.cpu.reset_reason != m.ResetReason.SOFTWARE:\n"
                                    "    print('first run')\n"
                                    "    m.reset()\n"
                                    "print('after the reset')\n")
        flash = os.path.join(self.dir, "flash.bin")
        for extra in ([], ["--flash", flash]):
            with self.subTest(extra=extra):
                got, stdout, stderr = self.sim("--code", prog, "--expect-text", "after the reset", "--timeout", "60",
                                               *extra)
                self.assertEqual(got, 0, (stdout, stderr))
                self.assertIn("first run", stdout)
        if shutil.which("mtype") is None or shutil.which("fsck.fat") is None:
            self.fail("mtools and fsck.fat are needed (tools/setup.sh installs them)")
        p = subprocess.run(["mtype", "-i", flash + "@@0x181000", "::code.py"], capture_output=True, text=True,
                           env=MTOOLS_ENV, timeout=TIMEOUT)
        with open(prog) as f:
            self.assertEqual(p.stdout, f.read())

    def test_a_pseudo_terminal_console_is_copied_to_standard_output(self):
        prog = self.write("prog.py", "print('on the pty')\n")
        link = os.path.join(self.dir, "console")
        got, stdout, stderr = self.sim("--console", "pty", "--console-link", link, "--code", prog,
                                       "--expect-text", "on the pty")
        self.assertEqual(got, 0, (stdout, stderr))
        self.assertIn("code.py output:\r\n", stdout)


if __name__ == "__main__":
    SIM = os.path.abspath(sys.argv.pop(1))
    unittest.main()
