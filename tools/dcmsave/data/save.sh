#!/bin/sh
# dcmsave save: the sample CT (three slices, signed), the XA cine (30 frames) and the US (RGB)
# through the export's save job, headers in one batch: uncompressed files carry the source's
# pixel bytes; JPEG lossless files give them back through dcmdjpeg with one fragment per
# frame; the web thumbnails decode with jpegtopnm and fit 128 x 128.
set -e
tool=$1
samples=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ct=$(find "$samples/CTPHANTOM" -type f | sort | head -3)
xa=$(find "$samples/XACINE" -type f | sort | head -1)
us=$(find "$samples/USABDOMEN" -type f | sort | head -1)
pixels() {  # pixels FILE DIR: the pixel bytes as dcmdump +W writes them
  rm -rf "$2" && mkdir -p "$2" && (cd "$2" && dcmdump -q +W . "$1" > /dev/null) && cat "$2"/*
}
for mode in plain compress; do
  out=$work/$mode
  mkdir -p "$out" "$work/web"
  if [ $mode = compress ]; then flags="--compress --web $work/web"; else flags=""; fi
  # shellcheck disable=SC2086
  "$tool" save "$out" --batch $flags $ct $xa $us
  n=0
  for src in $ct $xa $us; do
    n=$((n + 1))
    file=$(ls "$out" | sort | sed -n "${n}p")
    dcmftest "$out/$file" | grep -q '^yes'
    gdcminfo "$out/$file" > /dev/null
    if [ $mode = compress ]; then
      dcmdump -q "$out/$file" | grep -q 'JPEGLossless:Non-hierarchical-1stOrderPrediction'
      dcmdjpeg "$out/$file" "$work/d.dcm"
      pixels "$work/d.dcm" "$work/a" > "$work/a.raw"
    else
      dcmdump -q "$out/$file" | grep -q '=LittleEndianExplicit'
      pixels "$out/$file" "$work/a" > "$work/a.raw"
    fi
    pixels "$src" "$work/b" > "$work/b.raw"
    cmp "$work/a.raw" "$work/b.raw"
  done
done
# The cine's pixel sequence: the offset table and one item per frame.
cine=$(ls "$work/compress" | sort | sed -n 4p)
test "$(dcmdump -q "$work/compress/$cine" | grep -c '(fffe,e000) pi')" = 31
# Thumbnails: one per image, under the image's own file name.
test "$(ls "$work/web" | wc -l)" = 5
for t in "$work/web"/*; do
  jpegtopnm "$t" 2>/dev/null | head -2 | tail -1 > "$work/size"
  read -r w h < "$work/size"
  [ "$w" -le 128 ] && [ "$h" -le 128 ] && [ "$w" -gt 0 ]
done
# A file without pixels fails the save.
printf 'not dicom' > "$work/bad"
if "$tool" save "$work/plain" "$work/bad" 2>/dev/null; then exit 1; fi
echo "all passed"
