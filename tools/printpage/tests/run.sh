#!/bin/bash
# printpage over a stored two-page print page and an archive of two DICOM bars made with
# img2dcm: the PNG pages and the PDF (read with pdftoppm -r 300) show the bar of 200 pixels of
# 0.5 mm as 100 mm (1181 +- 2 dots at 300 DPI) and agree with each other.
set -euo pipefail
tool=$1
data=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/archive"
for i in 1 2; do
  python3 "$data/make_bar.py" "$work/bar$i.bmp" $((i * 10))
  img2dcm -q -i BMP "$work/bar$i.bmp" "$work/archive/bar$i.dcm" \
    -k "SOPInstanceUID=1.2.826.0.1.3680043.10.122.1.$i" -k "SeriesInstanceUID=1.2.826.0.1.3680043.10.122.2" \
    -k "StudyInstanceUID=1.2.826.0.1.3680043.10.122.3" -k "PixelSpacing=0.5\\0.5"
done
"$tool" "$data/page.cfg" "$work/archive" --png "$work/raster"
"$tool" "$data/page.cfg" "$work/archive" --pdf "$work/page.pdf"
pdftoppm -r 300 -png "$work/page.pdf" "$work/pdf"
for i in 1 2; do
  pngtopnm "$work/raster-$i.png" > "$work/raster-$i.ppm"
  pngtopnm "$work/pdf-$i.png" > "$work/pdf-$i.ppm"
done
[ ! -e "$work/raster-3.png" ] || { echo "a third page"; exit 1; }
python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
def read(path):
    data = open(path, "rb").read()
    magic, w, h, maxval, rest = data.split(maxsplit=4)
    assert magic in (b"P5", b"P6"), magic
    w, h = int(w), int(h)
    if magic == b"P5":
        rest = bytes(b for b in rest for _ in range(3))
    return w, h, rest
def longest_white(w, h, px, x0=0, y0=0, cw=None, ch=None):
    cw = cw or w; ch = ch or h
    best = 0
    for y in range(y0, y0 + ch, 2):
        run = -1
        for x in range(x0, x0 + cw):
            v = px[(y * w + x) * 3]
            if v >= 0xF0:
                if run >= 0: run += 1
            elif v < 0x30:
                best = max(best, run); run = 0
    return best
for i in (1, 2):
    w, h, px = read(f"{work}/raster-{i}.ppm")
    assert (w, h) == (2362, 3389), (w, h)
    run = longest_white(w, h, px, 0, 1200, w, 1000)
    assert abs(run - 1181) <= 2, ("raster", i, run)
    pw, ph, ppx = read(f"{work}/pdf-{i}.ppm")
    run = longest_white(pw, ph, ppx, 59, 1259, w, 1000)
    assert abs(run - 1181) <= 2, ("pdf", i, run)
print("2 pages, bars of 1181 dots")
PY
