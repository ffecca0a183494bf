"""The simulator's command line and its host runner, as a user's shell sees them.

Usage: host_cli_test.py path/to/kestrun-sim

- the option table: argument vectors with their exit status and messages;
- the host runner: sys.argv, plain LF on standard output, the traceback and
  sys.stderr on standard error, standard input at its end (CPython's output
  for the same program is the oracle);
- the flash file lock, with two real simulator processes;
- a pseudo-terminal console that cannot be had.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SIM = None
PYTHON = "/usr/bin/python3"
TIMEOUT = 60

USAGE = "usage: kestrun-sim [OPTION]... [--run FILE.py [ARG]...]\nTry 'kestrun-sim --help' for more information.\n"
BANNER = r"Brenlow Kestrun [0-9][^ \n]* on \d{4}-\d\d-\d\d; Raspberry Pi Pico 2 with rp2350a\n"


class Temp(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ks-cli-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.log = os.path.join(self.dir, "kernel.log")

    def path(self, name):
        return os.path.join(self.dir, name)

    def program(self, text, name="prog.py"):
        p = self.path(name)
        with open(p, "w") as f:
            f.write(text)
        return p

    def sim(self, *args, stdin=subprocess.DEVNULL, cwd=None):
        """(status, stdout, stderr) of one simulator run, as bytes."""
        p = subprocess.run([SIM, *args], stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=TIMEOUT, cwd=cwd or self.dir)
        return p.returncode, p.stdout, p.stderr


class Options(Temp):
    def test_option_table(self):
        prog = self.program("import sys\nprint(sys.argv[1:])\n")
        missing_dir = self.path("no/such/dir/flash.bin")
        not_image = self.path("short.bin")
        with open(not_image, "wb") as f:
            f.write(b"short")
        cases = [
            # argv, status, stdout (regex), stderr (exact, or regex when compiled)
            (["--help"], 0, r"usage: kestrun-sim .*\n(.*\n)*", ""),
            (["-h"], 0, r"usage: kestrun-sim ", ""),
            (["--version"], 0, BANNER + r"\Z", ""),
            (["--bogus"], 2, r"\Z", "kestrun-sim: unknown option '--bogus'\n" + USAGE),
            (["-x"], 2, r"\Z", "kestrun-sim: unknown option '-x'\n" + USAGE),
            (["--c", "pty"], 2, r"\Z", "kestrun-sim: ambiguous option '--c'\n" + USAGE),
            (["--run"], 2, r"\Z", "kestrun-sim: option '--run' needs a value\n" + USAGE),
            (["--run="], 2, r"\Z", "kestrun-sim: option '--run' needs a value\n" + USAGE),
            (["--run", prog, "--flash"], 2, r"\Z", "kestrun-sim: option '--flash' needs a value\n" + USAGE),
            (["--run", prog, "--flsh", "f.bin"], 2, r"\Z", "kestrun-sim: unknown option '--flsh'\n" + USAGE),
            (["--help=yes"], 2, r"\Z", "kestrun-sim: option '--help' takes no value\n" + USAGE),
            (["stray"], 2, r"\Z",
             "kestrun-sim: unexpected argument 'stray' (program arguments follow --run FILE.py)\n" + USAGE),
            (["--console", "serial"], 2, r"\Z", "kestrun-sim: option '--console' is tty or pty, not 'serial'\n" + USAGE),
            (["--console-link", "x"], 2, r"\Z", "kestrun-sim: option '--console-link' needs '--console pty'\n" + USAGE),
            (["--net-port-offset", "-1"], 2, r"\Z",
             "kestrun-sim: option '--net-port-offset' needs a number from 0 to 65534, not '-1'\n" + USAGE),
            (["--net-port-offset", "65535"], 2, r"\Z",
             "kestrun-sim: option '--net-port-offset' needs a number from 0 to 65534, not '65535'\n" + USAGE),
            (["--net-port-offset", "8x"], 2, r"\Z",
             "kestrun-sim: option '--net-port-offset' needs a number from 0 to 65534, not '8x'\n" + USAGE),
            (["--usb-drive", self.path("."), "--run", prog], 2, r"\Z",
             "kestrun-sim: option '--usb-drive' needs the booted board, not '--run'\n" + USAGE),
            (["--log", self.log, "--usb-drive", self.path("no/such/dir")], 1, r"\Z",
             "kestrun-sim: cannot show the USB drive at '%s': No such file or directory\n" % self.path("no/such/dir")),
            (["--log", self.log, "--usb-drive", not_image], 1, r"\Z",
             "kestrun-sim: cannot show the USB drive at '%s': Not a directory\n" % not_image),
            (["--device-id", "zz"], 2, r"\Z",
             "kestrun-sim: option '--device-id' needs 2 to 64 hex digits (1 to 32 bytes), not 'zz'\n" + USAGE),
            (["--saved-word", "0x100000000"], 2, r"\Z",
             "kestrun-sim: option '--saved-word' needs a number from 0 to 0xFFFFFFFF, not '0x100000000'\n" + USAGE),
            (["--saved-word", "-1"], 2, r"\Z",
             "kestrun-sim: option '--saved-word' needs a number from 0 to 0xFFFFFFFF, not '-1'\n" + USAGE),
            (["--saved-word", "12x"], 2, r"\Z",
             "kestrun-sim: option '--saved-word' needs a number from 0 to 0xFFFFFFFF, not '12x'\n" + USAGE),
            (["--reset-cause", "meltdown"], 2, r"\Z",
             "kestrun-sim: option '--reset-cause' is brownout or hard-fault, not 'meltdown'\n" + USAGE),
            (["--reset-cause"], 2, r"\Z", "kestrun-sim: option '--reset-cause' needs a value\n" + USAGE),
            (["--hold-boot-button=yes"], 2, r"\Z",
             "kestrun-sim: option '--hold-boot-button' takes no value\n" + USAGE),
            (["--log", self.path("no/such/dir/log")], 1, r"\Z",
             "kestrun-sim: cannot open log file '%s': No such file or directory\n" % self.path("no/such/dir/log")),
            (["--log", self.log, "--flash", missing_dir], 1, r"\Z",
             "kestrun-sim: cannot open flash file '%s': No such file or directory\n" % missing_dir),
            (["--log", self.log, "--run", self.path("absent.py")], 2, r"\Z",
             "kestrun-sim: cannot open '%s': No such file or directory\n" % self.path("absent.py")),
            # Program arguments: after the file, options still mixed in; "--" ends the options.
            (["--run", prog, "a", "--log", self.log, "b"], 0, r"\['a', 'b'\]\n\Z", ""),
            (["--log", self.log, "--run=" + prog, "--", "-v", "--flash", "x"], 0, r"\['-v', '--flash', 'x'\]\n\Z", ""),
            (["--lo", self.log, "--run", prog], 0, r"\[\]\n\Z", ""),   # a unique abbreviation
            # --run without --log: standard error is the program's, the kernel
            # log's information ("Init heap at ...") stays off it, its errors
            # do not.
            (["--run", prog, "x"], 0, r"\['x'\]\n\Z", ""),
            (["--run", prog, "--flash", not_image], 1, r"\Z",
             re.compile(r"\A\[\d{10}\] <err> flash_sim: flash file %s has 5 bytes, not \d+: not a flash image, "
                        r"left untouched\nkestrun-sim: flash file '%s' is not a \d+-byte flash image; left untouched\n\Z"
                        % (re.escape(not_image), re.escape(not_image)))),
        ]
        for argv, status, out, err in cases:
            with self.subTest(argv=argv):
                got_status, got_out, got_err = self.sim(*argv)
                self.assertEqual(got_status, status, (got_out, got_err))
                self.assertRegex(got_out.decode(), re.compile(out))
                if isinstance(err, re.Pattern):
                    self.assertRegex(got_err.decode(), err)
                else:
                    self.assertEqual(got_err.decode(), err)
        # The help lists every option.
        _, out, _ = self.sim("--help")
        for option in ("--flash", "--device-id", "--log", "--console", "--console-link", "--net-port-offset",
                       "--usb-drive", "--run", "--help", "--version", "--hold-boot-button", "--reset-cause",
                       "--saved-word", "--code", "--drive", "--expect-text", "--fail-text", "--fail-on-exception",
                       "--timeout"):
            self.assertIn(option + " ", out.decode())
        # A log file gets the information a quiet standard error leaves out.
        with open(self.log) as f:
            self.assertIn("Init heap at 0x", f.read())
        # No directory is made for a flash file the user names in a missing one.
        self.assertFalse(os.path.exists(self.path("no")))


class HostRunner(Temp):
    def both(self, text, stdin_bytes=None, stdin=subprocess.DEVNULL, args=()):
        """Runs the program under the simulator and under CPython with the
        same standard input; returns both (status, stdout, stderr)."""
        prog = self.program(text)
        results = []
        for cmd in ([SIM, "--log", self.log, "--run", prog, *args], [PYTHON, prog, *args]):
            p = subprocess.run(cmd, input=stdin_bytes, stdin=None if stdin_bytes is not None else stdin,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT, cwd=self.dir)
            results.append((p.returncode, p.stdout, p.stderr))
        return results

    def test_argv_is_the_file_and_its_arguments(self):
        ours, cpython = self.both("import sys\nprint(sys.argv)\n", args=("one", "two words", ""))
        self.assertEqual(ours, cpython)
        self.assertEqual(ours[1], b"['%s', 'one', 'two words', '']\n" % self.path("prog.py").encode())

    # Output is a host program's: plain LF, a CR LF written by the program
    # passes as it is, and sys.stderr is the host's standard error.
    def test_output_has_plain_line_ends_and_stderr_is_separate(self):
        text = 'import sys\nprint("a\\nb")\nsys.stdout.write("c\\r\\n")\nprint("e", file=sys.stderr)\n'
        ours, cpython = self.both(text)
        self.assertEqual(ours, (0, b"a\nb\nc\r\n", b"e\n"))
        self.assertEqual(ours, cpython)

    # An uncaught exception: the traceback goes to standard error (the
    # frames as CPython names them; the message wording is the board's),
    # standard output keeps what was printed, and the status is 1.
    def test_traceback_goes_to_standard_error(self):
        text = "print('before')\ndef f():\n    raise ValueError('bad value')\nf()\n"
        ours, cpython = self.both(text)
        prog = self.path("prog.py")
        self.assertEqual(ours, (1, b"before\n",
                                b'Traceback (most recent call last):\n  File "%s", line 4, in <module>\n'
                                b'  File "%s", line 3, in f\nValueError: bad value\n' % (prog.encode(), prog.encode())))
        self.assertEqual(ours[:2], cpython[:2])
        self.assertTrue(cpython[2].endswith(b"ValueError: bad value\n"))
        # SystemExit with a text: the text on standard error, status 1.
        ours, cpython = self.both("import sys\nsys.exit('leaving')\n")
        self.assertEqual(ours, (1, b"", b"leaving\n"))
        self.assertEqual(ours, cpython)

    # Standard input at its end: input() raises EOFError, read() and
    # readline() return '' (after what was left), exactly as CPython does.
    # The ways to be at the end: /dev/null, a pipe the writer closed before
    # anything was read, a pipe that brought some text first.
    # getpass on piped input takes each line up to LF as it comes, control
    # bytes included, as CPython's fallback reads it (which prints its prompt
    # and a warning on standard error instead): the values are CPython's, and
    # the line end getpass writes is a plain LF.
    def test_getpass_reads_piped_lines(self):
        text = ("import getpass\ntry:\n    while True:\n        print(repr(getpass.getpass('')))\n"
                "except EOFError:\n    print('EOFError')\n")
        for data in (b"secret\nnext\n", b"a\x03b\x04\n\x7fc\r\n", b"last"):
            with self.subTest(stdin=data):
                ours, cpython = self.both(text, stdin_bytes=data)
                self.assertEqual((ours[0], ours[2]), (0, b""))
                self.assertEqual(cpython[0], 0)
                self.assertNotIn(b"\r", ours[1])
                self.assertEqual([l for l in ours[1].split(b"\n") if l], [l for l in cpython[1].split(b"\n") if l])

    def test_stdin_at_its_end(self):
        program = (
            "import sys\n"
            "what = sys.argv[1]\n"
            "try:\n"
            "    if what == 'input':\n"
            "        while True:\n"
            "            print(repr(input()))\n"
            "    elif what == 'read':\n"
            "        print(repr(sys.stdin.read()), repr(sys.stdin.read()))\n"
            "    elif what == 'read3':\n"
            "        print(repr(sys.stdin.read(3)), repr(sys.stdin.read(3)), repr(sys.stdin.read(3)))\n"
            "    else:\n"
            "        print(repr(sys.stdin.readline()), repr(sys.stdin.readline()), repr(sys.stdin.readline()))\n"
            "except EOFError:\n"
            "    print('EOFError')\n"
            "print('done')\n")
        inputs = [("/dev/null", None), ("closed pipe", b""), ("text", b"one\ntwo"), ("lines", b"a\nb\n"),
                  ("control bytes", b"a\x03b\x04\n\x1c"),
                  ("line ends", b"crlf\r\ncr\rlf\n\r\n\n\rlast\r")]   # as they come: CR is no line end   # piped bytes are data, Ctrl-C and Ctrl-D included
        for op in ("input", "read", "read3", "readline"):
            for name, data in inputs:
                with self.subTest(op=op, stdin=name):
                    ours, cpython = self.both(program, stdin_bytes=data, args=(op,))
                    self.assertEqual(ours, cpython)
                    self.assertEqual(ours[0], 0)
        # No standard input at all (descriptor 0 closed): /dev/null takes its
        # place before the simulator opens any file, so it is at its end from
        # the start. (CPython has no sys.stdin then, so no oracle here.)
        prog = self.program(program)
        for op, want in (("input", b"EOFError\ndone\n"), ("read", b"'' ''\ndone\n"),
                         ("readline", b"'' '' ''\ndone\n")):
            with self.subTest(op=op, stdin="closed"):
                p = subprocess.run([SIM, "--log", self.log, "--run", prog, op], stdin=subprocess.DEVNULL,
                                   preexec_fn=lambda: os.close(0), stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, timeout=TIMEOUT)
                self.assertEqual((p.returncode, p.stdout, p.stderr), (0, want, b""))
        # An uncaught EOFError ends the program with status 1.
        ours, _ = self.both("input()\n")
        self.assertEqual(ours[0], 1)
        self.assertTrue(ours[2].endswith(b"EOFError: \n"), ours[2])


class FlashLock(Temp):
    # A board holds its flash file: a second simulator on the same file is
    # refused with a message, and the file is free again once the first
    # one stopped.
    def test_a_second_simulator_on_one_flash_file_is_refused(self):
        flash = self.path("flash.bin")
        holder = self.program("print('holding', flush=True)\ninput()\nprint('released')\n", "hold.py")
        first = subprocess.Popen([SIM, "--log", self.log, "--flash", flash, "--run", holder],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            self.assertEqual(first.stdout.readline(), b"holding\n")
            for argv in (["--run", self.program("print('second')\n", "second.py")], []):
                with self.subTest(second=argv or "booted board"):
                    status, out, err = self.sim("--log", self.log, "--flash", flash, *argv)
                    self.assertEqual((status, out), (1, b""))
                    self.assertEqual(err.decode(), "kestrun-sim: flash file '%s' is in use by another simulator; "
                                                   "stop that one first\n" % flash)
            out, _ = first.communicate(b"\n", timeout=TIMEOUT)
            self.assertEqual((first.returncode, out), (0, b"released\n"))
        finally:
            if first.poll() is None:
                first.kill()
                first.wait()
            for stream in (first.stdin, first.stdout, first.stderr):
                stream.close()
        status, out, _ = self.sim("--log", self.log, "--flash", flash, "--run",
                                  self.program("import os\nprint('code.py' in os.listdir('/'))\n", "after.py"))
        self.assertEqual((status, out), (0, b"True\n"))


class PtyConsole(Temp):
    # With no pseudo-terminal to be had (here /dev/ptmx is /dev/null in a
    # mount namespace of the simulator's own), a console asked for ends the
    # simulator at once with a message and status 1.
    def test_no_pseudo_terminal_ends_the_simulator(self):
        wrap = ["unshare", "-m", "sh", "-c", 'mount --bind /dev/null /dev/ptmx && exec "$@"', "sh"]
        probe = subprocess.run(wrap + ["true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if probe.returncode != 0:
            self.skipTest("no mount namespace here (needs root): cannot take the pseudo-terminals away")
        for argv in (["--run", self.program("print('never')\n")], ["--flash", self.path("flash.bin")]):
            with self.subTest(argv=argv):
                p = subprocess.run(wrap + [SIM, "--log", self.log, "--console", "pty", *argv],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   timeout=TIMEOUT)
                self.assertEqual(p.returncode, 1)
                self.assertEqual(p.stdout, b"")
                self.assertRegex(p.stderr.decode(), r"\Akestrun-sim: --console pty: cannot open a pseudo-terminal: .+\n\Z")


if __name__ == "__main__":
    SIM = os.path.abspath(sys.argv.pop(1))
    unittest.main()
