"""Ctrl-C in each kind of socket wait, and sockets closed after each run, on
the booted board over its pseudo-terminal console.

Usage: interrupt_pty_test.py path/to/kestrun-sim

Each wait is started at the friendly prompt against a peer on loopback that
never answers (a listener nobody connects to, a peer that never sends or
never reads, a listener whose backlog is full); Ctrl-C must end it with
KeyboardInterrupt at once, and the prompt must work afterwards.
"""
import os
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "console"))
from console_client import Board  # noqa: E402

SIM = None
# Far above any delay a loaded machine adds, far below "never".
AT_ONCE = 20.0
BOARD_PORT = 1000


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Waits(unittest.TestCase):
    def setUp(self):
        self.host_port = free_port()
        self.board = Board(SIM, ["--net-port-offset", str(self.host_port - BOARD_PORT)])
        self.addCleanup(self.board.close)
        self.board.enter_friendly_prompt()
        self.assertEqual(self.board.line(b"import wifi, socketpool"), b"")
        self.assertEqual(self.board.line(b"pool = socketpool.SocketPool(wifi.radio)"), b"")

    def interrupt(self, line):
        """Runs line (which prints 'waiting' and then blocks), sends Ctrl-C."""
        self.board.send(line + b"\r")
        self.board.expect(line + b"\r\nwaiting\r\n")
        time.sleep(0.2)   # well inside the wait
        sent = time.monotonic()
        self.board.send(b"\x03")
        text = self.board.read_until(b">>> ")
        self.assertLess(time.monotonic() - sent, AT_ONCE)
        self.assertTrue(text.endswith(b"KeyboardInterrupt: \r\n>>> "), text)
        self.assertEqual(self.board.line(b"print(6 * 7)"), b"42\r\n")

    def host_listener(self, backlog=1):
        listener = socket.create_server(("127.0.0.1", 0), backlog=backlog)
        self.addCleanup(listener.close)
        return listener

    def test_accept(self):
        self.board.line(b"s = pool.socket(); s.bind(('', %d)); s.listen(1)" % BOARD_PORT)
        self.interrupt(b"print('waiting'); s.accept()")

    def test_recv(self):
        listener = self.host_listener()
        port = listener.getsockname()[1]
        self.board.line(b"c = pool.socket(); c.connect(('127.0.0.1', %d)); buf = bytearray(10)" % port)
        conn, _ = listener.accept()
        self.addCleanup(conn.close)
        self.interrupt(b"print('waiting'); c.recv_into(buf)")

    def test_recvfrom(self):
        self.board.line(b"u = pool.socket(pool.AF_INET, pool.SOCK_DGRAM); u.bind(('', %d))" % BOARD_PORT)
        self.interrupt(b"print('waiting'); u.recvfrom_into(bytearray(10))")

    def test_send(self):
        listener = self.host_listener()
        port = listener.getsockname()[1]
        self.board.line(b"c = pool.socket(); c.connect(('127.0.0.1', %d))" % port)
        conn, _ = listener.accept()   # and never read: the board's sendall fills every buffer
        self.addCleanup(conn.close)
        self.interrupt(b"b = bytes(4096); print('waiting'); [c.sendall(b) for _ in range(1000000)]")

    def test_connect(self):
        # A listener whose backlog is full drops further connection
        # requests, so the board's connect waits for an answer.
        listener = self.host_listener(backlog=0)
        port = listener.getsockname()[1]
        fillers = []
        for _ in range(4):
            f = socket.socket()
            f.setblocking(False)
            f.connect_ex(("127.0.0.1", port))
            fillers.append(f)
            self.addCleanup(f.close)
        time.sleep(0.2)
        self.interrupt(b"c = pool.socket(); print('waiting'); c.connect(('127.0.0.1', %d))" % port)


class AfterTheRun(unittest.TestCase):
    def test_sockets_close_when_the_run_ends(self):
        host_port = free_port()
        board = Board(SIM, ["--net-port-offset", str(host_port - BOARD_PORT)])
        self.addCleanup(board.close)
        board.enter_friendly_prompt()
        listen = b"import wifi, socketpool; s = socketpool.SocketPool(wifi.radio).socket(); " \
                 b"s.bind(('', %d)); s.listen(1)" % BOARD_PORT
        self.assertEqual(board.line(listen), b"")
        socket.create_connection(("127.0.0.1", host_port), timeout=10).close()
        # Ctrl-D: soft reboot; the sweep of the heap closes the listener.
        board.send(b"\x04")
        board.read_until(b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n")
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", host_port), timeout=10).close()
        board.send(b"\r")
        board.expect_friendly_header()
        # The port is free again for the next run.
        self.assertEqual(board.line(listen), b"")


if __name__ == "__main__":
    SIM = sys.argv.pop(1)
    unittest.main()
