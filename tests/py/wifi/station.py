# wifi.Station: a constant named tuple type (mac_address, rssi,
# ipv4_address) printed as WifiRadioStation, next to the module's other
# members.
import wifi

print([n for n in dir(wifi) if not n.startswith('_')])
S = wifi.Station
print(S, S.__name__)
mac = b'\x02\x00\x00\x00\x00\x07'
s = S(mac, -40, None)
print(s)
print(s.mac_address == mac, s.rssi, s.ipv4_address)
print(s[1], s[-1], len(s), s.index(-40), s.count(None))
print(isinstance(s, tuple), type(s) is S, s == (mac, -40, None), hash(s) == hash((mac, -40, None)))
print(list(s)[1:], s[:2] == (mac, -40), tuple(s) + (1,) == (mac, -40, None, 1))
mac_, rssi, ip = s
print(rssi, ip)
print(S(rssi=-3, ipv4_address='10.0.0.2', mac_address=b''))
print(S(b'', -1, ipv4_address=None))

# Wrong calls, as table rows: (positional, keywords).
for args, kw in [
    ((mac, -1), {}),
    ((mac, -1, None, 0), {}),
    ((mac, -1), {'ip': None}),
    ((mac, -1, None), {'rssi': 0}),
    ((), {}),
]:
    try:
        S(*args, **kw)
        print('made')
    except TypeError as e:
        print('TypeError:', e)

for name in ('rssi', 'other'):
    try:
        setattr(s, name, 0)
        print('set')
    except AttributeError as e:
        print('AttributeError:', e)
try:
    s.missing
except AttributeError:
    print('AttributeError')
print(wifi.radio.stations_ap)
