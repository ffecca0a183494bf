"""The simulated board's console from the host: the module behind
tools/kestrun-console and the test suite's console client.

Console talks to a console link that is already open (a pseudo-terminal
path): reading with timeouts, expecting exact bytes, the raw prompt and
raw-paste with flow control, and running a program or copying a file
through it. ConsoleClient boots kestrun-sim with `--console pty
--console-link LINK` and connects; Board adds a flash file of its own and
the friendly prompt's banner. Standard library only.
"""
import os
import re
import select
import subprocess
import sys
import tempfile
import termios
import time
import tty

# The board's fixed texts (main.h and shared/runtime/pyexec.cpp).
PRESS_ANY_KEY = b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n"
SOFT_REBOOT = b"\r\nsoft reboot\r\n"
RAW_BANNER = b"raw REPL; CTRL-B to exit\r\n"
PASTE_BANNER = b"\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== "
# The version banner; its version text and build date come from the build.
BANNER_RE = re.compile(rb"Brenlow Kestrun [0-9][^ \r\n]* on \d{4}-\d\d-\d\d; Raspberry Pi Pico 2 with rp2350a")

CTRL_A, CTRL_B, CTRL_C, CTRL_D, CTRL_E = b"\x01", b"\x02", b"\x03", b"\x04", b"\x05"


# Generous limits for a loaded two-core machine running a sanitized build:
# a passing test never waits for them, only a failing one does.
BOOT_TIMEOUT = 60.0
READ_TIMEOUT = 30.0


# The status line: the window title (OSC 0) the board sends as its state
# changes. A terminal shows it in its title bar, not among the text.
TITLE_START = b"\x1b]0;"
TITLE_END = b"\x1b\\"


class Console:
    """A console link that is open: fd is the pseudo-terminal, already in
    raw mode (connect() opens one by path). strip_titles (the default) takes
    the window titles out of what is received, as a terminal does, and
    collects them in self.titles; without it they stay in the byte stream
    where the board sent them."""

    def __init__(self, fd=None, strip_titles=True):
        self.fd = fd
        self.strip_titles = strip_titles
        self.titles = []
        self._partial = b""   # an unfinished title at the end of the last read
        self.received = b""

    @classmethod
    def connect(cls, path, strip_titles=True):
        """Opens a running board's console link (its pseudo-terminal)."""
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(fd, termios.TCSANOW)   # not the default flush: keep what waits
        return cls(fd, strip_titles)

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def send(self, data):
        if self.fd is None:
            raise AssertionError("the console closed before it was opened; sending %r" % data)
        os.write(self.fd, data)

    def _read_some(self, timeout):
        """True after reading, False on timeout, None when the board closed."""
        if self.fd is None:
            return None
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return False
        try:
            chunk = os.read(self.fd, 4096)
        except OSError:   # the board closed its side
            chunk = b""
        if not chunk:
            return None
        self.received += self._take_titles(chunk) if self.strip_titles else chunk
        return True

    def _take_titles(self, chunk):
        data, self._partial, out = self._partial + chunk, b"", b""
        while True:
            start = data.find(TITLE_START)
            if start < 0:
                # An escape at the very end may begin a title: keep it back.
                for keep in range(min(len(TITLE_START) - 1, len(data)), 0, -1):
                    if TITLE_START.startswith(data[-keep:]):
                        self._partial = data[-keep:]
                        return out + data[:-keep]
                return out + data
            end = data.find(TITLE_END, start)
            if end < 0:
                self._partial = data[start:]
                return out + data[:start]
            out += data[:start]
            self.titles.append(data[start + len(TITLE_START):end])
            data = data[end + len(TITLE_END):]

    def _fill(self, enough, timeout, what):
        deadline = time.monotonic() + timeout
        while not enough():
            left = deadline - time.monotonic()
            got = self._read_some(left) if left > 0 else False
            if not got:
                raise AssertionError("waiting for %s; received %r" % (what, self.received))

    def read_until(self, marker, timeout=READ_TIMEOUT):
        """Everything received up to and including marker; raises on timeout or end."""
        self._fill(lambda: marker in self.received, timeout, repr(marker))
        end = self.received.index(marker) + len(marker)
        text, self.received = self.received[:end], self.received[end:]
        return text

    def read_match(self, pattern, timeout=READ_TIMEOUT):
        """The first match of a compiled bytes pattern; what came before it is dropped."""
        self._fill(lambda: pattern.search(self.received), timeout, pattern.pattern)
        m = pattern.search(self.received)
        self.received = self.received[m.end():]
        return m

    def read_exactly(self, n, timeout=READ_TIMEOUT):
        self._fill(lambda: len(self.received) >= n, timeout, "%d bytes" % n)
        text, self.received = self.received[:n], self.received[n:]
        return text

    def expect(self, data, timeout=READ_TIMEOUT):
        """The next bytes must be exactly data."""
        got = self.read_exactly(len(data), timeout)
        if got != data:
            raise AssertionError("expected %r; received %r" % (data, got + self.received))

    def read_to_end(self, timeout=READ_TIMEOUT):
        """Everything until the board closes the console."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self._read_some(deadline - time.monotonic()) is None:
                break
        text, self.received = self.received, b""
        return text

    # ---- Raw prompt ----

    def enter_raw_prompt(self):
        self.send(CTRL_A)
        self.expect(b"\r\n" + RAW_BANNER + b">")

    def leave_raw_prompt(self, timeout=READ_TIMEOUT):
        """Ctrl-B: back to the friendly prompt (its banner is read and dropped)."""
        self.send(CTRL_B)
        self.read_until(b">>> ", timeout)

    def attach_raw_prompt(self, timeout=READ_TIMEOUT):
        """From whatever the board is doing (a program running, the key
        wait, the friendly prompt) to the raw prompt: Ctrl-C stops a program
        or is the key the wait asks for, Ctrl-A then enters the raw prompt.
        Repeated until the raw banner comes."""
        deadline = time.monotonic() + timeout
        marker = RAW_BANNER + b">"
        while True:
            self.send(CTRL_C)
            time.sleep(0.2)
            self.send(CTRL_A)
            try:
                self.read_until(marker, min(2.0, max(0.1, deadline - time.monotonic())))
            except AssertionError:
                if time.monotonic() > deadline:
                    raise AssertionError("the board did not reach its raw prompt; received %r" % self.received)
                continue
            # Drop what a repeated Ctrl-A printed behind the banner.
            time.sleep(0.1)
            while self._read_some(0.05):
                pass
            self.received = b""
            return

    def run_source(self, source, timeout=None):
        """Runs a program at the raw prompt (raw-paste, flow-controlled);
        (output, error text). timeout None waits as long as it runs."""
        return self.raw_paste(source, timeout=timeout if timeout is not None else 10 ** 9)

    def put_file(self, data, remote, chunk=256):
        """Writes bytes to the board's file remote through the raw prompt.
        Raises OSError with the board's message when the board refuses (a
        drive the USB host owns is read-only to programs: OSError 30)."""
        steps = [b"_f = open(%r, 'wb')" % remote.encode()]
        steps += [b"_f.write(%r)" % data[i:i + chunk] for i in range(0, len(data), chunk)]
        steps.append(b"_f.close(); del _f")
        for step in steps:
            out, err = self.raw_exec(step)
            if err:
                self.raw_exec(b"try:\n _f.close()\nexcept Exception:\n pass")
                raise OSError(err.decode(errors="replace").strip().splitlines()[-1])

    def get_file(self, remote, chunk=256):
        """The bytes of the board's file remote, read through the raw prompt."""
        out, err = self.raw_exec(b"_f = open(%r, 'rb')\n"
                                 b"while True:\n"
                                 b"    _b = _f.read(%d)\n"
                                 b"    if not _b:\n"
                                 b"        break\n"
                                 b"    print(_b.hex())\n"
                                 b"_f.close(); del _f, _b" % (remote.encode(), chunk), timeout=120)
        if err:
            raise OSError(err.decode(errors="replace").strip().splitlines()[-1])
        return b"".join(bytes.fromhex(line.decode()) for line in out.split())

    def terminal(self, stdin_fd=0, stdout_fd=1, quit_key=b"\x1d", quiet=1.0):
        """Copies keys to the board and its output back until the quit key
        (Ctrl-]), or after the end of stdin_fd once the board has been quiet
        for `quiet` seconds, or until the board goes away. A terminal on
        stdin_fd is put in raw mode meanwhile."""
        saved = None
        if os.isatty(stdin_fd):
            saved = termios.tcgetattr(stdin_fd)
            tty.setraw(stdin_fd, termios.TCSANOW)
        try:
            while True:
                ready, _, _ = select.select([stdin_fd, self.fd], [], [])
                if self.fd in ready:
                    try:
                        chunk = os.read(self.fd, 4096)
                    except OSError:
                        chunk = b""
                    if not chunk:
                        return
                    os.write(stdout_fd, chunk)
                if stdin_fd in ready:
                    keys = os.read(stdin_fd, 1024)
                    if not keys:
                        self._drain_to(stdout_fd, quiet)
                        return
                    if quit_key in keys:
                        self.send(keys[:keys.index(quit_key)])
                        return
                    self.send(keys)
        finally:
            if saved is not None:
                termios.tcsetattr(stdin_fd, termios.TCSADRAIN, saved)

    def _drain_to(self, out_fd, quiet):
        while True:
            ready, _, _ = select.select([self.fd], [], [], quiet)
            if not ready:
                return
            try:
                chunk = os.read(self.fd, 4096)
            except OSError:
                return
            if not chunk:
                return
            os.write(out_fd, chunk)

    def _output_and_error(self, timeout):
        out = self.read_until(CTRL_D, timeout)[:-1]
        err = self.read_until(CTRL_D, timeout)[:-1]
        self.expect(b">")
        return out, err

    def raw_exec(self, source, timeout=READ_TIMEOUT):
        """Runs source at the raw prompt; returns (output, error text)."""
        self.send(source + CTRL_D)
        self.expect(b"OK")
        return self._output_and_error(timeout)

    def raw_paste(self, source, timeout=READ_TIMEOUT):
        """Runs source through raw-paste, sending no byte the board has not
        granted room for; returns (output, error text). self.grants counts
        the grants after the header. The board may end the submission early
        (a syntax error): it then sends 0x04 instead of a grant, and the rest
        is not sent."""
        self.send(CTRL_E + b"A" + CTRL_A)
        self.expect(b"R\x01")
        window = int.from_bytes(self.read_exactly(2), "little")
        self.expect(b"\x01")   # the grant that opens the first window
        self.grants = 0
        credit, sent, ended = window, 0, False
        while sent < len(source) and not ended:
            if credit == 0:
                b = self.read_exactly(1, timeout)
                if b == b"\x01":
                    credit += window
                    self.grants += 1
                elif b == CTRL_D:
                    ended = True
                    break
                else:
                    raise AssertionError("unexpected %r during raw-paste" % b)
            n = min(credit, len(source) - sent)
            self.send(source[sent:sent + n])
            sent += n
            credit -= n
        self.send(CTRL_D)
        while not ended:   # grants for the last bytes, then the end
            b = self.read_exactly(1, timeout)
            if b == b"\x01":
                self.grants += 1
            elif b == CTRL_D:
                ended = True
            else:
                raise AssertionError("unexpected %r after raw-paste" % b)
        return self._output_and_error(timeout)




class ConsoleClient(Console):
    """Boots a simulator with a pseudo-terminal console and connects to it."""

    def __init__(self, sim, args=(), env=None, boot_timeout=BOOT_TIMEOUT, strip_titles=True):
        super().__init__(None, strip_titles)
        self.dir = tempfile.TemporaryDirectory(prefix="ks-console-")
        self.link = os.path.join(self.dir.name, "console")
        self.log = os.path.join(self.dir.name, "kernel.log")
        self.received = b""
        self.fd = None
        self.proc = None
        try:
            self.proc = subprocess.Popen(
                [sim, "--console", "pty", "--console-link", self.link, "--log", self.log, *args],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
            self._open_console(boot_timeout)
        except BaseException:
            # The caller gets no client to close: stop the simulator here,
            # whatever failed (a console that never appeared, a timeout,
            # an interrupt).
            self.close()
            raise

    def _open_console(self, timeout):
        """Opens the console through the link. The board keeps the link until
        the host has read its output, so a console that is gone before this
        side opened it had nothing left to read: fd stays None and the
        console reads as closed."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                # Through the link, never its target: the target's name may
                # be reused by another board once this one has stopped.
                fd = os.open(self.link, os.O_RDWR | os.O_NOCTTY)
                break
            except FileNotFoundError:
                pass
            if self.proc.poll() is not None:
                if "console: linked at" not in self.kernel_log():
                    raise RuntimeError("the simulator stopped (status %d) before its console appeared:\n%s"
                                       "kernel log:\n%s" % (self.proc.returncode,
                                                             self.proc.stderr.read().decode(errors="replace"),
                                                             self.kernel_log()))
                m = re.search(r"^console: (/dev/\S+)$", self.kernel_log(), re.M)
                self.target = m.group(1) if m else None
                return
            if time.monotonic() > deadline:
                raise RuntimeError("the console did not appear; kernel log:\n" + self.kernel_log())
            time.sleep(0.01)
        # The pseudo-terminal's own path, as the kernel log names it.
        self.target = os.ttyname(fd)
        # TCSANOW: the default (flush) would discard what the board wrote
        # before this side was opened.
        tty.setraw(fd, termios.TCSANOW)
        self.fd = fd

    def reconnect(self, timeout=BOOT_TIMEOUT):
        """After a warm reset: the board re-executes itself and opens a new
        pseudo-terminal at the same link. Waits for the new boot's link in
        the kernel log (one more "linked at" line than before) and opens it;
        what the old console still held is dropped."""
        links = self.kernel_log().count("console: linked at")
        deadline = time.monotonic() + timeout
        while self.kernel_log().count("console: linked at") <= links:
            # The old board waits for its output to be read before it goes.
            if self.fd is not None and self._read_some(0.01) is None:
                os.close(self.fd)
                self.fd = None
            elif self.fd is None:
                time.sleep(0.01)
            self.received = b""
            if self.proc.poll() is not None:
                raise RuntimeError("the simulator stopped (status %d) instead of rebooting; kernel log:\n%s"
                                   % (self.proc.returncode, self.kernel_log()))
            if time.monotonic() > deadline:
                raise RuntimeError("the board did not come back after a reset; kernel log:\n" + self.kernel_log())
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None
        self.received = b""
        self._open_console(max(0.0, deadline - time.monotonic()))

    def kernel_log(self):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def wait(self, timeout=BOOT_TIMEOUT):
        return self.proc.wait(timeout)

    def close(self):
        """Stops the board. Its output is read meanwhile: at exit the board
        waits for the host to read what it wrote. Safe to call more than once
        and on a half-made client."""
        if self.proc is None:
            self.dir.cleanup()
            return
        try:
            self._stop()
        finally:
            if self.proc.poll() is None:   # whatever failed while stopping it
                self.proc.kill()
                self.proc.wait()
            self.proc.stdout.close()
            self.proc.stderr.close()
            if self.fd is not None:
                os.close(self.fd)
                self.fd = None
            self.dir.cleanup()

    def _stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        deadline = time.monotonic() + BOOT_TIMEOUT
        while self.proc.poll() is None and time.monotonic() < deadline:
            if self._read_some(0.05) is None:
                try:
                    self.proc.wait(max(0.0, deadline - time.monotonic()))
                except subprocess.TimeoutExpired:
                    pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Board(ConsoleClient):
    """The whole simulated board, booted on a flash file of its own (blank
    unless flash names one), with its prompts."""

    def __init__(self, sim, args=(), flash=None, env=None, boot_timeout=BOOT_TIMEOUT, strip_titles=True):
        self._flash_dir = tempfile.TemporaryDirectory(prefix="ks-flash-")
        self.flash = flash or os.path.join(self._flash_dir.name, "flash.bin")
        try:
            super().__init__(sim, ["--flash", self.flash, *args], env, boot_timeout, strip_titles)
        except BaseException:
            self._flash_dir.cleanup()
            raise
        self.banner = None    # learnt at the first friendly prompt
        self.grants = 0       # window grants of the last raw-paste after its header

    def close(self):
        super().close()
        self._flash_dir.cleanup()

    # ---- Friendly prompt ----

    def friendly_header(self):
        return b"\r\n" + self.banner + b"\r\n>>> "

    def enter_friendly_prompt(self, timeout=BOOT_TIMEOUT):
        """From boot or a finished program: waits for the press-any-key text,
        sends a key and checks that the banner and the prompt follow exactly.
        Returns what came before the press-any-key text (a program's output,
        the safe-mode reason)."""
        before = self.read_until(PRESS_ANY_KEY, timeout)
        if self.received:
            raise AssertionError("unexpected bytes after the key prompt: %r" % self.received)
        self.send(b"\r")
        self.expect_friendly_header()
        return before[:-len(PRESS_ANY_KEY)]

    def expect_friendly_header(self):
        """The banner block and the prompt; learns the banner the first time."""
        if self.banner is None:
            self.expect(b"\r\n")
            m = self.read_match(re.compile(b"^" + BANNER_RE.pattern))
            self.banner = m.group(0)
            self.expect(b"\r\n>>> ")
        else:
            self.expect(self.friendly_header())

    def line(self, text, prompt=b">>> "):
        """Types text and Enter; returns what the board wrote after the echo
        of the line up to the next prompt (the prompt excluded)."""
        self.send(text + b"\r")
        self.expect(text + b"\r\n")
        return self.read_until(prompt)[:-len(prompt)]

    # ---- Raw prompt ----

    def exit_raw_prompt(self):
        self.send(CTRL_B)
        self.expect(b"\r\n")
        self.expect_friendly_header()

USAGE = """usage: kestrun-console LINK [terminal]
       kestrun-console LINK run FILE.py
       kestrun-console LINK put LOCAL [REMOTE]
       kestrun-console LINK get REMOTE [LOCAL]

LINK is a running board's console: the pseudo-terminal (or its link) of
kestrun-sim --console pty [--console-link LINK].

  terminal   type to the board, see its output; Ctrl-] quits (the default)
  run        run FILE.py on the board through the raw prompt; its output goes
             to standard output, its traceback to standard error; status 1
             when it ended with an uncaught exception
  put        copy the local file LOCAL onto the board as REMOTE (default: the
             same name in the drive's root); the program side of the drive
             must be writable (storage.remount('/', readonly=False) in boot.py)
  get        copy the board's file REMOTE to LOCAL (default: its name here)

Status 0: done; 1: the program or the copy failed; 2: a wrong command line;
3: the console cannot be opened or the board does not answer.
"""


def main(argv=None):
    args = list(sys.argv[1:] if argv is None else argv)
    if not args or args[0] in ("-h", "--help"):
        sys.stdout.write(USAGE)
        return 0 if args else 2
    link, command, rest = args[0], (args[1] if len(args) > 1 else "terminal"), args[2:]
    counts = {"terminal": (0, 0), "run": (1, 1), "put": (1, 2), "get": (1, 2)}
    if command not in counts or not counts[command][0] <= len(rest) <= counts[command][1]:
        sys.stderr.write("kestrun-console: wrong command line\n" + USAGE)
        return 2
    try:
        console = Console.connect(link)
    except OSError as e:
        sys.stderr.write("kestrun-console: cannot open the console '%s': %s\n" % (link, e.strerror))
        return 3
    with console:
        if command == "terminal":
            console.terminal()
            return 0
        try:
            console.attach_raw_prompt()
        except AssertionError:
            sys.stderr.write("kestrun-console: the board at '%s' does not answer\n" % link)
            return 3
        try:
            if command == "run":
                with open(rest[0], "rb") as f:
                    source = f.read()
                out, err = console.run_source(source)
                sys.stdout.buffer.write(out.replace(b"\r\n", b"\n"))
                sys.stderr.buffer.write(err.replace(b"\r\n", b"\n"))
                return 1 if err else 0
            if command == "put":
                remote = rest[1] if len(rest) > 1 else "/" + os.path.basename(rest[0])
                with open(rest[0], "rb") as f:
                    console.put_file(f.read(), remote)
                return 0
            local = rest[1] if len(rest) > 1 else os.path.basename(rest[0])
            data = console.get_file(rest[0])
            with open(local, "wb") as f:
                f.write(data)
            return 0
        except OSError as e:
            sys.stderr.write("kestrun-console: %s\n" % e)
            return 1
        finally:
            console.leave_raw_prompt()


if __name__ == "__main__":
    sys.exit(main())
