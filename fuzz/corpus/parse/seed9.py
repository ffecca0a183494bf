x = lambda q, *r: {q: r for q in r} if q else (yield)
while True: break
else: continue
