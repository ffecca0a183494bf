# busio: the refusing constructors, the lock rule and the argument checks of
# the board's buses (nothing is wired to them here).
import board
import busio


def attempt(name, f):
    try:
        r = f()
        print(name, "->", r)
    except OSError as e:
        print(name, "OSError", e.args[0])
    except Exception as e:
        print(name, type(e).__name__)


print("-- constructors")
for name, f in (
    ("I2C(GP1, GP0)", lambda: busio.I2C(board.GP1, board.GP0)),
    ("I2C(1, GP0)", lambda: busio.I2C(1, board.GP0)),
    ("I2C(GP1)", lambda: busio.I2C(board.GP1)),
    ("SPI(GP2)", lambda: busio.SPI(board.GP2)),
    ("SPI(GP2, MOSI=GP3)", lambda: busio.SPI(board.GP2, MOSI=board.GP3)),
    ("SPI(GP2, MISO=GP4)", lambda: busio.SPI(board.GP2, MISO=board.GP4)),
    ("SPI(GP2, MOSI=5)", lambda: busio.SPI(board.GP2, MOSI=5)),
    ("UART()", lambda: busio.UART()),
):
    attempt(name, f)

print("-- I2C without the lock")
i2c = board.I2C0()
buf = bytearray(4)
for name, f in (
    ("scan", lambda: i2c.scan()),
    ("probe", lambda: i2c.probe(0x50)),
    ("writeto", lambda: i2c.writeto(0x50, b"x")),
    ("readfrom_into", lambda: i2c.readfrom_into(0x50, buf)),
    ("writeto_then_readfrom", lambda: i2c.writeto_then_readfrom(0x50, b"x", buf)),
):
    attempt(name, f)

print("-- I2C with the lock")
print(i2c.try_lock(), i2c.try_lock())
for name, f in (
    ("scan", lambda: i2c.scan()),
    ("probe(0x50)", lambda: i2c.probe(0x50)),
    ("probe(0x150)", lambda: i2c.probe(0x150)),
    ("writeto(0x3C, b'')", lambda: i2c.writeto(0x3C, b"")),
    ("writeto(0x3C, b'ab')", lambda: i2c.writeto(0x3C, b"ab")),
    ("readfrom_into empty", lambda: i2c.readfrom_into(0x3C, bytearray(0))),
    ("readfrom_into start=4", lambda: i2c.readfrom_into(0x3C, buf, start=4)),
    ("readfrom_into", lambda: i2c.readfrom_into(0x3C, buf)),
    ("readfrom_into bytes", lambda: i2c.readfrom_into(0x3C, b"abcd")),
    ("readfrom_into no buffer", lambda: i2c.readfrom_into(0x3C)),
    ("readfrom_into pos start", lambda: i2c.readfrom_into(0x3C, buf, 1)),
    ("writeto int", lambda: i2c.writeto(0x3C, 5)),
    ("writeto_then_readfrom empty in", lambda: i2c.writeto_then_readfrom(0x3C, b"x", bytearray(0))),
    ("writeto_then_readfrom in_start", lambda: i2c.writeto_then_readfrom(0x3C, b"x", buf, in_start=3)),
    ("writeto_then_readfrom", lambda: i2c.writeto_then_readfrom(0x3C, b"x", buf)),
):
    attempt(name, f)
i2c.unlock()
attempt("scan after one unlock of two", lambda: i2c.scan())
i2c.unlock()
print(i2c.deinit(), i2c.try_lock())
i2c.unlock()

print("-- SPI without the lock")
spi = board.SPI()
print(spi.frequency)
for name, f in (
    ("configure", lambda: spi.configure()),
    ("write", lambda: spi.write(b"x")),
    ("readinto", lambda: spi.readinto(buf)),
    ("write_readinto", lambda: spi.write_readinto(b"abcd", buf)),
):
    attempt(name, f)

print("-- SPI with the lock")
print(spi.try_lock())
for name, f in (
    ("configure(bits=16)", lambda: spi.configure(bits=16)),
    ("configure(bits=7)", lambda: spi.configure(bits=7)),
    ("configure(polarity=2)", lambda: spi.configure(polarity=2)),
    ("configure(phase=-1)", lambda: spi.configure(phase=-1)),
    ("configure(1000000)", lambda: spi.configure(1000000)),
    ("configure(baudrate=1000000)", lambda: spi.configure(baudrate=1000000)),
    ("frequency", lambda: spi.frequency),
    ("write(b'')", lambda: spi.write(b"")),
    ("write(b'abc')", lambda: spi.write(b"abc")),
    ("readinto", lambda: spi.readinto(buf)),
    ("readinto result", lambda: buf),
    ("readinto end=2", lambda: spi.readinto(bytearray(4), end=2)),
    ("write_readinto unequal", lambda: spi.write_readinto(b"abc", bytearray(2))),
    ("write_readinto slices", lambda: spi.write_readinto(b"abc", buf, out_end=2, in_start=2)),
    ("write_readinto bytes in", lambda: spi.write_readinto(b"ab", b"cd")),
):
    attempt(name, f)
spi.unlock()
attempt("write after unlock", lambda: spi.write(b"x"))
