# The host name comes from KESTRUN_WIFI_HOSTNAME when the settings file has it.
import wifi

print(wifi.radio.hostname)
wifi.radio.hostname = "next-name"
print(wifi.radio.hostname)
