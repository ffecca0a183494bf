s = f'{a!r:>{w}} {b=}' 'x' "y" r'\d' b'\x00\xff' '\u1234\U0001F600\N{DASH}'
