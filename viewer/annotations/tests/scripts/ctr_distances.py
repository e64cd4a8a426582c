"""Chest and heart diameters of a cardio-thoracic ratio and the ratio in percent.

sys.argv[1] is the output file, sys.argv[2] the pixel spacing in millimetres; each further
argument is p0x,p0y,p1x,p1y,p2x,p2y,p3x,p3y,q0x,q0y,q1x,q1y. The chest is the distance from P3
to the line P0-Q0, the heart the distance from P2 to the line P1-Q1, both in centimetres.
"""
import math
import sys


def to_line(px, py, ax, ay, bx, by):
    return abs((px - ax) * (by - ay) - (py - ay) * (bx - ax)) / math.hypot(bx - ax, by - ay)


with open(sys.argv[1], "w") as f:
    mm = float(sys.argv[2])
    for item in sys.argv[3:]:
        v = [float(x) for x in item.split(",")]
        chest = to_line(v[6], v[7], v[0], v[1], v[8], v[9]) * mm / 10
        heart = to_line(v[4], v[5], v[2], v[3], v[10], v[11]) * mm / 10
        f.write("%.6f %.6f %.6f\n" % (heart, chest, 100 * heart / chest))
