"""The web workflow's HTTP API through curl against a running simulated
board: every route and method with its status (with and without the
password, a wrong one), the file operations and what they leave on the
drive, the built-in pages, the refusals of unsafe requests (foreign Host or
Origin, paths that leave the drive, fields longer than their room), the
reload after an upload, writes while the USB host holds the drive (409), and
clients that stall or send a byte at a time while the console keeps
answering.

Usage: web_api_test.py path/to/kestrun-sim
"""
import gzip
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_board import AUTH, PASSWORD, WebBoard, raw_request  # noqa: E402

SIM = None


def curl(board, path, method="GET", auth=True, headers=(), data=None, extra=()):
    """(status, headers text, body bytes) of one request."""
    with tempfile.TemporaryDirectory() as d:
        head = os.path.join(d, "head")
        body = os.path.join(d, "body")
        # curl sends a large body after waiting only 1 s for the answer to
        # its Expect: 100-continue; a loaded machine's board may answer
        # later, and the early answer (417, after which curl asks again
        # without Expect) would then be taken for the final one.
        cmd = ["curl", "-s", "--path-as-is", "-X", method, "-D", head, "-o", body, "--max-time", "60",
               "--expect100-timeout", "30"]
        if auth is True:
            cmd += ["-u", ":" + PASSWORD]
        elif auth:
            cmd += ["-u", auth]
        for h in headers:
            cmd += ["-H", h]
        if data is not None:
            src = os.path.join(d, "data")
            with open(src, "wb") as f:
                f.write(data)
            cmd += ["--data-binary", "@" + src]
        cmd += list(extra) + [board.url(path)]
        subprocess.run(cmd, check=False, timeout=90)
        with open(head, "rb") as f:
            text = f.read().decode("latin-1")
        content = b""
        if os.path.exists(body):   # no body at all: curl writes no file
            with open(body, "rb") as f:
                content = f.read()
    # After a 100 Continue the final answer's headers follow.
    blocks = [b for b in text.split("\r\n\r\n") if b.strip()]
    final = blocks[-1] if blocks else ""
    status = int(final.split(" ", 2)[1]) if final.startswith("HTTP/") else 0
    return status, final, content


class WebApi(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.board = WebBoard(SIM, files={"keep.txt": b"kept\n", "lib/mod.py": b"X = 1\n"})
        cls.board.enter_friendly_prompt()

    @classmethod
    def tearDownClass(cls):
        cls.board.close()

    def listing(self, path="/fs/"):
        status, _, body = curl(self.board, path, headers=["Accept: application/json"])
        self.assertEqual(status, 200, body)
        return json.loads(body)

    def names(self, path="/fs/"):
        return {f["name"]: f for f in self.listing(path)["files"]}

    def test_routes(self):
        wrong = ":not the password"
        cases = [
            # method, path, auth, headers, status
            ("GET", "/", False, [], 200),
            ("POST", "/", False, [], 405),
            ("GET", "/welcome.js", False, [], 200),
            ("GET", "/directory.js", False, [], 200),
            ("GET", "/serial.js", False, [], 200),
            ("GET", "/edit.js", False, [], 200),
            ("GET", "/style.css", False, [], 200),
            ("GET", "/favicon.ico", False, [], 200),
            ("GET", "/missing", False, [], 404),
            ("GET", "/code/", False, [], 200),
            ("GET", "/edit/", False, [], 401),
            ("GET", "/edit/", wrong, [], 401),
            ("GET", "/edit/", True, [], 200),
            ("GET", "/ks/version.json", False, [], 200),
            ("GET", "/ks/devices.json", False, [], 200),
            ("GET", "/ks/diskinfo.json", False, [], 200),
            ("OPTIONS", "/ks/version.json", False, [], 204),
            ("PUT", "/ks/version.json", False, [], 405),
            ("GET", "/ks/nothing", False, [], 404),
            ("GET", "/ks/serial/", False, [], 401),
            ("GET", "/ks/serial/", True, [], 200),
            ("GET", "/fs/", False, ["Accept: application/json"], 401),
            ("GET", "/fs/", wrong, ["Accept: application/json"], 401),
            ("GET", "/fs/", True, ["Accept: application/json"], 200),
            ("GET", "/fs/", True, [], 200),
            ("GET", "/fs/lib/", True, [], 404),
            ("GET", "/fs/lib/", True, ["Accept: application/json"], 200),
            ("OPTIONS", "/fs/anything", False, [], 204),
            ("GET", "/fs/keep.txt", True, [], 200),
            ("GET", "/fs/keep.txt", False, [], 401),
            ("GET", "/fs/missing.txt", True, [], 404),
            ("POST", "/fs/keep.txt", True, [], 405),
            ("DELETE", "/fs/missing.txt", True, [], 404),
            # The discovery name every board answers to, and a foreign Host.
            ("GET", "/ks/version.json", False, ["Host: kestrun.local"], 404),
            ("GET", "/ks/version.json", False, ["Host: kestrun.local:80"], 404),
            ("GET", "/ks/version.json", False, ["Host: attacker.example"], 403),
            ("GET", "/ks/version.json", False, ["Host: localhost:8080"], 200),
            # Origins: a foreign site, this machine's localhost, the Host itself.
            ("GET", "/ks/version.json", False, ["Origin: http://attacker.example"], 403),
            ("GET", "/ks/version.json", False, ["Origin: http://localhost:5173"], 200),
            ("GET", "/ks/version.json", False, ["Host: 127.0.0.1:9", "Origin: http://127.0.0.1:9"], 200),
            ("GET", "/ks/version.json", False, ["Origin: https://attacker.example"], 200),
            # Paths that would leave the drive or be cut short.
            ("GET", "/fs/../keep.txt", True, [], 400),
            ("GET", "/fs//keep.txt", True, [], 400),
            ("GET", "/fs/./keep.txt", True, [], 400),
            ("GET", "/fs/keep%00.txt", True, [], 400),
            ("GET", "/fs/%2e%2e/keep.txt", True, [], 400),
            ("GET", "/fs/keep%zz", True, [], 400),
            ("GET", "/fs/" + "a" * 300, True, [], 414),
            ("MOVE", "/fs/keep.txt", True, ["X-Destination: /fs/" + "b" * 300], 431),
            ("MOVE", "/fs/keep.txt", True, ["X-Destination: /fs/../x"], 400),
            ("PUT", "/fs/x.txt", True, ["Content-Length: 12x"], 400),
        ]
        for method, path, auth, headers, want in cases:
            with self.subTest(method=method, path=path[:40], auth=auth, headers=headers):
                status, head, _ = curl(self.board, path, method, auth, headers)
                self.assertEqual(status, want, head)
                if want == 401:
                    self.assertIn('WWW-Authenticate: Basic realm="Kestrun"', head)
                if want == 204 and method == "OPTIONS":
                    self.assertIn("Access-Control-Allow-Methods:GET, OPTIONS, PUT, DELETE, MOVE", head)

    def test_pages_are_gzip_with_their_types(self):
        for path, ctype, marker in [("/", "text/html", b"<title>Kestrun"), ("/style.css", "text/css", b":root"),
                                    ("/serial.js", "text/javascript", b"WebSocket"),
                                    ("/favicon.ico", "image/vnd.microsoft.icon", b"\0\0\1\0")]:
            status, head, body = curl(self.board, path, auth=False)
            self.assertEqual(status, 200)
            self.assertIn("Content-Encoding: gzip", head)
            self.assertIn("Content-Type: " + ctype, head)
            self.assertIn(marker, gzip.decompress(body))

    def test_device_information(self):
        _, head, body = curl(self.board, "/ks/version.json", auth=False)
        self.assertIn("Transfer-Encoding: chunked", head)
        v = json.loads(body)
        self.assertEqual(v["web_api_version"], 4)
        self.assertEqual(v["board_id"], "raspberrypi_rpi_pico2_w_zephyr")
        self.assertEqual(v["mcu_name"], "rp2350a")
        self.assertEqual(v["ip"], "192.168.4.2")
        self.assertEqual(v["port"], 80)
        self.assertRegex(v["UID"], "^[0-9A-F]{64}$")
        self.assertEqual(json.loads(curl(self.board, "/ks/devices.json", auth=False)[2]), {"total": 0, "devices": []})
        disks = json.loads(curl(self.board, "/ks/diskinfo.json", auth=False)[2])
        self.assertEqual(len(disks), 1)
        self.assertEqual(disks[0]["root"], "/")
        self.assertEqual(disks[0]["block_size"], 512)
        self.assertTrue(disks[0]["writable"])
        self.assertLessEqual(disks[0]["free"], disks[0]["total"])

    def test_file_operations(self):
        data = bytes(range(256)) * 40 + b"end"
        self.assertEqual(curl(self.board, "/fs/ops/data.bin", "PUT", data=data)[0], 404)   # no such directory
        self.assertEqual(curl(self.board, "/fs/ops/", "PUT", headers=["X-Timestamp: 1700000000000"])[0], 201)
        self.assertEqual(curl(self.board, "/fs/ops/", "PUT")[0], 204)
        self.assertEqual(curl(self.board, "/fs/ops/deep/er/", "PUT")[0], 201)
        self.assertEqual(curl(self.board, "/fs/ops/data.bin", "PUT", data=data,
                              headers=["X-Timestamp: 1700000000000"])[0], 201)
        status, head, body = curl(self.board, "/fs/ops/data.bin")
        self.assertEqual((status, body), (200, data))
        self.assertIn("Content-Type: application/octet-stream", head)
        self.assertIn("Content-Length: %d" % len(data), head)
        entry = self.names("/fs/ops/")["data.bin"]
        self.assertEqual(entry["file_size"], len(data))
        self.assertFalse(entry["directory"])
        self.assertAlmostEqual(entry["modified_ns"] / 1e9, 1700000000, delta=2)
        self.assertTrue(self.names("/fs/ops/")["deep"]["directory"])
        # Replacing: 204, shorter content, with Expect: 100-continue.
        self.assertEqual(curl(self.board, "/fs/ops/data.bin", "PUT", data=b"short", headers=["Expect: 100-continue"])[0],
                         204)
        self.assertEqual(curl(self.board, "/fs/ops/data.bin")[2], b"short")
        # Types by extension.
        curl(self.board, "/fs/ops/a.py", "PUT", data=b"print(1)\n")
        self.assertIn("Content-Type: text/plain;charset=UTF-8", curl(self.board, "/fs/ops/a.py")[1])
        # MOVE: onto an existing name, then to a free one.
        self.assertEqual(curl(self.board, "/fs/ops/a.py", "MOVE", headers=["X-Destination: /fs/ops/data.bin"])[0], 412)
        self.assertEqual(curl(self.board, "/fs/ops/a.py", "MOVE", headers=["X-Destination: /fs/ops/b.py"])[0], 201)
        self.assertEqual(set(self.names("/fs/ops/")), {"data.bin", "b.py", "deep"})
        self.assertEqual(curl(self.board, "/fs/ops/deep/", "MOVE", headers=["X-Destination: /fs/ops/moved/"])[0], 201)
        # Names percent-encoded in the URL (spaces, UTF-8, an apostrophe)
        # come back whole in the listing; a name FAT refuses is not found.
        self.assertEqual(curl(self.board, "/fs/ops/it%27s%20na%C3%AFve.txt", "PUT", data=b"q")[0], 201)
        self.assertIn("it's na\u00efve.txt", self.names("/fs/ops/"))
        self.assertEqual(curl(self.board, "/fs/ops/q%22uote.txt", "PUT", data=b"q")[0], 404)
        self.assertEqual(curl(self.board, "/fs/ops/back%5Cslash.txt", "PUT", data=b"q")[0], 400)
        # DELETE of the whole tree.
        self.assertEqual(curl(self.board, "/fs/ops/", "DELETE")[0], 204)
        self.assertNotIn("ops", self.names())
        self.assertEqual(curl(self.board, "/fs/ops/", "DELETE")[0], 404)

    def test_upload_larger_than_the_drive(self):
        free = self.listing()
        too_big = (free["free"] + 8) * free["block_size"]
        # "Expect:" keeps curl from asking for 100-continue on its own (it does for large bodies).
        self.assertEqual(curl(self.board, "/fs/keep.txt", "PUT", data=b"z" * too_big, headers=["Expect:"])[0], 413)
        self.assertEqual(curl(self.board, "/fs/keep.txt")[2], b"kept\n")
        self.assertEqual(curl(self.board, "/fs/huge.bin", "PUT", data=b"z" * too_big,
                              headers=["Expect: 100-continue"])[0], 417)
        self.assertNotIn("huge.bin", self.names())

    def test_download_goes_on_across_a_soft_reboot(self):
        data = bytes(range(256)) * 1200   # 300 KB: more than the socket buffers hold at once
        self.assertIn(curl(self.board, "/fs/big.bin", "PUT", data=data)[0], (201, 204))   # no reload at the prompt
        with socket.create_connection(("127.0.0.1", self.board.port), timeout=60) as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.sendall(b"GET /fs/big.bin HTTP/1.1\r\nAuthorization: " + AUTH.encode() + b"\r\n\r\n")
            got = s.recv(4096)
            self.board.send(b"\x04")   # Ctrl-D: a soft reboot while the file is on its way
            self.board.read_until(b"soft reboot")
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                got += chunk
        head, _, body = got.partition(b"\r\n\r\n")
        self.assertIn(b"Content-Length: %d" % len(data), head)
        self.assertEqual(body, data)
        self.board.read_until(b"Press any key")
        self.board.send(b"\r")
        self.board.read_until(b">>> ")
        self.assertEqual(curl(self.board, "/fs/big.bin", "DELETE")[0], 204)

    def test_password_is_never_shown(self):
        curl(self.board, "/fs/", auth=":" + PASSWORD + "x")
        curl(self.board, "/fs/")
        self.assertNotIn(PASSWORD, self.board.kernel_log())
        self.assertNotIn(PASSWORD.encode(), self.board.received)

    def test_request_line_version(self):
        out = raw_request(self.board.port, b"GET / HTTP/1.0\r\n\r\n")
        self.assertTrue(out.startswith(b"HTTP/1.1 501 Not Implemented\r\n"), out)
        out = raw_request(self.board.port, b"GET /ks/version.json HTTP/1.1\r\nHost:x\r\n\r\n")
        self.assertTrue(out.startswith(b"HTTP/1.1 501 Not Implemented\r\n"), out)

    def test_disconnect_mid_request_leaves_the_server_and_reload_working(self):
        with socket.create_connection(("127.0.0.1", self.board.port)) as s:
            s.sendall(b"PUT /fs/partial.txt HTTP/1.1\r\nAuthorization: " + AUTH.encode() +
                      b"\r\nContent-Length: 100\r\n\r\nonly part")
            time.sleep(0.5)
        self.assertEqual(curl(self.board, "/ks/devices.json", auth=False)[0], 200)
        self.assertEqual(self.board.line(b"1+1"), b"2\r\n")


class WebReload(unittest.TestCase):
    def test_upload_of_code_reloads_it(self):
        with WebBoard(SIM, files={"code.py": b'print("first program")\n'}) as board:
            board.read_until(b"first program")
            board.read_until(b"Press any key")
            status = curl(board, "/fs/code.py", "PUT", data=b'print("second program", 6 * 7)\n')[0]
            self.assertEqual(status, 204)
            board.read_until(b"second program 42", timeout=60)


class WebWithUsbHost(unittest.TestCase):
    def test_writes_while_the_usb_host_holds_the_drive(self):
        usb = tempfile.mkdtemp(prefix="ks-web-usb-")
        try:
            with WebBoard(SIM, files={"keep.txt": b"kept\n"}, extra_args=["--usb-drive", usb]) as board:
                board.read_until(b"Press any key")
                for method, path, headers, data in [("PUT", "/fs/keep.txt", [], b"changed"),
                                                    ("PUT", "/fs/newdir/", [], None),
                                                    ("DELETE", "/fs/keep.txt", [], None),
                                                    ("MOVE", "/fs/keep.txt", ["X-Destination: /fs/k2.txt"], None)]:
                    with self.subTest(method=method, path=path):
                        status, head, body = curl(board, path, method, headers=headers, data=data)
                        self.assertEqual((status, body), (409, b"USB storage active."), head)
                        self.assertIn("Content-Length: 19\r\n", head)
                listing = json.loads(curl(board, "/fs/", headers=["Accept: application/json"])[2])
                self.assertFalse(listing["writable"])
                self.assertEqual(curl(board, "/fs/keep.txt")[2], b"kept\n")
        finally:
            os.rmdir(usb)


class SlowClients(unittest.TestCase):
    def test_stalled_and_slow_clients_never_hold_the_console(self):
        with WebBoard(SIM) as board:
            board.enter_friendly_prompt()
            # A connection that never sends, and one that sends a byte at a time.
            silent = socket.create_connection(("127.0.0.1", board.port))
            slow = socket.create_connection(("127.0.0.1", board.port))
            try:
                request = b"GET /ks/devices.json HTTP/1.1\r\n\r\n"
                for i, b in enumerate(request[:10]):
                    slow.send(bytes([b]))
                    # The console answers at once all the while.
                    self.assertEqual(board.line(b"%d*3" % i), b"%d\r\n" % (i * 3))
                    time.sleep(0.2)
                # The silent client is dropped after its idle time; then the
                # slow one is served when its request is complete.
                slow.send(request[10:])
                slow.settimeout(60)
                answer = b""
                while b"]}" not in answer:
                    chunk = slow.recv(4096)
                    if not chunk:
                        break
                    answer += chunk
                self.assertIn(b"200 OK", answer)
                self.assertEqual(silent.recv(10), b"")   # closed by the board
                self.assertEqual(board.line(b"7*6"), b"42\r\n")
            finally:
                silent.close()
                slow.close()


if __name__ == "__main__":
    SIM = sys.argv.pop(1)
    unittest.main()
