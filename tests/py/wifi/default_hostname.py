# Without a setting the host name is "ks-", the board id with "-" for "_",
# "-" and the station's MAC address (made from the device ID), and the
# MAC address is the station interface's.
import wifi

name = wifi.radio.hostname
print(name, len(name))
print(name.endswith(wifi.radio.mac_address.hex()))
print(wifi.radio.mac_address_ap[0] == wifi.radio.mac_address[0] | 2)
