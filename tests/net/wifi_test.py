"""The wifi module on the simulated radio: scans and connects against the
access points of a wiring file, the addresses a network gives, round trips,
and the argument checks of wifi.radio.

Usage: wifi_test.py path/to/kestrun-sim
"""
import os
import subprocess
import sys
import tempfile
import unittest

SIM = None
TIMEOUT = 120
ENV = dict(os.environ, ASAN_OPTIONS="detect_stack_use_after_return=0:detect_leaks=0")

WIRING = """
[[wifi.network]]
ssid = "six"
password = "sixsixsix"
channel = 6
rssi = -40
bssid = "02:00:00:00:00:06"
address = "10.6.0.20"
gateway = "10.6.0.1"
subnet = "255.255.0.0"
dns = "10.6.0.53"

[[wifi.network]]
ssid = "one-open"
channel = 1
rssi = -70
bssid = "02:00:00:00:00:01"

[[wifi.network]]
ssid = "eleven"
password = "elevenelevenel"
security = "wpa3"
channel = 11
rssi = -60
bssid = "02:00:00:00:00:0b"

[[wifi.network]]
ssid = "three"
password = "threethree"
security = "wpa/wpa2"
channel = 3
bssid = "02:00:00:00:00:03"

[[wifi.network]]
ssid = "fourteen"
password = "fourteen14"
security = "wpa"
channel = 14
bssid = "02:00:00:00:00:0e"

[[wifi.network]]
ssid = "six"
password = "other-six-pw"
channel = 13
bssid = "02:00:00:00:00:0d"
"""


class Wifi(unittest.TestCase):
    def run_board(self, source, wiring=WIRING, log=None):
        d = tempfile.mkdtemp(prefix="ks-wifi-")
        prog = os.path.join(d, "prog.py")
        with open(prog, "w") as f:
            f.write("import wifi, ipaddress\nradio = wifi.radio\n" + source)
        args = [SIM, "--run", prog]
        paths = [prog]
        if log is not None:
            args += ["--log", log]
        if wiring is not None:
            paths.append(os.path.join(d, "wiring.toml"))
            with open(paths[-1], "w") as f:
                f.write(wiring)
            args[1:1] = ["--wiring", paths[-1]]
        try:
            p = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT, env=ENV)
        finally:
            for path in paths:
                os.unlink(path)
            os.rmdir(d)
        return p.returncode, p.stdout.decode(), p.stderr.decode()

    def board_output(self, source, wiring=WIRING):
        status, out, err = self.run_board(source, wiring)
        self.assertEqual((status, err), (0, ""), out)
        return out

    def test_scans_follow_the_channel_order(self):
        out = self.board_output("""
def scan(**kw):
    found = []
    for n in radio.start_scanning_networks(**kw):
        found.append((n.ssid, n.bssid.hex(), n.rssi, n.channel, n.country,
                      [str(m) for m in n.authmode]))
    radio.stop_scanning_networks()
    return found
# A scan stopped at once leaves the radio busy for a moment; the next one waits.
for i in range(5):
    radio.start_scanning_networks()
    radio.stop_scanning_networks()
for kw in ({}, {'start_channel': 11, 'stop_channel': 1}, {'start_channel': 14, 'stop_channel': 12},
           {'start_channel': 2, 'stop_channel': 2}):
    print(sorted(kw.items()))
    for row in scan(**kw):
        print(' ', row)
""")
        six = "('six', '020000000006', -40, 6, None, ['wifi.AuthMode.WPA2', 'wifi.AuthMode.PSK'])"
        one = "('one-open', '020000000001', -70, 1, None, ['wifi.AuthMode.OPEN'])"
        eleven = "('eleven', '02000000000b', -60, 11, None, ['wifi.AuthMode.WPA3', 'wifi.AuthMode.PSK'])"
        three = ("('three', '020000000003', -50, 3, None, "
                 "['wifi.AuthMode.WPA', 'wifi.AuthMode.WPA2', 'wifi.AuthMode.PSK'])")
        thirteen = "('six', '02000000000d', -50, 13, None, ['wifi.AuthMode.WPA2', 'wifi.AuthMode.PSK'])"
        fourteen = "('fourteen', '02000000000e', -50, 14, None, ['wifi.AuthMode.WPA', 'wifi.AuthMode.PSK'])"
        self.assertEqual(out, "\n".join([
            "[]", "  " + six, "  " + one, "  " + eleven, "  " + three,
            "[('start_channel', 11), ('stop_channel', 1)]", "  " + six, "  " + one, "  " + eleven, "  " + three,
            "[('start_channel', 14), ('stop_channel', 12)]", "  " + thirteen, "  " + fourteen,
            "[('start_channel', 2), ('stop_channel', 2)]",
        ]) + "\n")

    def test_connect_results(self):
        out = self.board_output("""
cases = [
    ('six', 'sixsixsix', {}),
    ('six', 'wrongpassword', {}),
    ('nowhere', 'whatever1', {}),
    ('one-open', '', {}),
    ('one-open', 'notneeded', {}),
    ('six', 'other-six-pw', {}),
    ('six', 'other-six-pw', {'channel': 6}),
    ('six', 'sixsixsix', {'bssid': bytes.fromhex('02000000000d')}),
    ('six', 'sixsixsix', {'bssid': bytes.fromhex('020000000006'), 'channel': 6}),
]
for ssid, password, kw in cases:
    try:
        r = radio.connect(ssid, password, **kw)
    except ConnectionError as e:
        r = 'ConnectionError: %s' % e
    info = radio.ap_info
    print(ssid, password, sorted(kw), r, radio.connected, info and (info.ssid, info.channel),
          radio.ipv4_address, radio.ipv4_gateway, radio.ipv4_subnet, radio.ipv4_dns)
""")
        self.assertEqual(out, "\n".join([
            "six sixsixsix [] None True ('six', 6) 10.6.0.20 10.6.0.1 255.255.0.0 10.6.0.53",
            "six wrongpassword [] ConnectionError: Authentication failure False None None None None 10.6.0.53",
            "nowhere whatever1 [] ConnectionError: No network with that ssid False None None None None 10.6.0.53",
            "one-open  [] None True ('one-open', 1) 192.168.4.2 192.168.4.1 255.255.255.0 192.168.4.1",
            "one-open notneeded [] ConnectionError: Authentication failure False None None None None 192.168.4.1",
            # The first network of that name decides; its password is another.
            "six other-six-pw [] ConnectionError: Authentication failure False None None None None 192.168.4.1",
            "six other-six-pw ['channel'] ConnectionError: Authentication failure False None None None None "
            "192.168.4.1",
            "six sixsixsix ['bssid'] ConnectionError: Authentication failure False None None None None 192.168.4.1",
            "six sixsixsix ['bssid', 'channel'] None True ('six', 6) 10.6.0.20 10.6.0.1 255.255.0.0 10.6.0.53",
        ]) + "\n")

    def test_without_a_wiring_file_there_are_no_networks(self):
        out = self.board_output("""
print(list(radio.start_scanning_networks(start_channel=1, stop_channel=14)))
radio.stop_scanning_networks()
try:
    radio.connect('anything', 'password')
except ConnectionError as e:
    print(e)
print(radio.connected, radio.ipv4_address, radio.addresses, radio.dns)
""", wiring=None)
        self.assertEqual(out, "[]\nNo network with that ssid\nFalse None None ()\n")

    def test_the_board_reaches_its_own_address_and_the_host(self):
        out = self.board_output("""
import socketpool
radio.connect('six', 'sixsixsix')
pool = socketpool.SocketPool(radio)
srv = pool.socket()
srv.bind(('', 1000))
srv.listen(1)
c = pool.socket()
c.connect((str(radio.ipv4_address), 1000))
conn, peer = srv.accept()
c.send(b'self')
conn.settimeout(5)
buf = bytearray(8)
print(buf[:conn.recv_into(buf)], radio.addresses)
for target in (radio.ipv4_address, ipaddress.ip_address('127.0.0.1')):
    t = radio.ping(target)
    print(type(t).__name__, 0 <= t < 5)
""")
        self.assertEqual(out, "bytearray(b'self') ('10.6.0.20',)\nfloat True\nfloat True\n")

    def test_argument_checks(self):
        out = self.board_output("""
def check(what, fn):
    try:
        print(what, 'ok', fn())
    except Exception as e:
        print(what, type(e).__name__)

def setter(name, value):
    return lambda: setattr(radio, name, value)

check('start 15', lambda: radio.start_scanning_networks(start_channel=15))
check('stop 0', lambda: radio.start_scanning_networks(stop_channel=0))
radio.start_scanning_networks()
check('second scan', lambda: radio.start_scanning_networks())
radio.stop_scanning_networks()
for name in ('-abc', 'a..b', 'x' * 64, 'a.' * 126 + 'bb', 'bad_name', ''):
    check('hostname %r' % name[:8], setter('hostname', name))
check('hostname ok', setter('hostname', 'ab-1.c2.'))
print(radio.hostname)
check('short password', lambda: radio.connect('net', 'short'))
check('hex password', lambda: radio.connect('net', 'g' * 64))
check('bssid length', lambda: radio.connect('net', bssid=b'12345'))
check('long ssid', lambda: radio.connect('x' * 33))
check('open ap with password', lambda: radio.start_ap('ap', '12345678', authmode=[wifi.AuthMode.OPEN]))
check('ap authmode type', lambda: radio.start_ap('ap', '12345678', authmode=[1]))
check('ap ok', lambda: radio.start_ap('ap', '12345678', channel=13))
check('pm unknown', setter('power_management', wifi.PowerManagement.UNKNOWN))
check('pm type', setter('power_management', 1))
check('pm min', setter('power_management', wifi.PowerManagement.MIN))
check('monitor 14', lambda: wifi.Monitor(channel=14))
check('monitor queue', lambda: wifi.Monitor(queue=-1))
check('monitor packet', lambda: wifi.Monitor().packet())
check('ping type', lambda: radio.ping('127.0.0.1'))
check('dns type', setter('ipv4_dns', '1.1.1.1'))
radio.ipv4_dns = ipaddress.ip_address('9.9.9.9')
print(radio.ipv4_dns, radio.dns)
print(radio.power_management, radio.tx_power, radio.ap_active, radio.stations_ap, len(radio.mac_address))
radio.enabled = False
check('scan disabled', lambda: radio.start_scanning_networks())
check('connect disabled', lambda: radio.connect('x'))
print(radio.enabled, radio.connected)
radio.enabled = True
print(radio.enabled)
""")
        self.assertEqual(out, "\n".join([
            "start 15 ValueError", "stop 0 ValueError", "second scan RuntimeError",
            "hostname '-abc' ValueError", "hostname 'a..b' ValueError", "hostname 'xxxxxxxx' ValueError",
            "hostname 'a.a.a.a.' ValueError", "hostname 'bad_name' ValueError", "hostname '' ValueError",
            "hostname ok ok None", "ab-1.c2.",
            "short password ValueError", "hex password ValueError", "bssid length ValueError",
            "long ssid ValueError", "open ap with password ValueError", "ap authmode type TypeError",
            "ap ok ok None", "pm unknown ValueError", "pm type TypeError", "pm min ok None",
            "monitor 14 ValueError", "monitor queue ValueError", "monitor packet ValueError",
            "ping type TypeError", "dns type TypeError",
            "9.9.9.9 ('9.9.9.9',)",
            "wifi.PowerManagement.UNKNOWN 0.0 False [] 6",
            "scan disabled RuntimeError", "connect disabled RuntimeError", "False False", "True",
        ]) + "\n")

    def test_refused_scans_are_named_on_the_kernel_log(self):
        fd, log = tempfile.mkstemp(prefix="ks-wifi-log-")
        os.close(fd)
        try:
            status, out, err = self.run_board("""
radio.start_scanning_networks()
for call in (radio.start_scanning_networks, lambda: (radio.stop_scanning_networks(),
             setattr(radio, 'enabled', False), radio.start_scanning_networks())):
    try:
        call()
    except RuntimeError as e:
        print(e)
""", log=log)
            with open(log) as f:
                lines = [line for line in f.read().splitlines() if "scan" in line.lower() or "enabled" in line]
        finally:
            os.unlink(log)
        self.assertEqual((status, err, out), (0, "", "Already scanning for wifi networks\nWifi is not enabled\n"))
        starts = [i for i, line in enumerate(lines) if line == "common_hal_wifi_radio_start_scanning_networks"]
        self.assertEqual(len(starts), 3, lines)
        self.assertEqual(lines[starts[1] + 1], "Already scanning for wifi networks", lines)
        self.assertEqual(lines[starts[2] + 1], "WiFi is not enabled", lines)

    def test_ipaddress(self):
        out = self.board_output("""
a = ipaddress.IPv4Address('192.168.4.2')
cases = [a, ipaddress.IPv4Address(0x0204a8c0), ipaddress.IPv4Address(b'\\xc0\\xa8\\x04\\x02'),
         ipaddress.IPv4Address(address='10.0.0.1'), ipaddress.ip_address(16777343)]
for c in cases:
    print(c, repr(c), c.packed, c == a, hash(c) == hash(a))
for bad in ('1.2.3', '1.2.3.4.5', '1.x.3.4', '1.2.3.256', '1.-2.3.4', b'123', 3.5):
    try:
        ipaddress.IPv4Address(bad)
    except ValueError:
        print('ValueError', bad)
try:
    ipaddress.ip_address(b'\\x01\\x02\\x03\\x04')
except ValueError:
    print('ip_address bytes ValueError')
print(a == '192.168.4.2', type(a).__name__)
""", wiring=None)
        self.assertEqual(out, "\n".join([
            "192.168.4.2 192.168.4.2 b'\\xc0\\xa8\\x04\\x02' True True",
            "192.168.4.2 192.168.4.2 b'\\xc0\\xa8\\x04\\x02' True True",
            "192.168.4.2 192.168.4.2 b'\\xc0\\xa8\\x04\\x02' True True",
            "10.0.0.1 10.0.0.1 b'\\n\\x00\\x00\\x01' False False",
            "127.0.0.1 127.0.0.1 b'\\x7f\\x00\\x00\\x01' False False",
            "ValueError 1.2.3", "ValueError 1.2.3.4.5", "ValueError 1.x.3.4", "ValueError 1.2.3.256",
            "ValueError 1.-2.3.4", "ValueError b'123'",
            "ValueError 3.5", "ip_address bytes ValueError", "False Address",
        ]) + "\n")

    def test_wiring_mistakes_are_reported_with_their_place(self):
        cases = [
            ('[[wifi.network]]\nssid = "x"\nsecurity = "wpa9"\npassword = "12345678"\n', ":3:"),
            ('[[wifi.network]]\nssid = "x"\npassword = "short"\n', ":3:"),
            ('[[wifi.network]]\nssid = "x"\nchannel = 15\n', ":3:"),
            ('[[wifi.network]]\nssid = "x"\ncolour = "red"\n', ":3:"),
            ('[[wifi.network]]\npassword = "12345678"\n', ":1:"),
        ]
        for wiring, where in cases:
            with self.subTest(wiring=wiring):
                status, out, err = self.run_board("print('ran')\n", wiring)
                self.assertEqual((status, out), (1, ""))
                self.assertIn("wiring.toml" + where, err)


if __name__ == "__main__":
    SIM = sys.argv.pop(1)
    unittest.main()
