"""Independent statistics of rotated ellipses on a pixel grid.

Writes the pixels of a 16-bit little-endian image (a ramp with seeded noise) to sys.argv[2]
and, for each ellipse given on sys.argv[3:] as cx,cy,a,b,degrees, the count, mean and standard deviation of the pixel centres strictly inside it, one line each, to
sys.argv[1]. Pixel (x, y) has its centre at (x, y), rows counted from the top; the ellipse's
first axis runs at the given angle from the x axis towards increasing rows.
"""
import math
import random
import struct
import sys

W, H = 240, 200


def pixels():
    rnd = random.Random(7)
    out = []
    for y in range(H):
        for x in range(W):
            v = 200 + x // 2 + y + rnd.randint(0, 40)
            out.append(v)
    return out


def ultrasound():
    """Exact area (cm^2) and perimeter (cm) of ellipses a,b (pixels) at s mm per pixel."""
    lines = []
    for item in sys.argv[3:]:
        a, b, s = (float(v) for v in item.split(","))
        a_mm, b_mm = a * s, b * s
        n = 200000
        per = 0.0
        for i in range(n):
            t = 2 * math.pi * (i + 0.5) / n
            per += math.hypot(a_mm * math.sin(t), b_mm * math.cos(t))
        per *= 2 * math.pi / n
        lines.append("%.6f %.6f" % (math.pi * a_mm * b_mm / 100.0, per / 10.0))
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    if sys.argv[2] == "us":
        ultrasound()
        return
    values = pixels()
    with open(sys.argv[2], "wb") as f:
        f.write(struct.pack("<%dH" % len(values), *values))
    lines = []
    for item in sys.argv[3:]:
        cx, cy, a, b, deg = (float(v) for v in item.split(","))
        t = math.radians(deg)
        c, s = math.cos(t), math.sin(t)
        picked = []
        for y in range(H):
            for x in range(W):
                dx, dy = x - cx, y - cy
                u = dx * c + dy * s
                v = -dx * s + dy * c
                if u * u / (a * a) + v * v / (b * b) < 1:
                    picked.append(values[y * W + x])
        n = len(picked)
        mean = sum(picked) / n
        sd = math.sqrt(sum((p - mean) ** 2 for p in picked) / n)
        lines.append("%d %.6f %.6f" % (n, mean, sd))
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
