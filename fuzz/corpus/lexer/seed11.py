x = a if b else c; y := 5; z += 1; w: int = 2; v **= 3 // 4 @ m

q = 1