# supervisor.get_setting: typed values of /settings.toml; a missing key or
# file gives the default, a malformed value raises ValueError.
import os
import supervisor

for key in ("NAME", "COUNT", "NEG", "HEX", "RATIO", "ON", "OFF"):
    value = supervisor.get_setting(key)
    print(key, type(value).__name__, repr(value))

# Missing keys (also one only in a table, and a prefix of a real key).
for key in ("ABSENT", "HIDDEN", "COUN"):
    print(key, supervisor.get_setting(key), supervisor.get_setting(key, 5))

# Malformed values raise, whatever the default.
for key in ("BROKEN", "WORDS", "EMPTY"):
    try:
        print(key, "gave", supervisor.get_setting(key, 5))
    except ValueError as e:
        print(key, "ValueError", e)

# An edit shows at the next read; without the file every key is missing.
with open("/settings.toml", "w") as f:
    f.write("COUNT = 43\n")
print(supervisor.get_setting("COUNT"), supervisor.get_setting("NAME", "none"))
os.remove("/settings.toml")
print(supervisor.get_setting("COUNT"), supervisor.get_setting("COUNT", 5))
