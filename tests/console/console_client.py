"""A host client for the simulated board's pseudo-terminal console.

Boots kestrun-sim with `--console pty --console-link LINK`, waits for the
link, opens the console in raw mode and offers send / read_until / expect.
Standard library only; usable from tests and by hand:

    python3 console_client.py path/to/kestrun-sim [simulator options...]

copies the console to standard output until the simulator stops.
"""
import os
import select
import subprocess
import sys
import tempfile
import time
import tty


class ConsoleClient:
    def __init__(self, sim, args=(), env=None, boot_timeout=20.0):
        self.dir = tempfile.TemporaryDirectory(prefix="ks-console-")
        self.link = os.path.join(self.dir.name, "console")
        self.log = os.path.join(self.dir.name, "kernel.log")
        self.received = b""
        self.proc = subprocess.Popen(
            [sim, "--console", "pty", "--console-link", self.link, "--log", self.log, *args],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        deadline = time.monotonic() + boot_timeout
        while not os.path.exists(self.link):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the console did not appear; kernel log:\n" + self.kernel_log())
            time.sleep(0.01)
        self.target = os.readlink(self.link)   # the pseudo-terminal's own path
        self.fd = os.open(self.link, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)

    def kernel_log(self):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def send(self, data):
        os.write(self.fd, data)

    def _read_some(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return False
        try:
            chunk = os.read(self.fd, 4096)
        except OSError:   # the board closed its side
            chunk = b""
        if not chunk:
            return None
        self.received += chunk
        return True

    def read_until(self, marker, timeout=10.0):
        """Everything received up to and including marker; raises on timeout or end."""
        deadline = time.monotonic() + timeout
        while marker not in self.received:
            left = deadline - time.monotonic()
            got = self._read_some(max(left, 0)) if left > 0 else False
            if not got:
                raise AssertionError("waiting for %r; received %r" % (marker, self.received))
        end = self.received.index(marker) + len(marker)
        text, self.received = self.received[:end], self.received[end:]
        return text

    def read_to_end(self, timeout=10.0):
        """Everything until the board closes the console."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self._read_some(deadline - time.monotonic()) is None:
                break
        text, self.received = self.received, b""
        return text

    def wait(self, timeout=20.0):
        return self.proc.wait(timeout)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()
        os.close(self.fd)
        self.dir.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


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
