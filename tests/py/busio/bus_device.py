# The bus-device helpers: what they call on the bus (a recording stand-in,
# since any object with the bus methods serves) and the lock they take.
import board
import digitalio
from brenlow_bus_device.i2c_device import I2CDevice
from brenlow_bus_device.spi_device import SPIDevice
import brenlow_bus_device


class Bus:
    def __init__(self, busy=0, present=True):
        self.log = []
        self.busy = busy
        self.present = present

    def try_lock(self):
        if self.busy > 0:
            self.busy -= 1
            self.log.append("try_lock=False")
            return False
        self.log.append("try_lock")
        return True

    def unlock(self):
        self.log.append("unlock")

    def probe(self, address):
        self.log.append("probe %#x" % address)
        return self.present

    def __getattr__(self, name):
        def method(*args, **kwargs):
            self.log.append("%s %r %r" % (name, args, sorted(kwargs.items())))
        return method


print(brenlow_bus_device.i2c_device.__name__, brenlow_bus_device.spi_device.__name__)

bus = Bus()
dev = I2CDevice(bus, 0x50, probe=False)
print("no probe:", bus.log)

bus = Bus(busy=2)
dev = I2CDevice(bus, 0x150)
print("probe:", bus.log)

try:
    I2CDevice(Bus(present=False), 0x23)
except ValueError as e:
    print("ValueError", e)

bus = Bus()
dev = I2CDevice(bus, 0x50, probe=False)
buf = bytearray(4)
with dev as d:
    print(d is dev)
    d.readinto(buf)
    d.readinto(buf, start=1, end=3)
    d.write(b"ab")
    d.write(b"ab", end=1)
    d.write_then_readinto(b"a", buf)
    d.write_then_readinto(b"a", buf, out_end=1, in_start=2)
for line in bus.log:
    print(line)

print("-- SPIDevice")
cs = digitalio.DigitalInOut(board.GP17)
bus = Bus()
spidev = SPIDevice(bus, cs, extra_clocks=9, baudrate=250000, polarity=1)
print(cs.direction, cs.value)
with spidev as s:
    print(s is bus, cs.value)
    s.write(b"x")
print(cs.value)
for line in bus.log:
    print(line)

bus = Bus()
with SPIDevice(bus, cs, cs_active_value=True) as s:
    print("active high:", cs.value)
print(cs.value, bus.log[-1])

bus = Bus()
with SPIDevice(bus) as s:
    pass
print("no chip select:", bus.log)

for bad in (board.GP3, 5):
    try:
        SPIDevice(bus, bad)
    except TypeError:
        print("TypeError")

print("-- on the board's buses")
i2c = board.I2C0()
try:
    I2CDevice(i2c, 0x50)
except ValueError as e:
    print("ValueError", e)
# The probe released the lock again: scan needs it.
try:
    i2c.scan()
except RuntimeError:
    print("RuntimeError")
spi = board.SPI()
with SPIDevice(spi, cs, baudrate=1000000) as s:
    print(s is spi, spi.frequency)
    r = bytearray(2)
    s.readinto(r)
    print(r)
print(spi.try_lock())
spi.unlock()
