# rainbowio.colorwheel: red at 0, green at 85, blue at 170, periodic in 256.
import rainbowio

positions = [0, 1, 17, 42, 84, 85, 86, 127, 169, 170, 171, 212, 254, 255, 256, 257, 511, 1000, 42.5, 127.75, 200.1]
for p in positions:
    print(p, "%06x" % rainbowio.colorwheel(p))
print(rainbowio.colorwheel(256) == rainbowio.colorwheel(0))
try:
    rainbowio.colorwheel("red")
except TypeError:
    print("TypeError")
