#!/usr/bin/env bash
# Writes a seed corpus for the fuzz target into the folder given (made when missing): small
# DICOM files in every transfer syntax the DCMTK tools write, with nested sequences, an
# overlay, a LUT and encapsulated pixel data.
set -euo pipefail
out=${1:?usage: make_seeds.sh <folder>}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pixels=$(for i in $(seq 0 63); do printf '%04x\\' $(( (i * 37) % 4096 )); done)
cat > "$work/seed.dump" <<DUMP
(0008,0005) CS [ISO_IR 192]
(0008,0016) UI =CTImageStorage
(0008,0018) UI [1.2.3.4]
(0008,0060) CS [CT]
(0008,1140) SQ
  (fffe,e000) na
    (0008,1150) UI =CTImageStorage
    (0040,0008) SQ
      (fffe,e000) na
        (0008,0100) SH [X1]
      (fffe,e00d)
    (fffe,e0dd)
  (fffe,e00d)
(fffe,e0dd)
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0008) IS [2]
(0028,0010) US 4
(0028,0011) US 8
(0028,0100) US 16
(0028,0101) US 12
(0028,0102) US 11
(0028,3010) SQ
  (fffe,e000) na
    (0028,3002) US 2\0\16
    (0028,3006) US 1\2
  (fffe,e00d)
(fffe,e0dd)
(6000,0010) US 4
(6000,0011) US 8
(6000,0100) US 1
(6000,0102) US 0
(6000,3000) OW 1234\5678
(7fe0,0010) OW ${pixels%\\}
DUMP
cd "$work"
dump2dcm -q +te seed.dump le.dcm
dcmconv -q +ti le.dcm i.dcm
dcmconv -q +tb le.dcm b.dcm
dcmconv -q +td le.dcm d.dcm
dcmconv -q -e +te le.dcm u.dcm
dcmconv -q -F +ti le.dcm ds.dcm
dcmcrle -q le.dcm rle.dcm
dcmcjpeg -q le.dcm jpeg.dcm
cp ./*.dcm "$out/"
