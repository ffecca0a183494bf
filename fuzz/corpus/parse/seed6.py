_K = const(3)
K = const(_K << 2)
x = 2 ** 10 ** 8 + 0x_ff + 0b1_0 + 1_000.5j
