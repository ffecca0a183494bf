"""A simulated board with the web workflow on, for the web tests: a drive
with settings.toml naming a simulated network and the API password, a
wiring file listing that network, and a host port for the board's port 80.
The console is the pseudo-terminal of tests/console/console_client.py.
Standard library only.
"""
import base64
import os
import random
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "console"))
from console_client import Board  # noqa: E402

PART_OFFSET = 0x181000
PASSWORD = "s3cret pass"
AUTH = "Basic " + base64.b64encode((":" + PASSWORD).encode()).decode()

WIRING = """
[[wifi.network]]
ssid = "bench"
password = "correct horse"
channel = 6
address = "192.168.4.2"
"""

SETTINGS = 'KESTRUN_WIFI_SSID = "bench"\nKESTRUN_WIFI_PASSWORD = "correct horse"\n' \
           'KESTRUN_WEB_API_PASSWORD = "%s"\n' % PASSWORD


def free_offset():
    """A port offset N whose host port 80 + N is free on loopback now."""
    for _ in range(200):
        n = random.randint(20000, 40000)
        s = socket.socket()
        try:
            s.bind(("127.0.0.1", 80 + n))
            return n
        except OSError:
            continue
        finally:
            s.close()
    raise RuntimeError("no free port")


class WebBoard(Board):
    """Boots with `files` ({name on the drive: bytes}) beside settings.toml."""

    def __init__(self, sim, files=None, settings=SETTINGS, extra_args=()):
        self._tmp = tempfile.TemporaryDirectory(prefix="ks-web-")
        d = self._tmp.name
        flash = os.path.join(d, "flash.bin")
        empty = os.path.join(d, "empty.py")
        open(empty, "w").close()
        subprocess.run([sim, "--run", empty, "--flash", flash, "--log", os.path.join(d, "mk.log")],
                       stdin=subprocess.DEVNULL, capture_output=True, check=True, timeout=120)
        files = dict(files or {})
        files.setdefault("code.py", b'print("web board ready")\n')
        files["settings.toml"] = settings.encode()
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        for name, data in files.items():
            path = os.path.join(d, "put-" + name.replace("/", "_"))
            with open(path, "wb") as f:
                f.write(data)
            subprocess.run(["mcopy", "-o", "-i", "%s@@%d" % (flash, PART_OFFSET), path, "::/" + name],
                           env=env, capture_output=True, check=True, timeout=60)
        wiring = os.path.join(d, "wiring.toml")
        with open(wiring, "w") as f:
            f.write(WIRING)
        self.offset = free_offset()
        self.port = 80 + self.offset
        try:
            super().__init__(sim, ["--wiring", wiring, "--net-port-offset", str(self.offset), *extra_args],
                             flash=flash)
            self.wait_for_server()
        except BaseException:
            self._tmp.cleanup()
            raise

    def wait_for_server(self, timeout=60):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=2):
                    return
            except OSError:
                time.sleep(0.1)
        raise AssertionError("the web workflow did not start listening; kernel log:\n" + self.kernel_log())

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def close(self):
        super().close()
        self._tmp.cleanup()


def raw_request(port, data, timeout=30):
    """Sends bytes on a fresh connection and returns everything that comes
    back until the board closes it."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        out = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return out
            out += chunk
