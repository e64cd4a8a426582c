#!/bin/sh
# dcmsave tree over a dump2dcm image: items, private groups and no meta or pixel data.
set -e
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]\n(0008,0018) UI [1.2.3]\n(0009,0010) LO [P]\n(0010,0010) PN [Doe^John]\n(0018,9087) FD 1.5\\2\n(0008,1140) SQ\n(fffe,e000) na\n(0008,1155) UI [1.2.3.4]\n(fffe,e00d) na\n(fffe,e0dd) na\n(7fe0,0010) OW 0001\n' > "$work/in.dump"
dump2dcm +te "$work/in.dump" "$work/in.dcm"
"$tool" tree "$work/in.dcm" > "$work/tree.txt"
grep -q '^(0009,0010) LO Private Tag \[P\]$' "$work/tree.txt"
grep -q '^(0010,0010) PN .*\[Doe^John\]$' "$work/tree.txt"
grep -q '^(0018,9087) FD .*\[1.5\\2\]$' "$work/tree.txt"
grep -q '^  (fffe,e000) SI Item \[\]$' "$work/tree.txt"
grep -q '^    (0008,1155) UI .*\[1.2.3.4\]$' "$work/tree.txt"
! grep -q '(0002,\|(7fe0,' "$work/tree.txt"
echo "all passed"
