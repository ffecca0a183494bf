try:
    with open(a) as f, g: x, *y = f.read()
except (E, F) as e:
    raise ValueError(errno.ENOENT) from None
finally:
    del x
