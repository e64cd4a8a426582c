"""Reads an 8-bit RGB(A) PNG and writes where a colour lies in it.

usage: png_colours.py OUT PNG RRGGBB
OUT gets: count of pixels of the colour, its bounding box (left top right bottom, exclusive
ends; -1s when absent), and the count of pixels that are not black.
"""
import struct
import sys
import zlib


def read_png(path):
    data = open(path, "rb").read()
    pos, idat, width, height, kind = 8, b"", 0, 0, 0
    while pos < len(data):
        length, tag = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if tag == b"IHDR":
            width, height, depth, kind = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and kind in (2, 6)
        elif tag == b"IDAT":
            idat += body
        pos += 12 + length
    bpp = 3 if kind == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev, at = [], bytearray(stride), 0
    for _ in range(height):
        f = raw[at]
        line = bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pr = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pr) & 255
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(width)])
        prev = line
    return rows


def main():
    out, path, colour = sys.argv[1], sys.argv[2], sys.argv[3]
    want = tuple(int(colour[i:i + 2], 16) for i in (0, 2, 4))
    rows = read_png(path)
    count, lit, box = 0, 0, [None, None, None, None]
    for y, row in enumerate(rows):
        for x, p in enumerate(row):
            lit += p != (0, 0, 0)
            if p == want:
                count += 1
                box = [x if box[0] is None else min(box[0], x), y if box[1] is None else min(box[1], y),
                       x + 1 if box[2] is None else max(box[2], x + 1),
                       y + 1 if box[3] is None else max(box[3], y + 1)]
    box = [-1 if v is None else v for v in box]
    with open(out, "w") as f:
        f.write(f"{count} {box[0]} {box[1]} {box[2]} {box[3]} {lit}\n")


main()
