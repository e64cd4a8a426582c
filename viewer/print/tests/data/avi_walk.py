#!/usr/bin/env python3
"""Walks an AVI file's RIFF chunks and prints what a reader finds, one fact a line:
the main header's frame count, width and height, the stream's type, handler, scale, rate and
length, the format's size, bit count and compression, the frame chunks' ids and the index's
entries (id, key-frame flag, offset check). Exits 1 on a structural fault."""
import struct
import sys

data = open(sys.argv[1], "rb").read()


def fail(msg):
    print("FAULT", msg)
    sys.exit(1)


if data[:4] != b"RIFF" or data[8:12] != b"AVI ":
    fail("not RIFF AVI")
if struct.unpack_from("<I", data, 4)[0] != len(data) - 8:
    fail("RIFF size")


def chunks(start, end):
    pos = start
    while pos + 8 <= end:
        cid, size = struct.unpack_from("<4sI", data, pos)
        yield cid, pos, size
        pos += 8 + size + (size & 1)
    if pos != end:
        fail("chunk run ends at %d, not %d" % (pos, end))


movi = None
frames = []
for cid, pos, size in chunks(12, len(data)):
    if cid == b"LIST":
        kind = data[pos + 8:pos + 12]
        if kind == b"hdrl":
            for c2, p2, s2 in chunks(pos + 12, pos + 8 + size):
                if c2 == b"avih":
                    v = struct.unpack_from("<10I", data, p2 + 8)
                    print("avih frames=%d width=%d height=%d streams=%d" % (v[4], v[8], v[9], v[6]))
                elif c2 == b"LIST" and data[p2 + 8:p2 + 12] == b"strl":
                    for c3, p3, s3 in chunks(p2 + 12, p2 + 8 + s2):
                        if c3 == b"strh":
                            t, h = data[p3 + 8:p3 + 12], data[p3 + 12:p3 + 16]
                            scale, rate, start, length = struct.unpack_from("<4I", data, p3 + 28)
                            print("strh type=%s handler=%s scale=%d rate=%d length=%d" % (
                                t.decode(), h.decode("latin-1").replace("\0", "0"), scale, rate, length))
                        elif c3 == b"strf":
                            hs, w, hh, planes, bits, comp = struct.unpack_from("<IiiHHI", data, p3 + 8)
                            print("strf size=%d bits=%d compression=%s" % (
                                s3, bits, struct.pack("<I", comp).decode("latin-1").replace("\0", "0")))
        elif kind == b"movi":
            movi = pos + 8
            for c2, p2, s2 in chunks(pos + 12, pos + 8 + size):
                frames.append((c2, p2, s2))
                print("frame %s size=%d" % (c2.decode(), s2))
    elif cid == b"idx1":
        if movi is None:
            fail("idx1 before movi")
        n = size // 16
        if n != len(frames):
            fail("index has %d entries for %d frames" % (n, len(frames)))
        for i in range(n):
            c, flags, off, sz = struct.unpack_from("<4sIII", data, pos + 8 + 16 * i)
            fc, fp, fs = frames[i]
            if c != fc or movi + off != fp or sz != fs:
                fail("index entry %d" % i)
            print("idx1 %s key=%d" % (c.decode(), 1 if flags & 0x10 else 0))
