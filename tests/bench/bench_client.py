"""A client of the simulated board's control channel (`--control SOCKET`).

    with Control(path) as c:
        c.ok("press b1")            # "ok ..." -> its text, else AssertionError
        c.command("list")           # (data lines, final line)
        c.event(timeout=5)          # the next "event NAME VALUE SECONDS" line, split

Every reply ends with one line that starts with "ok" or "error"; data lines
come before it. Event lines (after `watch`) come between replies and are
kept apart here. Standard library only.
"""
import socket
import time


class Control:
    def __init__(self, path, timeout=30.0, connect_timeout=60.0, proc=None):
        """Connects, waiting for the socket to appear (the simulator makes it
        at start-up); gives up early when proc (a Popen) has stopped."""
        self.sock = None
        self.buf = b""
        self.events = []
        self.timeout = timeout
        deadline = time.monotonic() + connect_timeout
        while True:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                s.connect(path)
                self.sock = s
                break
            except (FileNotFoundError, ConnectionRefusedError):
                s.close()
                if proc is not None and proc.poll() is not None:
                    raise RuntimeError("the simulator stopped (status %d) before its control socket appeared"
                                       % proc.returncode)
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.02)

    def close(self):
        if self.sock is not None:
            self.sock.close()
            self.sock = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def send(self, data):
        self.sock.sendall(data)

    def _line(self, deadline):
        while b"\n" not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no line from the control channel (have %r)" % self.buf)
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            if not data:
                raise EOFError("the control channel closed (have %r)" % self.buf)
            self.buf += data
        line, self.buf = self.buf.split(b"\n", 1)
        return line.decode()

    def reply(self, timeout=None):
        """The data lines and the final line of the next reply; events met on
        the way are kept for event()."""
        deadline = time.monotonic() + (timeout or self.timeout)
        data = []
        while True:
            line = self._line(deadline)
            if line.startswith("event "):
                self.events.append(line)
            elif line == "ok" or line.startswith("ok ") or line.startswith("error "):
                return data, line
            else:
                data.append(line)

    def command(self, line, timeout=None):
        self.send(line.encode() + b"\n")
        return self.reply(timeout)

    def ok(self, line, timeout=None):
        """Runs a command that must succeed; returns the text after "ok"."""
        data, final = self.command(line, timeout)
        if not (final == "ok" or final.startswith("ok ")):
            raise AssertionError("%r answered %r" % (line, final))
        return final[3:]

    def event(self, timeout=None):
        """The next event as [NAME, VALUE, SECONDS...] (strings)."""
        deadline = time.monotonic() + (timeout or self.timeout)
        while not self.events:
            line = self._line(deadline)
            if line.startswith("event "):
                self.events.append(line)
            else:
                raise AssertionError("a reply %r where an event was due" % line)
        return self.events.pop(0).split()[1:]
