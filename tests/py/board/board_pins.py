# The board module's names, pin printing and the bus functions.
import board
import microcontroller

print(board.board_id)
print(str(board.A0), repr(board.GP26), board.GP26_A0)
print(board.GP26 is board.A0, board.GP27 is board.A1, board.GP28_A2 is board.A2)
print(board.GP0 is microcontroller.pin.PGPIO0_00, board.GP22 is microcontroller.pin.PGPIO0_22)
print(board.GP0, board.GP22, board.A2)
print(type(board.GP0) is microcontroller.Pin, type(board.GP0))

names = [n for n in dir(board) if not n.startswith("__")]
print(len(names))
pins = [n for n in names if type(getattr(board, n)) is microcontroller.Pin]
print(len(pins), sorted(pins) == sorted(["GP%d" % i for i in range(23)] + ["GP26_A0", "GP26", "A0", "GP27_A1", "GP27", "A1", "GP28_A2", "GP28", "A2"]))

# Lines without a board name: 23, 24, 25, 29.
print(hasattr(board, "GP23"), hasattr(board, "GP25"), hasattr(board, "GP29"))

# The bus aliases are one function each.
print(board.PICO_I2C is board.I2C0, board.PICO_I2C0 is board.I2C0)
print(board.I2C1 is board.PICO_I2C1, board.I2C1 is board.I2C0)
print(board.UART is board.UART0, board.PICO_SERIAL is board.UART0, board.PICO_SERIAL0 is board.UART0)
print(board.SPI is board.PIO0_SPI0)

# Each bus function hands out one bus object, the same on every call.
import busio
for f, kind in ((board.I2C0, busio.I2C), (board.I2C1, busio.I2C), (board.SPI, busio.SPI), (board.UART, busio.UART)):
    print(type(f()) is kind, f() is f())
print(board.I2C0() is not board.I2C1())

# Pins are constants: no attributes to set, no construction.
try:
    microcontroller.Pin()
except TypeError:
    print("TypeError")
print(board.GP1 == board.GP1, board.GP1 == board.GP2, hash(board.GP1) == hash(board.GP1))
print({board.A0: 1}[board.GP26])
