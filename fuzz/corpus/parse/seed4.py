if a and not b or c:
	x = (1, 2.5e3, 'x', None)
elif d: y = [i for i in r if i % 2]
else:
    z = {k: v for k, v in d}
