"""Ctrl-C during a TLS handshake, and TLS sockets left open across runs, on
the booted board over its pseudo-terminal console.

Usage: tls_interrupt_pty_test.py path/to/kestrun-sim

The peer is a loopback listener that accepts and never answers the
ClientHello. With a blocking wrapped socket the interrupt arrives inside the
wrapped socket's recv_into, under mbedTLS, and must still come out as
KeyboardInterrupt; with a non-blocking one (the board as server, on an
accepted socket) it arrives in the handshake's waiting loop. Either way the prompt works afterwards, and a TLS socket left
open when the run ends is finalised without harm.
"""
import os
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "console"))
from console_client import Board  # noqa: E402

SIM = None
AT_ONCE = 20.0   # far above any delay a loaded machine adds, far below "never"
BOARD_PORT = 1000


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Handshake(unittest.TestCase):
    def setUp(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(self.listener.close)
        self.port = self.listener.getsockname()[1]
        self.host_port = free_port()
        self.board = Board(SIM, ["--net-port-offset", str(self.host_port - BOARD_PORT)])
        self.addCleanup(self.board.close)
        self.board.enter_friendly_prompt()
        self.assertEqual(self.board.line(b"import wifi, socketpool, ssl"), b"")
        self.assertEqual(self.board.line(b"pool = socketpool.SocketPool(wifi.radio); ctx = ssl.SSLContext()"), b"")

    def interrupt_handshake(self, timeout):
        """The board as client with the wrapped socket's timeout set so."""
        self.board.line(b"t = ctx.wrap_socket(pool.socket(), server_hostname='localhost'); t.settimeout(%s)"
                        % timeout)
        line = b"print('waiting'); t.connect(('127.0.0.1', %d))" % self.port
        self.board.send(line + b"\r")
        self.board.expect(line + b"\r\nwaiting\r\n")
        conn, _ = self.listener.accept()
        self.addCleanup(conn.close)
        conn.settimeout(AT_ONCE)
        self.assertEqual(conn.recv(1)[:1], b"\x16")   # the ClientHello's record type: the handshake is under way
        time.sleep(0.2)
        sent = time.monotonic()
        self.board.send(b"\x03")
        text = self.board.read_until(b">>> ")
        self.assertLess(time.monotonic() - sent, AT_ONCE)
        self.assertTrue(text.endswith(b"KeyboardInterrupt: \r\n>>> "), text)
        # The interrupted socket is closed on the TLS side; the prompt goes on.
        self.assertEqual(self.board.line(b"print(6 * 7)"), b"42\r\n")
        self.assertEqual(self.board.line(b'exec("try:\\n t.send(bytes(1))\\nexcept OSError as e:\\n print(e.errno)")'),
                         b"9\r\n")

    def test_blocking_socket(self):
        self.interrupt_handshake(b"None")

    def test_non_blocking_socket(self):
        # The board as server: an accepted socket starts non-blocking, so the
        # handshake waits in its own loop for a ClientHello that never comes.
        self.board.line(b"t = ctx.wrap_socket(pool.socket(), server_side=True); t.bind(('', %d)); t.listen(1)"
                        % BOARD_PORT)
        line = b"print('waiting'); t.accept()"
        self.board.send(line + b"\r")
        self.board.expect(line + b"\r\nwaiting\r\n")
        conn = socket.create_connection(("127.0.0.1", self.host_port), timeout=AT_ONCE)
        self.addCleanup(conn.close)
        time.sleep(0.5)
        sent = time.monotonic()
        self.board.send(b"\x03")
        text = self.board.read_until(b">>> ")
        self.assertLess(time.monotonic() - sent, AT_ONCE)
        self.assertTrue(text.endswith(b"KeyboardInterrupt: \r\n>>> "), text)
        # The accepted socket, which the program never saw, is closed.
        self.assertEqual(conn.recv(10), b"")
        self.assertEqual(self.board.line(b"print(6 * 7)"), b"42\r\n")

    def test_socket_left_open_across_a_reload(self):
        self.board.line(b"t = ctx.wrap_socket(pool.socket(), server_hostname='localhost'); t.settimeout(0)")
        self.board.line(b"c = pool.socket(); c.connect(('127.0.0.1', %d))" % self.port)
        conn, _ = self.listener.accept()
        self.addCleanup(conn.close)
        # Ctrl-D: soft reboot; the sweep finalises the TLS socket.
        self.board.send(b"\x04")
        self.board.read_until(b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n")
        self.board.send(b"\r")
        self.board.expect_friendly_header()
        self.assertEqual(self.board.line(b"import ssl; print(type(ssl.SSLContext()).__name__)"), b"SSLContext\r\n")


if __name__ == "__main__":
    SIM = sys.argv.pop(1)
    unittest.main()
