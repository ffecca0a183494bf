"""The web-socket console against a running simulated board: a session
typed through the websockets package shows on the serial console too; raw
frames for what a library would not send (every length form, fragments,
unmasked, binary and empty frames, ping and close); Ctrl-C in a frame; a
second client taking over.

Usage: websocket_test.py path/to/kestrun-sim   (run by /usr/bin/python3)
"""
import asyncio
import base64
import hashlib
import os
import re
import socket
import struct
import sys
import time
import unittest

import websockets

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_board import AUTH, WebBoard  # noqa: E402

SIM = None
GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def frame(opcode, payload, fin=True, mask=b"\x11\x22\x33\x44", length_form=None):
    """A client frame; length_form 126 or 127 forces that extended form."""
    head = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload)
    bit = 0x80 if mask else 0
    if length_form == 127 or n > 0xffff:
        head += bytes([bit | 127]) + struct.pack(">Q", n)
    elif length_form == 126 or n > 125:
        head += bytes([bit | 126]) + struct.pack(">H", n)
    else:
        head += bytes([bit | n])
    if mask:
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        head += mask
    return head + payload


class RawClient:
    """A web-socket client over a plain socket: the upgrade by hand, frames as bytes."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        key = base64.b64encode(os.urandom(16))
        self.sock.sendall(b"GET /ks/serial/ HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                          b"Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " + key +
                          b"\r\nAuthorization: " + AUTH.encode() + b"\r\n\r\n")
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise AssertionError("no upgrade answer: %r" % head)
            head += chunk
        self.head = head
        self.accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
        self.buf = b""

    def send(self, data):
        self.sock.sendall(data)

    def _need(self, n, timeout):
        end = time.monotonic() + timeout
        while len(self.buf) < n:
            self.sock.settimeout(max(0.05, end - time.monotonic()))
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.buf += chunk

    def frame(self, timeout=30):
        """(first byte, payload, header bytes) of the next server frame."""
        self._need(2, timeout)
        b0, b1 = self.buf[0], self.buf[1]
        n, at = b1 & 0x7f, 2
        if n == 126:
            self._need(4, timeout)
            n, at = struct.unpack(">H", self.buf[2:4])[0], 4
        elif n == 127:
            self._need(10, timeout)
            n, at = struct.unpack(">Q", self.buf[2:10])[0], 10
        self._need(at + n, timeout)
        header, payload = self.buf[:at], self.buf[at:at + n]
        self.buf = self.buf[at + n:]
        return b0, payload, header

    def text_until(self, marker, timeout=30):
        text = b""
        end = time.monotonic() + timeout
        while marker not in text:
            b0, payload, _ = self.frame(max(0.1, end - time.monotonic()))
            if b0 == 0x81:
                text += payload
        return text

    def close(self):
        self.sock.close()


class WebSocketConsole(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.board = WebBoard(SIM)
        cls.board.enter_friendly_prompt()

    @classmethod
    def tearDownClass(cls):
        cls.board.close()

    def test_library_client_shares_the_session_with_the_serial_console(self):
        async def session():
            async with websockets.connect("ws://127.0.0.1:%d/ks/serial/" % self.board.port,
                                          extra_headers={"Authorization": AUTH}) as ws:
                await ws.send("print(6*7)\r")
                got = ""
                while "42" not in got:
                    got += await asyncio.wait_for(ws.recv(), 30)
                return got
        got = asyncio.run(session())
        self.assertIn("print(6*7)", got)
        # The serial console saw the same line typed and answered.
        self.board.read_until(b"print(6*7)\r\n42\r\n>>> ")

    def test_frames(self):
        c = RawClient(self.board.port)
        try:
            self.assertTrue(c.head.startswith(b"HTTP/1.1 101 Switching Protocols\r\n"), c.head)
            self.assertIn(b"Sec-WebSocket-Accept: " + c.accept + b"\r\n", c.head)
            cases = [
                ("masked text", frame(1, b"1+1\r"), b"2\r\n"),
                ("the 126 length form", frame(1, b"2+2\r", length_form=126), b"4\r\n"),
                ("the 127 length form", frame(1, b"3+3\r", length_form=127), b"6\r\n"),
                ("a fragmented message", frame(1, b"4+", fin=False) + frame(0, b"4\r"), b"8\r\n"),
                ("an unmasked frame", frame(1, b"5+5\r", mask=None), b"10\r\n"),
                ("binary and empty frames dropped", frame(2, b"6+6\r") + frame(1, b"") + frame(1, b"7+7\r"),
                 b"14\r\n"),
            ]
            for what, data, want in cases:
                with self.subTest(what):
                    c.send(data)
                    self.assertIn(want, c.text_until(b">>> "))
            # A ping's payload comes back in a pong.
            c.send(frame(9, b"ping"))
            b0, payload, header = c.frame()
            while b0 == 0x81:
                b0, payload, header = c.frame()
            self.assertEqual((b0, header[1], payload), (0x8A, 4, b"ping"))
            # 200 bytes of output in one write take the 126 form.
            c.send(frame(1, b"print('x' * 200)\r"))
            while True:
                b0, payload, header = c.frame()
                if payload == b"x" * 200:
                    break
            self.assertEqual(header, b"\x81\x7e\x00\xc8")
            c.text_until(b">>> ")
            # Ctrl-C in a frame stops a running loop.
            c.send(frame(1, b"while True: pass\r\r"))
            time.sleep(0.5)
            c.send(frame(1, b"\x03"))
            self.assertIn(b"KeyboardInterrupt", c.text_until(b">>> "))
            # Close is answered with close, then the board hangs up.
            c.send(frame(8, b"\x03\xe8"))
            b0, payload, _ = c.frame()
            while b0 == 0x81:
                b0, payload, _ = c.frame()
            self.assertEqual((b0, payload), (0x88, b"\x03\xe8"))
            with self.assertRaises(EOFError):
                c.frame(10)
        finally:
            c.close()
        # The serial console showed the same session.
        self.board.read_until(b"1+1\r\n2\r\n>>> ")
        self.board.read_until(b"KeyboardInterrupt: \r\n>>> ")
        self.assertEqual(self.board.line(b"8*8"), b"64\r\n")

    def test_second_client_takes_over(self):
        first = RawClient(self.board.port)
        second = RawClient(self.board.port)
        try:
            # The first client may still get the status line's window title
            # (console output like any other, in pieces) before the board
            # drops it; nothing else.
            got = b""
            with self.assertRaises(EOFError):
                while True:
                    b0, payload, _ = first.frame(10)
                    self.assertEqual(b0, 0x81)
                    got += payload
            self.assertRegex(got, re.compile(rb"\A(\x1b\]0;[^\x1b]*\x1b\\)*\Z"))
            second.send(frame(1, b"9*9\r"))
            self.assertIn(b"81\r\n", second.text_until(b">>> "))
        finally:
            first.close()
            second.close()
        self.board.read_until(b"9*9\r\n81\r\n>>> ")


if __name__ == "__main__":
    SIM = sys.argv.pop(1)
    unittest.main()
