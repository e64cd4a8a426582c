#!/bin/sh
# dcmsave image: a YBR_FULL header and raw RGB frames give an RGB file whose pixel bytes are
# the frames, which dcmftest and gdcminfo accept.
set -e
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]\n(0008,0018) UI [1.2.3.9]\n(0028,0002) US 3\n(0028,0004) CS [YBR_FULL]\n(0028,0006) US 1\n(0028,0010) US 1\n(0028,0011) US 2\n(0028,0100) US 8\n(0028,0101) US 8\n(0028,0102) US 7\n(0028,0103) US 0\n(7fd1,0010) LO [Z]\n(7fd1,0020) LO [a]\n(7fe0,0010) OB 00\\00\\00\\00\\00\\00\n' > "$work/h.dump"
dump2dcm "$work/h.dump" "$work/h.dhr" 2>/dev/null
printf 'ABCDEF' > "$work/frames.raw"
"$tool" image "$work/h.dhr" "$work/frames.raw" 24 "$work/out" --colour --drop-private
dcmftest "$work/out" | grep -q '^yes'
gdcminfo "$work/out" > /dev/null
dcmdump -q "$work/out" > "$work/dump.txt"
grep -q '(0028,0004) CS \[RGB\]' "$work/dump.txt"
grep -q '(0028,0006) US 0 ' "$work/dump.txt"
! grep -q '(7fd1,' "$work/dump.txt"
mkdir "$work/raw" && (cd "$work/raw" && dcmdump -q +W . "$work/out" > /dev/null)
cmp "$work/raw/"* "$work/frames.raw"
if "$tool" image "$work/missing" "$work/frames.raw" 24 "$work/none" 2>/dev/null; then exit 1; fi
test ! -e "$work/none"
echo "all passed"
