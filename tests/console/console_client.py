"""A host client for the simulated board's pseudo-terminal console.

ConsoleClient boots kestrun-sim with `--console pty --console-link LINK`,
waits for the link, opens the console in raw mode and offers send /
read_until / expect. Board adds a flash file of its own and the board's
prompts: getting to the friendly prompt, typing lines, the raw prompt and
raw-paste with flow control. Standard library only; usable from tests and
by hand:

    python3 console_client.py path/to/kestrun-sim [simulator options...]

copies the console to standard output until the simulator stops.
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


class ConsoleClient:
    """strip_titles (the default) takes the window titles out of what is
    received, as a terminal does, and collects them in self.titles; without
    it they stay in the byte stream where the board sent them."""

    def __init__(self, sim, args=(), env=None, boot_timeout=BOOT_TIMEOUT, strip_titles=True):
        self.strip_titles = strip_titles
        self.titles = []
        self._partial = b""   # an unfinished title at the end of the last read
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

    def enter_raw_prompt(self):
        self.send(CTRL_A)
        self.expect(b"\r\n" + RAW_BANNER + b">")

    def exit_raw_prompt(self):
        self.send(CTRL_B)
        self.expect(b"\r\n")
        self.expect_friendly_header()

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


def main():
    with ConsoleClient(sys.argv[1], sys.argv[2:]) as console:
        while console.proc.poll() is None:
            if console._read_some(0.2) is None:
                break
            sys.stdout.buffer.write(console.received)
            sys.stdout.flush()
            console.received = b""


if __name__ == "__main__":
    main()
