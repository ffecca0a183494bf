# Every argument check of wifi.radio and wifi.Monitor with its exact error,
# as a table of (what, call). The checks come before any radio action, so
# the radio's state (no networks around) does not matter.
import ipaddress
import wifi

radio = wifi.radio


def setter(name, value):
    return lambda: setattr(radio, name, value)


ip = ipaddress.ip_address('10.0.0.2')
cases = [
    ('scan start_channel 15', lambda: radio.start_scanning_networks(start_channel=15)),
    ('scan start_channel 0', lambda: radio.start_scanning_networks(start_channel=0)),
    ('scan stop_channel 15', lambda: radio.start_scanning_networks(stop_channel=15)),
    ('scan positional', lambda: radio.start_scanning_networks(1)),
    ('hostname empty', setter('hostname', '')),
    ('hostname 254 bytes', setter('hostname', 'a.' * 126 + 'bb')),
    ('hostname leading -', setter('hostname', '-abc')),
    ('hostname empty label', setter('hostname', 'a..b')),
    ('hostname 64-char label', setter('hostname', 'x' * 64)),
    ('hostname underscore', setter('hostname', 'bad_name')),
    ('hostname int', setter('hostname', 5)),
    ('tx_power str', setter('tx_power', 'x')),
    ('connect no ssid', lambda: radio.connect()),
    ('connect empty ssid', lambda: radio.connect('')),
    ('connect 33-byte ssid', lambda: radio.connect('x' * 33)),
    ('connect ssid int', lambda: radio.connect(5)),
    ('connect password 7', lambda: radio.connect('net', 'x' * 7)),
    ('connect password 65', lambda: radio.connect('net', 'a' * 65)),
    ('connect password 64 not hex', lambda: radio.connect('net', 'a' * 63 + 'g')),
    ('connect bssid 5', lambda: radio.connect('net', bssid=b'12345')),
    ('connect bssid 7', lambda: radio.connect('net', bssid=b'1234567')),
    ('connect timeout str', lambda: radio.connect('net', timeout='1')),
    ('connect channel positional', lambda: radio.connect('net', '', 1)),
    ('start_ap empty ssid', lambda: radio.start_ap('')),
    ('start_ap channel 14', lambda: radio.start_ap('ap', channel=14)),
    ('start_ap channel 0', lambda: radio.start_ap('ap', channel=0)),
    ('start_ap short password', lambda: radio.start_ap('ap', '1234567')),
    ('start_ap open with password', lambda: radio.start_ap('ap', '12345678', authmode=[wifi.AuthMode.OPEN])),
    ('start_ap wpa2 no password', lambda: radio.start_ap('ap', authmode=[wifi.AuthMode.WPA2])),
    ('start_ap authmode int', lambda: radio.start_ap('ap', authmode=[8])),
    ('start_ap authmode not iterable', lambda: radio.start_ap('ap', authmode=8)),
    ('power_management UNKNOWN', setter('power_management', wifi.PowerManagement.UNKNOWN)),
    ('power_management int', setter('power_management', 1)),
    ('ipv4_dns str', setter('ipv4_dns', '1.1.1.1')),
    ('ping str', lambda: radio.ping('127.0.0.1')),
    ('ping timeout str', lambda: radio.ping(ip, timeout='x')),
    ('set_ipv4_address no gateway', lambda: radio.set_ipv4_address(ipv4=ip, netmask=ip)),
    ('set_ipv4_address positional', lambda: radio.set_ipv4_address(ip, ip, ip)),
    ('set_ipv4_address_ap no netmask', lambda: radio.set_ipv4_address_ap(ipv4=ip, gateway=ip)),
    ('Monitor channel 14', lambda: wifi.Monitor(channel=14)),
    ('Monitor channel 0', lambda: wifi.Monitor(channel=0)),
    ('Monitor queue -1', lambda: wifi.Monitor(queue=-1)),
    ('Monitor.channel = 14', lambda: setattr(wifi.Monitor(), 'channel', 14)),
    ('Monitor.packet()', lambda: wifi.Monitor().packet()),
    ('Radio()', lambda: wifi.Radio()),
]
for what, call in cases:
    try:
        print(what, 'ok', call())
    except Exception as e:
        print(what, type(e).__name__, e)

# The radio is off: checks of the arguments still come first.
radio.enabled = False
for what, call in [
    ('off: connect', lambda: radio.connect('net')),
    ('off: connect short password', lambda: radio.connect('net', 'short')),
    ('off: scan', lambda: radio.start_scanning_networks()),
    ('off: scan channel 15', lambda: radio.start_scanning_networks(start_channel=15)),
]:
    try:
        print(what, 'ok', call())
    except Exception as e:
        print(what, type(e).__name__, e)
radio.enabled = True
print(radio.enabled)
