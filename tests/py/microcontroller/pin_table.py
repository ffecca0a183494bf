# microcontroller.pin: every line in table order, printed by its board name
# when it has one.
import microcontroller

names = [n for n in dir(microcontroller.pin) if not n.startswith("__")]
print(len(names))
print(sorted(names) == sorted(["PCYW43_GPIO_%02d" % i for i in range(3)] + ["PGPIO0_%02d" % i for i in range(30)]))
for n in ("PGPIO0_23", "PGPIO0_24", "PGPIO0_25", "PGPIO0_29", "PCYW43_GPIO_00", "PCYW43_GPIO_02"):
    print(getattr(microcontroller.pin, n))
print(microcontroller.pin.PGPIO0_26, microcontroller.pin.PGPIO0_00)
print(microcontroller.pin.__name__)
pins = [getattr(microcontroller.pin, n) for n in names]
print(len(set(id(p) for p in pins)))
