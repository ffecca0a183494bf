"""Sockets of the simulated board against real peers on loopback.

Usage: socket_test.py path/to/kestrun-sim

Each case runs one program with the host runner (`--run`) next to a peer
the test starts itself: Debian's `python3 -m http.server`, TCP and UDP echo
servers and clients in threads of this process. A board port P is host port
P + the offset given with --net-port-offset, so the board's servers are
reached on 127.0.0.1 without privileges (the board listens on port 1000).
"""
import hashlib
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SIM = None
PYTHON = "/usr/bin/python3"
TIMEOUT = 120
BOARD_PORT = 1000
ENV = dict(os.environ, ASAN_OPTIONS="detect_stack_use_after_return=0:detect_leaks=0")

PRELUDE = "import wifi, socketpool, time\npool = socketpool.SocketPool(wifi.radio)\n"


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Program:
    """One board program under the host runner, its output read line by line."""

    def __init__(self, test, source, offset=None):
        f = tempfile.NamedTemporaryFile("w", suffix=".py", delete=False)
        f.write(PRELUDE + source)
        f.close()
        test.addCleanup(os.unlink, f.name)
        args = [SIM, "--run", f.name]
        if offset is not None:
            args[1:1] = ["--net-port-offset", str(offset)]
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=ENV)
        test.addCleanup(self.kill)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()

    def line(self):
        text = self.proc.stdout.readline().decode()
        if not text:   # the program ended: show why
            raise AssertionError("program ended early: %r" % (self.finish(),))
        return text.rstrip("\n")

    def finish(self):
        out, err = self.proc.communicate(timeout=TIMEOUT)
        return self.proc.returncode, out.decode(), err.decode()


class Thread(threading.Thread):
    """A peer in a thread; join() re-raises what it raised."""

    def __init__(self, fn):
        super().__init__(daemon=True)
        self.fn, self.error, self.result = fn, None, None

    def run(self):
        try:
            self.result = self.fn()
        except BaseException as e:  # reported by join
            self.error = e

    def join(self, timeout=TIMEOUT):
        super().join(timeout)
        if self.is_alive():
            raise AssertionError("peer thread still running")
        if self.error is not None:
            raise self.error
        return self.result


def pattern(n):
    """n bytes that show loss and reordering: a running counter mod 251."""
    return bytes(i % 251 for i in range(n))


class Sockets(unittest.TestCase):
    def run_program(self, source, offset=None):
        status, out, err = Program(self, source, offset).finish()
        self.assertEqual((status, err), (0, ""), out)
        return out

    def test_http_get_from_python_http_server(self):
        root = tempfile.mkdtemp(prefix="ks-http-")
        self.addCleanup(lambda: (os.unlink(os.path.join(root, "hello.txt")), os.rmdir(root)))
        with open(os.path.join(root, "hello.txt"), "w") as f:
            f.write("hello from the host\n")
        port = free_port()
        server = subprocess.Popen([PYTHON, "-m", "http.server", str(port), "--bind", "127.0.0.1",
                                   "--directory", root], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (server.kill(), server.wait()))
        deadline = time.monotonic() + 30
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                self.assertLess(time.monotonic(), deadline, "http.server did not start")
                time.sleep(0.05)
        out = self.run_program(f"""
s = pool.socket()
s.settimeout(10)
s.connect(('localhost', {port}))
s.sendall(b'GET /hello.txt HTTP/1.0\\r\\nHost: localhost\\r\\n\\r\\n')
data = bytearray()
buf = bytearray(256)
while True:
    n = s.recv_into(buf)
    if n == 0:
        break
    data += buf[:n]
s.close()
head, _, body = bytes(data).partition(b'\\r\\n\\r\\n')
print(head.split(b'\\r\\n')[0])
print(body)
""")
        self.assertEqual(out, "b'HTTP/1.0 200 OK'\nb'hello from the host\\n'\n")

    def test_board_echo_server_and_host_client(self):
        host_port = free_port()
        prog = Program(self, f"""
srv = pool.socket()
srv.bind(('', {BOARD_PORT}))
srv.listen(1)
print('listening')
conn, peer = srv.accept()
try:
    conn.recv_into(bytearray(4))
except OSError as e:
    print('accepted', peer[0], conn.type, e.errno)
conn.settimeout(10)
buf = bytearray(64)
while True:
    n = conn.recv_into(buf)
    if n == 0:
        break
    conn.sendall(buf[:n])
conn.close()
srv.close()
print('done')
""", offset=host_port - BOARD_PORT)
        # The board blocks in accept without a timeout: its server is up once
        # it said so.
        self.assertEqual(prog.line(), "listening")
        with socket.create_connection(("127.0.0.1", host_port), timeout=30) as c:
            # The host sends only once the board looked at its new socket.
            self.assertEqual(prog.line(), "accepted 127.0.0.1 1 11")
            for message in [b"one", b"two words", b"x" * 60]:
                c.sendall(message)
                got = b""
                while len(got) < len(message):
                    got += c.recv(100)
                self.assertEqual(got, message)
        status, out, err = prog.finish()
        self.assertEqual((status, err, out), (0, "", "done\n"))

    def test_board_client_and_host_echo_server(self):
        listener = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(listener.close)
        port = listener.getsockname()[1]

        def echo():
            conn, _ = listener.accept()
            with conn:
                while True:
                    data = conn.recv(4096)
                    if not data:
                        return
                    conn.sendall(data)

        peer = Thread(echo)
        peer.start()
        out = self.run_program(f"""
s = pool.socket()
s.settimeout(10)
s.connect(('127.0.0.1', {port}))
buf = bytearray(32)
for msg in (b'ping', b'hello world'):
    print(s.send(msg))
    got = b''
    while len(got) < len(msg):
        n = s.recv_into(buf)
        got += buf[:n]
    print(got)
s.close()
""")
        peer.join()
        self.assertEqual(out, "4\nb'ping'\n11\nb'hello world'\n")

    def test_udp_both_ways(self):
        host = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(host.close)
        host.bind(("127.0.0.1", 0))
        host.settimeout(30)
        host_udp = host.getsockname()[1]
        board_host_port = free_port(socket.SOCK_DGRAM)
        prog = Program(self, f"""
u = pool.socket(pool.AF_INET, pool.SOCK_DGRAM)
u.bind(('', {BOARD_PORT}))
u.settimeout(20)
print(u.sendto(b'from board', ('127.0.0.1', {host_udp})))
buf = bytearray(64)
n, src = u.recvfrom_into(buf)
print(buf[:n], src[0])
u.sendto(bytes(buf[:n]).upper(), src)
u.close()
""", offset=board_host_port - BOARD_PORT)
        self.assertEqual(prog.line(), "10")
        data, source = host.recvfrom(100)
        self.assertEqual(data, b"from board")
        self.assertEqual(source, ("127.0.0.1", board_host_port))
        host.sendto(b"from host", ("127.0.0.1", board_host_port))
        self.assertEqual(host.recvfrom(100), (b"FROM HOST", ("127.0.0.1", board_host_port)))
        status, out, err = prog.finish()
        self.assertEqual((status, err, out), (0, "", "bytearray(b'from host') 127.0.0.1\n"))

    def test_getaddrinfo_matches_the_host_resolver(self):
        out = self.run_program("""
for answer in pool.getaddrinfo('localhost', 80):
    print(answer)
try:
    pool.getaddrinfo('no-such-host.invalid', 80)
except pool.gaierror as e:
    print('gaierror', e.args[0], isinstance(e, OSError))
print(pool.getaddrinfo('127.0.0.1', 8080, 0, pool.SOCK_DGRAM))
""")
        expected = ""
        for family, kind, proto, canon, addr in socket.getaddrinfo("localhost", 80, socket.AF_INET):
            expected += "(%d, %d, %d, None, %r)\n" % (family, kind, proto, addr)
        expected += "gaierror -2 True\n[(2, 2, 17, None, ('127.0.0.1', 8080))]\n"
        self.assertEqual(out, expected)

    def test_errors_and_timeouts(self):
        closed = free_port()
        listener = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(listener.close)
        silent = listener.getsockname()[1]
        # A listener whose backlog is full drops connection requests: a
        # connect to it does not complete.
        full_listener = socket.create_server(("127.0.0.1", 0), backlog=0)
        self.addCleanup(full_listener.close)
        full = full_listener.getsockname()[1]
        for _ in range(4):
            filler = socket.socket()
            self.addCleanup(filler.close)
            filler.setblocking(False)
            filler.connect_ex(("127.0.0.1", full))
        time.sleep(0.2)
        out = self.run_program(f"""
def check(what, fn):
    t = time.monotonic()
    try:
        r = fn()
        print(what, 'ok', r)
    except Exception as e:
        print(what, type(e).__name__, getattr(e, 'errno', None), round(time.monotonic() - t, 1))

s = pool.socket()
check('refused', lambda: s.connect(('127.0.0.1', {closed})))
check('ipv6', lambda: pool.socket(pool.AF_INET6))
check('send unconnected', lambda: pool.socket().send(b'x'))
c = pool.socket()
c.connect(('127.0.0.1', {silent}))
buf = bytearray(10)
check('nbytes too large', lambda: c.recv_into(buf, 100))
check('empty read', lambda: c.recv_into(bytearray(0)))
c.settimeout(0)
check('nothing yet', lambda: c.recv_into(buf))
c.settimeout(0.5)
check('timeout', lambda: c.recv_into(buf))
c.close()
check('closed recv', lambda: c.recv_into(buf))
check('closed send', lambda: c.send(b'x'))
c.close()
srv = pool.socket()
srv.bind(('', 0))
srv.listen(1)
srv.settimeout(0)
check('accept nonblocking', lambda: srv.accept())
srv.settimeout(0.3)
check('accept timeout', lambda: srv.accept())
check('port', lambda: srv.bind(('', -1)))
check('bad name', lambda: pool.socket().connect(('no-such-host.invalid', 80)))
n = pool.socket()
n.settimeout(0)
check('connect nonblocking', lambda: n.connect(('127.0.0.1', {full})))
n = pool.socket()
n.settimeout(0.4)
check('connect timeout', lambda: n.connect(('127.0.0.1', {full})))
""")
        self.assertEqual(out, "\n".join([
            "refused OSError 111 0.0",
            "ipv6 NotImplementedError None 0.0",
            "send unconnected BrokenPipeError 32 0.0",
            "nbytes too large ValueError None 0.0",
            "empty read ok 0",
            "nothing yet OSError 11 0.0",
            "timeout OSError 116 0.5",
            "closed recv OSError 9 0.0",
            "closed send OSError 9 0.0",
            "accept nonblocking OSError 11 0.0",
            "accept timeout OSError 116 0.3",
            "port ValueError None 0.0",
            "bad name gaierror -2 0.0",
            "connect nonblocking OSError 116 0.0",
            "connect timeout OSError 116 0.4",
        ]) + "\n")

    def test_peer_closing_mid_stream(self):
        listener = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(listener.close)
        port = listener.getsockname()[1]

        def talk_and_close():
            for _ in range(2):
                conn, _ = listener.accept()
                conn.sendall(b"partial")
                time.sleep(0.2)
                conn.close()

        peer = Thread(talk_and_close)
        peer.start()
        out = self.run_program(f"""
buf = bytearray(100)
s = pool.socket()
s.connect(('127.0.0.1', {port}))
print('blocking', s.recv_into(buf), s.recv_into(buf))
s.close()
s = pool.socket()
s.connect(('127.0.0.1', {port}))
s.setblocking(False)
got = 0
while True:
    try:
        got += s.recv_into(buf)
    except OSError as e:
        if e.errno == 11:
            time.sleep(0.01)
            continue
        print('nonblocking', got, e.errno)
        break
try:
    s.send(b'more')
except OSError as e:
    print('send after end', type(e).__name__)
s.close()
""")
        peer.join()
        self.assertEqual(out, "blocking 7 0\nnonblocking 7 128\nsend after end BrokenPipeError\n")

    def test_a_megabyte_each_way(self):
        size = 1 << 20
        listener = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(listener.close)
        port = listener.getsockname()[1]

        def peer_side():
            conn, _ = listener.accept()
            with conn:
                received = hashlib.sha256()
                count = 0
                while count < size:
                    data = conn.recv(65536)
                    if not data:
                        break
                    received.update(data)
                    count += len(data)
                conn.sendall(pattern(size))
                conn.shutdown(socket.SHUT_WR)
                return count, received.hexdigest()

        peer = Thread(peer_side)
        peer.start()
        out = self.run_program(f"""
s = pool.socket()
s.settimeout(30)
s.connect(('127.0.0.1', {port}))
chunk = bytes(i % 251 for i in range(251 * 16))
sent = 0
while sent < {size}:
    part = chunk[:min(len(chunk), {size} - sent)]
    s.sendall(part)
    sent += len(part)
buf = bytearray(4096)
total = 0
bad = 0
while True:
    n = s.recv_into(buf)
    if n == 0:
        break
    for i in range(n):
        if buf[i] != (total + i) % 251:
            bad += 1
    total += n
s.close()
print(sent, total, bad)
""")
        count, digest = peer.join()
        self.assertEqual((count, digest), (size, hashlib.sha256(pattern(size)).hexdigest()))
        self.assertEqual(out, "%d %d 0\n" % (size, size))

    def test_stream_protocol_and_context_manager(self):
        listener = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(listener.close)
        port = listener.getsockname()[1]

        def serve():
            conn, _ = listener.accept()
            with conn:
                conn.sendall(b'{"a": [1, 2], "b": "text"}')
                conn.shutdown(socket.SHUT_WR)
                return conn.recv(100)

        peer = Thread(serve)
        peer.start()
        out = self.run_program(f"""
import json
with pool.socket() as s:
    s.settimeout(10)
    s.connect(('127.0.0.1', {port}))
    s.sendall(b'hi')
    print(sorted(json.load(s).items()))
try:
    s.send(b'x')
except OSError as e:
    print('after with', e.errno)
""")
        self.assertEqual(peer.join(), b"hi")
        self.assertEqual(out, "[('a', [1, 2]), ('b', 'text')]\nafter with 9\n")


if __name__ == "__main__":
    SIM = sys.argv.pop(1)
    unittest.main()
