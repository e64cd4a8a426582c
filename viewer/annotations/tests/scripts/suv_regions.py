"""Writes a PET phantom of raw 16-bit slices and the body-weight SUV labels of regions on it.

usage: suv_regions.py OUT FOLDER CASE...
Each slice z of the phantom holds 40 x + 3 y + 500 z plus 6000 inside a sphere, with the
rescale slope 0.5 + 0.25 z. A case is "roi,shape,cx,cy,z,diameter" or
"cube,kind,cx,cy,z,edge" (kind 0 forward, 1 backward, 2 symmetric); OUT gets one line of
mean, minimum and maximum SUV per case.
"""
import math
import struct
import sys

W = H = 64
N = 12
SPACING = 4.0
THICKNESS = 3.27
WEIGHT = 70.0           # kg
DOSE = 370e6            # Bq
HALF_LIFE = 6586.2      # s
ELAPSED = 3000.0        # s from the start time to the series time
SPHERE = (32, 30, 5, 4.5)  # centre x, y, z and radius in pixels


def raw(x, y, z):
    v = 40 * x + 3 * y + 500 * z
    cx, cy, cz, r = SPHERE
    if (x - cx) ** 2 + (y - cy) ** 2 + ((z - cz) * THICKNESS / SPACING) ** 2 <= r * r:
        v += 6000
    return v


def slope(z):
    return 0.5 + 0.25 * z


def factor():
    decayed = DOSE * math.exp(-math.log(2) / HALF_LIFE * ELAPSED)
    # SUV x 1000: (Bq/ml) x g / Bq x 1000.
    return WEIGHT * 1000 / decayed * 1000


def round_int(v):
    return -math.floor(-v + 0.5) if v < 0 else math.floor(v + 0.5)


def ellipse_span(rect, y):
    left, top, right, bottom = rect
    rx = (right - left) // 2
    ry = (bottom - top) // 2
    dy = y - (top + ry)
    cx = left + rx
    bound = rx * rx * (ry * ry - dy * dy)
    if ry * ry == 0 or bound <= 0:
        return 0, 0
    d = 0
    while ry * ry * (d + 1) * (d + 1) < bound:
        d += 1
    return cx - d, cx + d + 1


def region(cx, cy, z, diameter, square):
    # The statistics run over the bottom-up rows of the slice's bitmap.
    cy = H - cy
    r = diameter / SPACING * 0.5
    rect = [round_int(cx - r), round_int(cy - r), round_int(cx + r), round_int(cy + r)]
    rect = [min(max(rect[0], 0), W), min(max(rect[1], 0), H),
            min(max(rect[2], 0), W), min(max(rect[3], 0), H)]
    values = []
    for y in range(rect[1], rect[3]):
        if square:
            first, end = rect[0], rect[2]
        else:
            first, end = ellipse_span(rect, y)
            first, end = max(first, rect[0]), min(end, rect[2])
        values += [raw(x, H - 1 - y, z) for x in range(first, end)]
    mean = math.trunc(sum(values) / len(values) + 0.5)
    f = factor()
    s = slope(z)
    return mean * s * f, min(values) * s * f, max(values) * s * f


def walk(cx, cy, z, length, edge, full_first, step):
    low, high, covered, wsum, weighted, i = 2147483647, -2147483647, 0.0, 0.0, 0.0, 0
    while length > covered and 0 <= z + i * step < N:
        w = 0.5 if i == 0 and not full_first else 1.0
        mean, mn, mx = region(cx, cy, z + i * step, edge, True)
        low, high = min(low, math.trunc(mn)), max(high, math.trunc(mx))
        covered += THICKNESS * w
        wsum += w
        weighted += mean * w
        i += 1
    return weighted / wsum, low, high, i


def main():
    out, folder = sys.argv[1], sys.argv[2]
    for z in range(N):
        with open(f"{folder}/slice{z}.raw", "wb") as f:
            for y in range(H):
                f.write(struct.pack("<%dH" % W, *[raw(x, y, z) for x in range(W)]))
    lines = []
    for case in sys.argv[3:]:
        kind, a, cx, cy, z, size = case.split(",")
        cx, cy, z, size = int(cx), int(cy), int(z), float(size)
        if kind == "roi":
            mean, mn, mx = region(cx, cy, z, size, a == "square")
            lines.append(f"{mean / 1000:.1f} {mn / 1000:.1f} {mx / 1000:.1f} 1")
        elif a in ("0", "1"):
            mean, mn, mx, n = walk(cx, cy, z, size, size, True, 1 if a == "0" else -1)
            lines.append(f"{mean / 1000:.1f} {mn / 1000:.1f} {mx / 1000:.1f} {n}")
        else:
            n = int(size)
            m1, l1, h1, n1 = walk(cx, cy, z, n // 2, size, False, 1)
            m2, l2, h2, n2 = walk(cx, cy, z, n - n // 2, size, False, -1)
            mean = (m1 + m2) * 0.5
            lines.append(f"{mean / 1000:.1f} {min(l1, l2) / 1000:.1f} "
                         f"{max(h1, h2) / 1000:.1f} {n1 + n2 - 1}")
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


main()
