# Small integers, their overflow into big integers and back, floor
# division and modulo signs.
print(7 // 2, -7 // 2, 7 // -2, -7 // -2)
print(7 % 2, -7 % 2, 7 % -2, -7 % -2)
print(divmod(17, 5), divmod(-17, 5))
print((1 << 29) * 4, 1 << 30, -(-2**30), -2**30 // -1)
print(5 >> 40, -5 >> 40, 2 ** -1, 0 ** 0)
x = 2 ** 100
print(x, x - x + 1, (x + 1) % 1000, -x // 3)
print(hex(2 ** 64), bin(5), oct(-8))
print(int('1_000_000_000_000'), int('0x1f', 0), int(' 12 '))
print(abs(-3), abs(-2**70), pow(3, 20))
