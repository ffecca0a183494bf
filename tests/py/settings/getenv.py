# os.getenv reads single keys of /settings.toml: quoted values decoded,
# bare values as written, the default for anything missing or malformed.
import os

for key in ("KESTRUN_WIFI_SSID", "KESTRUN_WIFI_PASSWORD", "KESTRUN_WEB_API_PORT",
            "KESTRUN_WEB_API_PORTS", "BLANKS", "BROKEN", "ESCAPE", "HIDDEN",
            "KESTRUN_WIFI", "kestrun_wifi_ssid", "ABSENT"):
    print(key, repr(os.getenv(key)))

print(len(os.getenv("KESTRUN_WIFI_SSID")), os.getenv("KESTRUN_WIFI_SSID").encode())
print(os.getenv("ABSENT", "fallback"), os.getenv("BROKEN", 5))
# A value that is not UTF-8 cannot be a str: the default.
print(os.getenv("RAW"), os.getenv("RAW", "not text"))

# An edit shows at the next read.
with open("/settings.toml", "w") as f:
    f.write('ABSENT = "now here"\n')
print(os.getenv("ABSENT"), os.getenv("KESTRUN_WIFI_SSID"))

# Without the file every key is missing.
os.remove("/settings.toml")
print(os.getenv("ABSENT"), os.getenv("ABSENT", "d"))
