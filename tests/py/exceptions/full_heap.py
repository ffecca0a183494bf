# A MemoryError raised on a heap that is still full when it leaves the
# program still names the innermost frame.
def fill():
    node = None
    while True:
        node = (node,)

fill()
