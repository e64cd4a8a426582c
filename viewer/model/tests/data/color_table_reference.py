#!/usr/bin/env python3
"""Checks a drawn colour-table sample and vertical bar against the table's 256 entries.

usage: color_table_reference.py IMAGE.png ENTRIES.txt WIDTH HEIGHT SAMPLE_TOP SAMPLE_BOTTOM
                                BAR_LEFT BAR_RIGHT BAR_TOP BAR_BOTTOM

The image is an 8-bit RGB PNG (filter 0 rows) of WIDTH x HEIGHT. The sample spans the whole
width between SAMPLE_TOP and SAMPLE_BOTTOM; its last 99 columns hold the table (column k gets
entry round(k * 255 / 99)); the text area left of them is not checked. The bar fills its
rectangle from the bottom row (entry 0) to the top row (entry 255). Exit status 0 when every
checked pixel is equal."""
import struct
import sys
import zlib


def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour == 2
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    rows = []
    for y in range(height):
        line = raw[y * (width * 3 + 1):(y + 1) * (width * 3 + 1)]
        assert line[0] == 0
        rows.append([tuple(line[1 + 3 * x:4 + 3 * x]) for x in range(width)])
    return width, height, rows


def rgb(entry):
    return (entry & 0xFF, (entry >> 8) & 0xFF, (entry >> 16) & 0xFF)


def round_half_away(v):
    return int(v + 0.5) if v >= 0 else int(v - 0.5)


def main(argv):
    image, entries_path = argv[1], argv[2]
    width, height, s_top, s_bottom, b_left, b_right, b_top, b_bottom = map(int, argv[3:11])
    entries = [int(v) for v in open(entries_path).read().split()]
    assert len(entries) == 256
    w, h, rows = read_png(image)
    assert (w, h) == (width, height), (w, h)
    bad = 0
    for y in range(s_top, s_bottom):
        for k in range(99):
            x = width - 99 + k
            if rows[y][x] != rgb(entries[round_half_away(k * 255 / 99)]):
                bad += 1
    bar_height = b_bottom - b_top
    step = 255 / (bar_height - 1) if bar_height > 1 else 0
    index = 0.0
    for y in range(b_bottom - 1, b_top - 1, -1):
        expected = rgb(entries[round_half_away(index)])
        for x in range(b_left, b_right):
            if rows[y][x] != expected:
                bad += 1
        index += step
    print("mismatched pixels:", bad)
    return 0 if bad == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
