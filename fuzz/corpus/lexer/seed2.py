def f(a, b=1, *c, d, **e) -> int:
    return a[1:2, ::3] + -b ** 2
