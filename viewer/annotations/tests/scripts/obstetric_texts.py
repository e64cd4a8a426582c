"""The obstetric line texts from the published formulas.

sys.argv[1] is the output file; each further argument is kind,dx,dy,s: the tool's command id,
the segment's pixel deltas and the millimetres per pixel. One text a line, with "\\n" for the
line break.
"""
import math
import sys

FORMULAS = {
    33333: ("GSD=", lambda l: (10 * l + 25.43) / 7.02, 5, 12.3),
    33332: ("CRL=", lambda l: 4.933912 + 2.800701 * l - 0.635898 * l ** 2 + 0.117067 * l ** 3
            - 0.011622 * l ** 4 + 0.0004622 * l ** 5, 5.7, 18.1),
    33324: ("BPD=", lambda l: 0.1575 * l * l + 1.482 * l + 9.54, 12, 42.1),
}

with open(sys.argv[1], "w") as out:
    for item in sys.argv[2:]:
        kind, dx, dy, s = item.split(",")
        prefix, ga_of, low, high = FORMULAS[int(kind)]
        length = math.sqrt((int(dx) * float(s)) ** 2 + (int(dy) * float(s)) ** 2) / 10
        ga = ga_of(length)
        if ga < low or ga > high:
            text = "%s%.1f cm\\nGA not applicable" % (prefix, length)
        else:
            weeks = int(ga)
            days = int(math.floor((ga - weeks) * 7 + 0.5))
            if days == 7:
                weeks, days = weeks + 1, 0
            text = "%s%.1f cm\\nGA=%dw%dd" % (prefix, length, weeks, days)
        out.write(text + "\n")
