#!/usr/bin/env python3
"""Measures a ruler in a PNG: the longest run of white pixels in a row (the base line), and the
number of white runs in the row next to it in the ticks' direction (the ticks).
Usage: measure_ruler.py PNG horizontal|vertical down|up|right|left  ->  "<length> <ticks>"."""
import struct
import sys
import zlib


def read_png(path):
    data = open(path, 'rb').read()
    assert data[:8] == b'\x89PNG\r\n\x1a\n'
    pos, idat = 8, b''
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b'IHDR':
            width, height, depth, colour = struct.unpack('>IIBB', body[:10])
        elif kind == b'IDAT':
            idat += body
        pos += 12 + length
    assert depth == 8 and colour in (2, 6)
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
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
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(width)])
        prev = line
    return rows


def runs(cells):
    out, start = [], None
    for i, white in enumerate(cells + [False]):
        if white and start is None:
            start = i
        elif not white and start is not None:
            out.append((start, i - start))
            start = None
    return out


def main():
    rows = read_png(sys.argv[1])
    if sys.argv[2] == 'vertical':
        rows = [list(col) for col in zip(*rows)]
    step = 1 if sys.argv[3] in ('down', 'right') else -1
    white = [[px == (255, 255, 255) for px in row] for row in rows]
    best, best_row = 0, 0
    for y, row in enumerate(white):
        longest = max((n for _, n in runs(row)), default=0)
        if longest > best:
            best, best_row = longest, y
    ticks = len(runs(white[best_row + step])) if 0 <= best_row + step < len(white) else 0
    print(best, ticks)


main()
