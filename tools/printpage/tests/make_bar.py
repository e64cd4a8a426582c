#!/usr/bin/env python3
# Test input: a 24-bit BMP of a white bar of 200 x 20 pixels on black, 240 x 60 in all, with a
# dark mark of `n` x 10 pixels in the bar.
import struct, sys

out, n = sys.argv[1], int(sys.argv[2])
w, h = 240, 60
rows = []
for y in range(h):
    row = bytearray()
    for x in range(w):
        v = 255 if 20 <= x < 220 and 20 <= y < 40 else 0
        if 25 <= x < 25 + n and 25 <= y < 35:
            v = 0
        row += bytes((v, v, v))
    rows.append(bytes(row))
stride = w * 3
data = b"".join(reversed(rows))  # bottom-up
header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
open(out, "wb").write(header + info + data)
