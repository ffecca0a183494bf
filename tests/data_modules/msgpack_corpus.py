# The values exchanged with python3-msgpack in tests/data_modules/msgpack_interop.py.
# This text is run by CPython and by the host runner alike; ext(code, data)
# is defined by whoever runs it.

def corpus(ext, packable_only):
    """Yields every integer width and its boundaries, floats that single precision
    holds exactly, str and bytes of every length class, nested arrays and
    maps, and extension values of every payload size class. With
    packable_only, only what this system's writer accepts (integers in its
    small range). The larger values are made one at a time, so that the
    board's heap holds one of them at once."""
    small = 2 ** 30
    ints = [0, 1, 127, 128, 255, 256, 32767, 32768, 65535, 65536, small - 1,
            -1, -31, -32, -33, -127, -128, -129, -32767, -32768, -32769, -65536, -small]
    wide = [small, 2 ** 31 - 1, 2 ** 31, 2 ** 32 - 1, 2 ** 32, 2 ** 40, 2 ** 63 - 1, 2 ** 63, 2 ** 64 - 1,
            -small - 1, -2 ** 31, -2 ** 31 - 1, -2 ** 40, -2 ** 63]
    floats = [0.0, -0.0, 1.5, -0.25, 1024.125, -65536.5, 3.0e-5 * 0 + 0.0078125, 1e30 * 0 + 2.0 ** 100]
    strs = ['', 'a', 'é中', 'x' * 31, 'y' * 32, 'z' * 255, 'w' * 256]
    blobs = [b'', b'\x00', bytes(range(256)), b'b' * 255, b'c' * 256]
    values = ints + ([] if packable_only else wide) + floats + strs + blobs
    values += [None, True, False]
    values += [[], [1, 2], list(range(15)), list(range(16)), list(range(300)), [[[]], [1, [2, [3]]]],
               ['mixed', 1.5, None, b'\x01', [True]]]
    values += [{}, {'a': 1}, {str(i): i for i in range(15)}, {str(i): i for i in range(16)},
               {'nested': {'list': [1, {'k': 'v'}], 'n': None}}, {1: 'int key', 2: [3]}]
    for n in (1, 2, 4, 8, 16, 0, 3, 17, 255, 256):
        values.append(ext(n % 128, bytes(i % 251 for i in range(n))))
    values.append(ext(127, b'max'))
    yield from values
    values = None
    # The 16-bit length classes, one at a time. (The 32-bit classes start
    # at 64 KiB, more than a run's heap holds twice over; tests/py/msgpack
    # checks their headers.)
    yield 'v' * 4000
    yield b'd' * 4000
    yield ext(1, b'f' * 4000)
    yield list(range(1000))
    yield {i: None for i in range(300)}
