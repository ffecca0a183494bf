// The simulated Wi-Fi radio and the access points around the board.
//
// The radio is the station interface's driver in the RTOS's Wi-Fi
// management layer (zephyr/net/wifi_mgmt.h). The access points come from
// the bench's wiring file, one table per network:
//
//   [[wifi.network]]
//   ssid = "bench"              # 1 to 32 bytes (required)
//   password = "correct horse"  # 8 to 64 bytes; absent or "" for an open network
//   security = "wpa2"           # open, wep, wpa, wpa2, wpa/wpa2, wpa3, enterprise
//                               #   (default: wpa2 with a password, else open)
//   channel = 6                 # 1 to 14 (default 6)
//   rssi = -50                  # dBm, -127 to 0 (default -50)
//   bssid = "02:00:00:00:00:01" # default: made from the ssid
//   address = "192.168.4.2"     # what the network gives the board (these four
//   gateway = "192.168.4.1"     #   are the defaults; dns defaults to the gateway)
//   subnet = "255.255.255.0"
//   dns = "192.168.4.1"
//
// Without a wiring file there are no networks: a scan finds nothing and
// every connect is answered "no access point found".
//
// Scans take 5 ms per channel and answer in the order the networks are
// listed; a connect is answered after 10 ms: success only for a listed
// network (matching the ssid, and the bssid and channel when given) with
// the right password; a wrong or missing password fails authentication.
// The password never reaches the kernel log.
#pragma once

// The radio is the bench model "wifi" (bench_model_wifi, listed in
// sim/bench/models.cpp): its section of the wiring file lists the networks,
// and its start attaches the radio to the station interface with a
// link-layer address made from the device ID.
