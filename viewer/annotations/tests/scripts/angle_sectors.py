"""The angle of the sector that holds a label, from atan2.

sys.argv[1] is the output file; each further argument is x0,y0,x1,y1,x2,y2,x3,y3,tx,ty: the
lines P0-P1 and P2-P3 and the label's point. For each the whole degrees (rounded half away from
zero) of the sector between the lines' rays from their crossing that holds the label.
"""
import math
import sys


def sector(v):
    x0, y0, x1, y1, x2, y2, x3, y3, tx, ty = v
    ax, ay = x1 - x0, y1 - y0
    bx, by = x3 - x2, y3 - y2
    det = ax * by - ay * bx
    s = ((x2 - x0) * by - (y2 - y0) * bx) / det
    cx, cy = x0 + s * ax, y0 + s * ay
    wx, wy = tx - cx, ty - cy
    # T - V = alpha a + beta b: the sector's rays are sign(alpha) a and sign(beta) b.
    alpha = (wx * by - wy * bx) / det
    beta = (ax * wy - ay * wx) / det
    ra = (ax, ay) if alpha >= 0 else (-ax, -ay)
    rb = (bx, by) if beta >= 0 else (-bx, -by)
    ang = abs(math.degrees(math.atan2(ra[0] * rb[1] - ra[1] * rb[0], ra[0] * rb[0] + ra[1] * rb[1])))
    return int(math.floor(ang + 0.5))


with open(sys.argv[1], "w") as f:
    for item in sys.argv[2:]:
        f.write("%d\n" % sector([float(v) for v in item.split(",")]))
