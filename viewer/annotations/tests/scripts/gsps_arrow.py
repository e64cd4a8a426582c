"""The outline of a presentation-state arrow in single precision.

sys.argv[1] is the output file; sys.argv[2:] are tail x, tail y, tip x, tip y and the size.
Writes the eight outline points, one "x y" line each.
"""
import math
import struct
import sys


def f(v):
    return struct.unpack("f", struct.pack("f", v))[0]


x0, y0, x1, y1, a = (int(v) for v in sys.argv[2:7])
dx, dy = f(x1 - x0), f(y1 - y0)
length = f(math.sqrt(f(dx * dx + dy * dy)))
theta = f(math.atan2(dy, dx))
h = f((a + 1) // 2)
c = f(3.0 * a)
d = f(length - 9.0 * a)
frame = [(0, h), (d, h), (d, c + h), (length, 0), (d, -h - c), (d, -h), (0, -h), (0, h)]
with open(sys.argv[1], "w") as out:
    for fx, fy in frame:
        r = f(math.sqrt(f(fx * fx + fy * fy)))
        phi = f(math.atan2(fy, fx))
        out.write("%.6f %.6f\n" % (f(r * f(math.cos(f(theta + phi)))) + x0,
                                   f(r * f(math.sin(f(theta + phi)))) + y0))
