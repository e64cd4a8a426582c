#!/bin/sh
# dicomtool against DCMTK: dump2dcm makes the source, dcmdump and dcmftest check the results.
set -e
tool=$1
data=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
iconv -f utf-8 -t latin1 "$data/source.dump" > "$work/source.dump"
dump2dcm +te "$work/source.dump" "$work/source.dcm"
"$tool" dump "$work/source.dcm" | grep -q '(0010,0010) PN \[Real,Name\]'
"$tool" replace "$work/source.dcm" "$work/replaced.dcm" "$data/record.txt"
dcmftest "$work/replaced.dcm" | grep -q '^yes:'
out=$(dcmdump --convert-to-utf8 "$work/replaced.dcm")
echo "$out" | grep -q 'Anonym^Jörg'
echo "$out" | grep -q '\[replaced\]'
! echo "$out" | grep -q 'MRN77'
! echo "$out" | grep -q '(0009,'
"$tool" strip "$work/source.dcm" "$work/stripped.dcm"
! dcmdump "$work/stripped.dcm" | grep -q '(0009,'
sop=$("$tool" newuids "$work/source.dcm" "$work/copy.dcm" 1.2.9 1.2.9.1)
dcmdump +P 0008,0018 "$work/copy.dcm" | grep -q "\[$sop\]"
dcmdump +P 0020,000e "$work/copy.dcm" | grep -q '\[1.2.9.1\]'
"$tool" convert "$work/source.dcm" "$work/big.dcm" +tb
dcmdump "$work/big.dcm" | grep -q 'Big Endian Explicit'
"$tool" gsps-export "$data/graphics.txt" "$work/gsps.dcm"
dcmftest "$work/gsps.dcm" | grep -q '^yes:'
"$tool" gsps-import "$work/gsps.dcm" > "$work/back.txt"
diff "$data/graphics.txt" "$work/back.txt"
echo "all passed"
