#!/usr/bin/env bash
# Writes the seed corpora under fuzz/corpus/<target>/ from the outside tools (DCMTK dump2dcm,
# dcmconv, dcmcrle, dcmcjpeg, OpenJPEG opj_compress, gzip, zip, netpbm) and, for the Clarvex
# streams, the codecs' own compressors (fuzz_seed_maker of a test build).
# Usage: fuzz/make_corpus.sh [build folder with fuzz_seed_maker, default build/asan]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/asan}
corpus=$here/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

seed() {  # seed <target> <name> <file>
  mkdir -p "$corpus/$1"
  cp "$3" "$corpus/$1/$2"
}
text() {  # text <target> <name> <text...>
  mkdir -p "$corpus/$1"
  printf '%b' "$3" > "$corpus/$1/$2"
}
# head8 <columns> <rows> <bits> <samples: 0 or 1> <signed> <subtype>: the codec targets' prefix
head8() {
  python3 -c 'import sys,struct; a=[int(x) for x in sys.argv[1:]]; sys.stdout.buffer.write(struct.pack("<HHBBBB", a[0]-1, a[1]-1, a[2], a[3], a[4], a[5]))' "$@"
}
# fragment <dicom file>: the first fragment of its encapsulated pixel data
fragment() {
  python3 - "$1" <<'PY'
import struct, sys
d = open(sys.argv[1], 'rb').read()
i = d.rfind(b'\xe0\x7f\x10\x00OB\x00\x00\xff\xff\xff\xff')
assert i >= 0, 'no encapsulated pixel data'
i += 12
frags = []
while i + 8 <= len(d):
    tag, n = struct.unpack_from('<II', d, i)
    if tag != 0xE000FFFE: break
    frags.append(d[i + 8:i + 8 + n]); i += 8 + n
sys.stdout.buffer.write(frags[1])
PY
}

# ---- DICOM
pixels=$(for i in $(seq 0 63); do printf '%04x\\' $(( (i * 37) % 4096 )); done)
cat > seed.dump <<DUMP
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
(0010,0010) PN [Doe^J\\E4rgen]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0008) IS [2]
(0028,0010) US 4
(0028,0011) US 8
(0028,0100) US 16
(0028,0101) US 12
(0028,0102) US 11
(0028,1101) US 4\\0\\16
(0028,1102) US 4\\0\\16
(0028,1103) US 4\\0\\16
(0028,1201) OW 1\\2\\3\\4
(0028,1202) OW 1\\2\\3\\4
(0028,1203) OW 1\\2\\3\\4
(0028,3010) SQ
  (fffe,e000) na
    (0028,3002) US 2\\0\\16
    (0028,3006) US 1\\2
  (fffe,e00d)
(fffe,e0dd)
(6000,0010) US 4
(6000,0011) US 8
(6000,0100) US 1
(6000,0102) US 0
(6000,3000) OW 1234\\5678
(7fe0,0010) OW ${pixels%\\}
DUMP
dump2dcm -q +te seed.dump le.dcm
dcmconv -q +ti le.dcm i.dcm
dcmconv -q +tb le.dcm b.dcm
dcmconv -q +td le.dcm d.dcm
dcmconv -q -e +te le.dcm u.dcm
dcmconv -q -F +ti le.dcm ds.dcm
dcmcrle -q le.dcm rle.dcm
dcmcjpeg -q le.dcm jpeg.dcm
for f in le i b d u ds rle jpeg; do
  seed dicom_stream $f.dcm $f.dcm
  seed dicom_object $f.dcm $f.dcm
done
for f in le b u; do seed dicom_module $f.dcm $f.dcm; done
for f in le i b u; do seed dicom_elements $f.dcm $f.dcm; done
# element functions: a Japanese and a Korean character set, private groups, a nested item
printf '(0008,0005) CS [\\ISO 2022 IR 87]\n(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]\n(0008,0018) UI [1.2.3]\n(0009,0010) LO [PRIV]\n(0009,1001) LO [x]\n(0010,0010) PN [Yamada^Tarou=\033$B;3ED\033(B^\033$BB@O:\033(B]\n(0018,9087) FD 0.5\\2\n(0070,0022) FL 1\\2\\3\\4\n(0008,1140) SQ\n(fffe,e000) na\n(0008,1155) UI [1.2.3.4]\n(0011,0010) LO [P]\n(fffe,e00d) na\n(fffe,e0dd) na\n' > jp.dump
dump2dcm -q +te jp.dump jp.dcm
seed dicom_elements jp.dcm jp.dcm
printf '(0008,0005) CS [ISO_IR 149]\n(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]\n(0008,0018) UI [1.2.4]\n(0010,0010) PN [Hong^Gildong]\n(0010,0030) DA [19700101]\n' > ko.dump
dump2dcm -q +te ko.dump ko.dcm
seed dicom_elements ko.dcm ko.dcm
# presentation-state annotations: graphic objects of each type, a text object, private attributes
printf '(0008,0016) UI [1.2.840.10008.5.1.4.1.1.11.1]\n(0008,0018) UI [1.2.5]\n(0070,0001) SQ\n(fffe,e000) na\n(0070,0002) CS [LAYER]\n(0070,0008) SQ\n(fffe,e000) na\n(0070,0003) CS [PIXEL]\n(0070,0006) ST [note]\n(0070,0010) FL 1\\2\n(0070,0011) FL 30\\40\n(0070,0012) CS [LEFT]\n(0071,0010) LO [Tarvix_QB4400]\n(0071,1001) CS [TEXT]\n(0071,1020) ST [Arial]\n(4105,0010) LO [Cardelle/Raysett/Version 6.0]\n(4105,1009) DA [20261219]\n(4105,100a) TM [000000]\n(fffe,e00d) na\n(fffe,e0dd) na\n(0070,0009) SQ\n(fffe,e000) na\n(0070,0005) CS [PIXEL]\n(0070,0020) US 2\n(0070,0021) US 3\n(0070,0022) FL 1\\2\\3\\4\\5\\6\n(0070,0023) CS [POLYLINE]\n(0070,0024) CS [N]\n(0075,0010) LO [Tarvix_Yq]\n(0075,1010) IS [7]\n(fffe,e00d) na\n(fffe,e000) na\n(0070,0005) CS [PIXEL]\n(0070,0022) FL 1\\2\\3\\4\\5\\6\\7\\8\n(0070,0023) CS [ELLIPSE]\n(fffe,e00d) na\n(fffe,e000) na\n(0070,0022) FL 1\\2\\3\n(0070,0023) CS [POINT]\n(fffe,e00d) na\n(fffe,e0dd) na\n(fffe,e00d) na\n(fffe,e0dd) na\n' > gsps.dump
dump2dcm -q +te gsps.dump gsps.dcm
dcmconv -q +ti gsps.dcm gsps_i.dcm
seed graphic_annotation gsps.dcm gsps.dcm
seed graphic_annotation gsps_i.dcm gsps_i.dcm
# person names: a character-set byte, then one name
text person_name latin '\000M\374ller^J\374rgen^^Dr.'
text person_name japanese '\001Yamada^Tarou=\033$B;3ED\033(B^\033$BB@O:\033(B=\033$B$d$^$@\033(B^\033$B$?$m$&\033(B'
text person_name korean '\002Hong^Gildong=\033$)C\373\363^\033$)C\321\316\324\327'
text coded_entries view '{"CodeValue":"R-10206","CodingSchemeDesignator":"SRT","CodeMeaning":"cranio-caudal"}\000[{"CodeValue":"R-102D2","CodingSchemeDesignator":"SRT"}]'
text coded_entries single '{"a":"X"}\000{"b":"M","a":"N"}'
text person_name utf8 '\003Wang^XiaoDong=\347\216\213^\345\260\217\346\235\261'
for f in le i u ds jpeg; do seed dicom_file $f.dcm $f.dcm; done
# a media directory of one image
mkdir -p dir/IMG
printf '(0008,0016) UI =CTImageStorage\n(0008,0018) UI [1.2.9.1]\n(0008,0060) CS [CT]\n(0010,0010) PN [A^B]\n(0020,000d) UI [1.2.9]\n(0020,000e) UI [1.2.9.1]\n(0020,0013) IS [1]\n' > dir/i.dump
dump2dcm -q -g dir/i.dump dir/IMG/I1
(cd dir && dcmmkdir -q -Pgp +I +r IMG)
seed dicom_file dicomdir.dcm dir/DICOMDIR

# ---- presentation states: a state with the viewer's display list, shutters and annotations
# (little and big endian), and a DCMTK state made by dcmpsmk over a small image
cat > ps.dump <<'EOF'
(0002,0010) UI =LittleEndianExplicit
(0008,0016) UI =GrayscaleSoftcopyPresentationStateStorage
(0008,0018) UI [1.2.826.0.1.3680043.2.1143.7.1]
(0008,1115) SQ (Sequence with undefined length)
(fffe,e000) na (Item with undefined length)
(0008,1140) SQ (Sequence with undefined length)
(fffe,e000) na (Item with undefined length)
(0008,1150) UI =XRayAngiographicImageStorage
(0008,1155) UI [1.2.9.1]
(0008,1160) IS [1\3]
(fffe,e00d) na
(fffe,e0dd) na
(0020,000e) UI [1.2.9]
(fffe,e00d) na
(fffe,e0dd) na
(0018,1600) CS [RECTANGULAR\CIRCULAR\POLYGONAL]
(0018,1602) IS [10]
(0018,1604) IS [500]
(0018,1606) IS [20]
(0018,1608) IS [490]
(0018,1610) IS [256\250]
(0018,1612) IS [100]
(0018,1620) IS [10\10\10\400\300\200\10\10]
(0019,0010) LO [Tarvix_QB4400]
(0019,1001) CS [ELLIPTICAL]
(0020,000d) UI [1.2.8]
(0028,1052) DS [-1024]
(0028,1053) DS [1]
(0028,3110) SQ (Sequence with undefined length)
(fffe,e000) na (Item with undefined length)
(0008,1140) SQ (Sequence with undefined length)
(fffe,e000) na (Item with undefined length)
(0008,1155) UI [1.2.9.1]
(fffe,e00d) na
(fffe,e0dd) na
(0028,1050) DS [40]
(0028,1051) DS [400]
(fffe,e00d) na
(fffe,e0dd) na
(0029,0010) LO [OTHER]
(0029,1060) LO [Y]
(0070,0001) SQ (Sequence with undefined length)
(fffe,e000) na (Item with undefined length)
(0070,0002) CS [CWS_USER_LAYER]
(0070,0008) SQ (Sequence with undefined length)
(fffe,e000) na (Item with undefined length)
(0070,0004) CS [PIXEL]
(0070,0006) ST [note]
(0070,0014) FL 33\44
(0075,0010) LO [Tarvix_Yq]
(0075,1010) IS [1]
(fffe,e00d) na
(fffe,e0dd) na
(0070,0009) SQ (Sequence with undefined length)
(fffe,e000) na (Item with undefined length)
(0070,0005) CS [PIXEL]
(0070,0020) US 2
(0070,0021) US 2
(0070,0022) FL 5\6\70\80
(0070,0023) CS [POLYLINE]
(fffe,e00d) na
(fffe,e0dd) na
(fffe,e00d) na
(fffe,e0dd) na
(0070,0041) CS [Y]
(0070,0042) US 90
(0070,005a) SQ (Sequence with undefined length)
(fffe,e000) na (Item with undefined length)
(0070,0052) SL 1\1
(0070,0053) SL 256\256
(0070,0100) CS [MAGNIFY]
(fffe,e00d) na
(fffe,e0dd) na
(0070,0060) SQ (Sequence with undefined length)
(fffe,e000) na (Item with undefined length)
(0070,0002) CS [CWS_USER_LAYER]
(0070,0062) IS [1]
(fffe,e00d) na
(fffe,e0dd) na
(0070,0080) CS [K_1]
(0070,0081) LO [qa]
(0070,0082) DA [20261219]
(0070,0083) TM [101500]
(0075,0010) LO [Tarvix_Yq]
(0075,1002) IS [2]
(0075,1011) LO [SUVbw]
(0075,1015) LO [PS]
(0075,1016) OB 5b\41\5d\0a\6b\3d\31\0a
(0075,101b) LT [OMM_LABEL;top]
(0075,1017) SQ (Sequence with undefined length)
(fffe,e000) na (Item with undefined length)
(0020,000e) UI [1.2.9]
(0075,1018) LO [group]
(0075,1019) IS [2\2]
(fffe,e00d) na
(fffe,e0dd) na
(0075,1020) SQ (Sequence with undefined length)
(fffe,e000) na (Item with undefined length)
(0075,1021) LO [12]
(0075,1023) LO [Prior]
(0075,1024) LO [state]
(0075,1025) LO [nio]
(fffe,e00d) na
(fffe,e0dd) na
(0075,1069) SQ (Sequence with undefined length)
(fffe,e000) na (Item with undefined length)
(0075,0010) LO [Tarvix_Yq]
(0075,1016) OB 5b\47\72\61\70\68\69\63\23\31\5d\0a\54\79\70\65\3d\31\20\31\20\30\0a\47\72\61\66\66\69\74\79\55\49\44\3d\37\37\0a\50\6f\69\6e\74\73\3d\35\20\36\20\37\30\20\38\30\20\30\20\30\20\30\20\30\0a\53\65\71\75\65\6e\63\65\49\44\3d\31\2e\32\2e\39\0a\49\6d\61\67\65\49\44\3d\31\2e\32\2e\39\2e\31\0a\56\61\6c\75\65\3d\78\0a
(0075,1071) IS [1]
(fffe,e00d) na
(fffe,e0dd) na
(0075,10b6) SQ (Sequence with undefined length)
(fffe,e000) na (Item with undefined length)
(0075,10b5) LT [Hot Iron]
(fffe,e00d) na
(fffe,e0dd) na
(0075,10de) SQ (Sequence with undefined length)
(fffe,e000) na (Item with undefined length)
(0075,1016) OB 5b\41\6e\63\68\6f\72\33\64\23\31\5d\0a
(fffe,e00d) na
(fffe,e0dd) na
(2050,0020) CS [INVERSE]
EOF
dump2dcm -q ps.dump ps.dcm
dcmconv -q +tb ps.dcm ps_big.dcm
printf '(0008,0016) UI =CTImageStorage\n(0008,0018) UI [1.2.9.2]\n(0010,0010) PN [A^B]\n(0020,000d) UI [1.2.8]\n(0020,000e) UI [1.2.9]\n(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 2\n(0028,0011) US 2\n(0028,0100) US 16\n(0028,0101) US 12\n(0028,0102) US 11\n(0028,0103) US 0\n(7fe0,0010) OW 0001\\0002\\0003\\0004\n' > psimg.dump
dump2dcm -q -g psimg.dump psimg.dcm
dcmpsmk -q psimg.dcm psmk.dcm
for f in ps ps_big psmk; do seed presentation_state $f.dcm $f.dcm; done

# ---- key-object notes: a document with evidence, title, notes, image references (one with
# frames), private cell items (one cell number twice) and an owned graphic
cat > ko.dump <<'EOF'
(0008,0016) UI =KeyObjectSelectionDocumentStorage
(0008,0018) UI [1.2.9.70]
(0008,0060) CS [KO]
(0020,000d) UI [1.2.3]
(0020,000e) UI [1.2.9.71]
(0040,a040) CS [CONTAINER]
(0040,a043) SQ (Sequence with undefined length)
(fffe,e000) na (Item with undefined length)
(0008,0100) SH [113010]
(0008,0102) SH [DCM]
(0008,0104) LO [Quality Issue]
(fffe,e00d) na
(fffe,e0dd) na
(0040,a375) SQ (Sequence with undefined length)
(fffe,e000) na (Item with undefined length)
(0008,1115) SQ (Sequence with undefined length)
(fffe,e000) na (Item with undefined length)
(0008,1199) SQ (Sequence with undefined length)
(fffe,e000) na (Item with undefined length)
(0008,1150) UI =CTImageStorage
(0008,1155) UI [1.2.3.4.5]
(fffe,e00d) na
(fffe,e000) na (Item with undefined length)
(0008,1150) UI =GrayscaleSoftcopyPresentationStateStorage
(0008,1155) UI [1.2.9.72]
(fffe,e00d) na
(fffe,e0dd) na
(0020,000e) UI [1.2.3.4]
(fffe,e00d) na
(fffe,e0dd) na
(0020,000d) UI [1.2.3]
(fffe,e00d) na
(fffe,e0dd) na
(0040,a730) SQ (Sequence with undefined length)
(fffe,e000) na (Item with undefined length)
(0040,a010) CS [HAS CONCEPT MOD]
(0040,a040) CS [CODE]
(0040,a043) SQ (Sequence with undefined length)
(fffe,e000) na (Item with undefined length)
(0008,0100) SH [113011]
(0008,0102) SH [DCM]
(0008,0104) LO [Document Title Modifier]
(fffe,e00d) na
(fffe,e0dd) na
(0040,a168) SQ (Sequence with undefined length)
(fffe,e000) na (Item with undefined length)
(0008,0100) SH [111209]
(0008,0102) SH [DCM]
(0008,0104) LO [Positioning]
(fffe,e00d) na
(fffe,e0dd) na
(fffe,e00d) na
(fffe,e000) na (Item with undefined length)
(0040,a010) CS [CONTAINS]
(0040,a040) CS [TEXT]
(0040,a043) SQ (Sequence with undefined length)
(fffe,e000) na (Item with undefined length)
(0008,0100) SH [113012]
(0008,0102) SH [DCM]
(0008,0104) LO [Key Object Description]
(fffe,e00d) na
(fffe,e0dd) na
(0040,a160) UT [note]
(fffe,e00d) na
(fffe,e000) na (Item with undefined length)
(0040,a010) CS [CONTAINS]
(0040,a040) CS [IMAGE]
(0008,1199) SQ (Sequence with undefined length)
(fffe,e000) na (Item with undefined length)
(0008,1150) UI =CTImageStorage
(0008,1155) UI [1.2.3.4.5]
(0008,1160) IS [2\5]
(0075,0010) LO [Tarvix_Yq]
(0075,10a1) IS [3]
(fffe,e00d) na
(fffe,e0dd) na
(fffe,e00d) na
(fffe,e0dd) na
(0075,0010) LO [Tarvix_Yq]
(0075,1002) IS [2]
(0075,10b0) SQ (Sequence with undefined length)
(fffe,e000) na (Item with undefined length)
(0075,0010) LO [Tarvix_Yq]
(0075,10a1) IS [3]
(0075,10b1) CS [Y]
(0075,10b3) OB 5b\50\50\5f\4f\56\45\52\4c\41\59\5f\4c\4f\43\4b\5d\0a\50\50\5f\4f\56\45\52\4c\41\59\5f\4c\4f\43\4b\3d\78\0a
(fffe,e00d) na
(fffe,e000) na (Item with undefined length)
(0075,0010) LO [Tarvix_Yq]
(0075,10a1) IS [3]
(0075,10b7) IS [2]
(fffe,e00d) na
(fffe,e0dd) na
(0075,10c5) SQ (Sequence with undefined length)
(fffe,e000) na (Item with undefined length)
(0075,0010) LO [Tarvix_Yq]
(0075,1071) IS [1]
(fffe,e00d) na
(fffe,e0dd) na
(0075,10c9) IS [2]
EOF
dump2dcm -q ko.dump ko.dcm
dcmconv -q +tb ko.dcm ko_big.dcm
for f in ko ko_big; do seed key_object_note $f.dcm $f.dcm; done
text dicom_printers list '[printer#a]\nName=Laser A\nColor=0\ncopies=0\n[PRINTER#B]\nName=B\nColor=1\nResolutionDpiX=600\n[format#a#14X17]\nDicomID=14INX17IN\nMediaWidthInch=14\nMediaHeightInch=17\n[FORMAT#B#17X14]\nDicomID=17INX14IN\nMediaWidthInch=17\nMediaHeightInch=14\nLeftMarginInch=0.5\n[FORMAT#A]\nDicomID=X\n'

# ---- codecs: 8-bit and 12-bit images, grey and colour, through the DCMTK and OpenJPEG coders
python3 - <<'PY'
import struct
def pgm(name, w, h, maxval, f):
    px = b''.join((struct.pack('>H', f(x, y)) if maxval > 255 else bytes([f(x, y)]))
                  for y in range(h) for x in range(w))
    open(name, 'wb').write(b'P5\n%d %d\n%d\n' % (w, h, maxval) + px)
def ppm(name, w, h, f):
    px = b''.join(bytes(f(x, y)) for y in range(h) for x in range(w))
    open(name, 'wb').write(b'P6\n%d %d\n255\n' % (w, h) + px)
pgm('g8.pgm', 32, 24, 255, lambda x, y: (x * 8 + y * 3) & 255)
pgm('g12.pgm', 32, 24, 4095, lambda x, y: (x * 97 + y * 61) & 4095)
pgm('g16.pgm', 16, 16, 65535, lambda x, y: (x * 4001 + y * 977) & 65535)
ppm('rgb.ppm', 24, 16, lambda x, y: ((x * 10) & 255, (y * 15) & 255, (x * y) & 255))
PY
# DICOM forms of the 8-bit grey and RGB images
python3 - <<'PY'
def dump(name, w, h, samples, photometric, data):
    vals = '\\'.join('%02x' % b for b in data)
    open(name, 'w').write(f"""(0008,0016) UI =SecondaryCaptureImageStorage
(0008,0018) UI [1.2.3.5]
(0008,0060) CS [OT]
(0028,0002) US {samples}
(0028,0004) CS [{photometric}]
{'(0028,0006) US 0' if samples == 3 else ''}
(0028,0010) US {h}
(0028,0011) US {w}
(0028,0100) US 8
(0028,0101) US 8
(0028,0102) US 7
(0028,0103) US 0
(7fe0,0010) OB {vals}
""")
def body(name):
    d = open(name, 'rb').read()
    return d[d.index(b'\n', d.index(b'\n', d.index(b'\n') + 1) + 1) + 1:]
dump('g8.dump', 32, 24, 1, 'MONOCHROME2', body('g8.pgm'))
dump('rgb.dump', 24, 16, 3, 'RGB', body('rgb.ppm'))
# a 12-bit grey image, 16 x 16
px = '\\'.join('%04x' % ((x * 97 + y * 61) & 4095) for y in range(16) for x in range(16))
open('ct.dump', 'w').write(f"""(0008,0016) UI =CTImageStorage
(0008,0018) UI [1.2.3.6]
(0008,0060) CS [CT]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US 16
(0028,0011) US 16
(0028,0100) US 16
(0028,0101) US 12
(0028,0102) US 11
(0028,0103) US 0
(7fe0,0010) OW {px}
""")
PY
dump2dcm -q +te ct.dump ct.dcm
dump2dcm -q +te g8.dump g8.dcm
dump2dcm -q +te rgb.dump rgb.dcm
dcmcrle -q g8.dcm g8_rle.dcm
dcmcrle -q rgb.dcm rgb_rle.dcm
dcmcrle -q ct.dcm g16_rle.dcm
{ head8 32 24 8 0 0 0; fragment g8_rle.dcm; } > rle_g8
{ head8 24 16 8 1 0 0; fragment rgb_rle.dcm; } > rle_rgb
{ head8 16 16 16 0 0 0; fragment g16_rle.dcm; } > rle_g16
for f in rle_g8 rle_rgb rle_g16; do seed codec_rle $f $f; done

dcmcjpeg -q +eb g8.dcm g8_base.dcm
dcmcjpeg -q +eb rgb.dcm rgb_base.dcm
{ head8 32 24 8 0 0 0; fragment g8_base.dcm; } > base_g8
{ head8 24 16 8 1 0 0; fragment rgb_base.dcm; } > base_rgb
seed codec_jpeg_baseline base_g8 base_g8
seed codec_jpeg_baseline base_rgb base_rgb
dcmcjpeg -q +ee ct.dcm ct_ext.dcm
dcmcjpeg -q +ee g8.dcm g8_ext.dcm
{ head8 16 16 12 0 0 0; fragment ct_ext.dcm; } > ext_12
{ head8 32 24 8 0 0 0; fragment g8_ext.dcm; } > ext_g8
seed codec_jpeg_extended ext_12 ext_12
seed codec_jpeg_extended ext_g8 ext_g8
dcmcjpeg -q +el ct.dcm ct_ll.dcm
dcmcjpeg -q +e1 g8.dcm g8_ll.dcm
dcmcjpeg -q +el rgb.dcm rgb_ll.dcm
{ head8 16 16 16 0 0 0; fragment ct_ll.dcm; } > ll_16
{ head8 32 24 8 0 0 0; fragment g8_ll.dcm; } > ll_g8
{ head8 24 16 8 1 0 0; fragment rgb_ll.dcm; } > ll_rgb
for f in ll_16 ll_g8 ll_rgb; do seed codec_jpeg_lossless $f $f; done

opj_compress -i g8.pgm -o g8.j2k -n 3 >/dev/null
opj_compress -i g12.pgm -o g12.jp2 -n 3 -r 20 >/dev/null
opj_compress -i g16.pgm -o g16.j2k -n 2 >/dev/null
opj_compress -i rgb.ppm -o rgb.j2k -n 3 >/dev/null
for t in codec_j2k codec_j2k_own; do
  { head8 32 24 8 0 0 0; cat g8.j2k; } > $t.g8; seed $t g8_j2k $t.g8
  { head8 32 24 12 0 0 0; cat g12.jp2; } > $t.g12; seed $t g12_jp2 $t.g12
  { head8 16 16 16 0 0 0; cat g16.j2k; } > $t.g16; seed $t g16_j2k $t.g16
  { head8 24 16 8 1 0 0; cat rgb.j2k; } > $t.rgb; seed $t rgb_j2k $t.rgb
done

# ---- JPIP: raw code-streams for the serve target, their JPIP messages (j2k-stream)
opj_compress -i g12.pgm -o s12.j2k -r 20,10,5,1 -t 16,16 -c [16,16] -SOP -EPH -p RPCL >/dev/null
seed j2k_codestream g8_j2k g8.j2k
seed j2k_codestream g12_tiles_rpcl s12.j2k
cmake --build "$build" --target j2k-stream >/dev/null
"$build/tools/j2k-stream/j2k-stream" serve g8.j2k g8.jpp 1058 >/dev/null
"$build/tools/j2k-stream/j2k-stream" serve s12.j2k s12.jpp 1058 >/dev/null
seed jpip_stream g8_windows g8.jpp
seed jpip_stream g12_tiles_windows s12.jpp

# ---- Clarvex streams (the codecs' own compressors)
cmake --build "$build" --target fuzz_seed_maker >/dev/null
"$build/fuzz/fuzz_seed_maker" "$corpus"

# ---- payloads: kind byte (index into 0 1 5 8 9 10 3), content type line, payload
printf 'raw pixel bytes\x00\x01\x02' > raw.bin
gzip -9 -c raw.bin > raw.gz
{ printf '\x00\n'; cat raw.bin; } > p_raw
{ printf '\x01\n'; cat raw.gz; } > p_gzip
{ printf '\x00application/x-gzip\n'; cat raw.gz; } > p_gzip_type
{ printf '\x03\n'; cat g8.j2k; } > p_j2k
{ printf '\x03\n'; cat rgb.j2k; } > p_j2k_rgb
for f in p_raw p_gzip p_gzip_type p_j2k p_j2k_rgb; do seed payload_decompress $f $f; done

cp raw.bin a.bin; cp g8.pgm b.pgm
zip -q -9 deflated.zip a.bin b.pgm
zip -q -0 stored.zip a.bin
seed zip_buffers deflated.zip deflated.zip
seed zip_buffers stored.zip stored.zip

# PNG frames: layout byte, then the file (8-bit grey, 16-bit grey, 8-bit RGB)
pnmtopng g8.pgm > g8.png
pnmtopng g16.pgm > g16.png
pnmtopng rgb.ppm > rgb.png
{ printf '\x00'; cat g8.png; } > png_g8; seed png_frame g8 png_g8
{ printf '\x01'; cat g16.png; } > png_g16; seed png_frame g16 png_g16
{ printf '\x02'; cat rgb.png; } > png_rgb; seed png_frame rgb png_rgb

# ---- key images: a study-file record line, then the part's control-file text
text key_image_cfm print_page 'Object ID=a|b|c;PS Key=5|0;Category=Personal|x;Title=Chest|y;Number of Images=3\n[Base]\nStudyID=4711\nStudyUID=1.2.3\nOwner=Dr A\nCreationDate=12/19/2026 10:15:00 AM\nInfo=PP\nLabel=Liver\nHidden=0\n[PrintPage]\nPrintPageVersion=1\nCategory=FilmingPrinting\nDescription=Follow-up\nPageCount=2\nCurrentPage=1\nTitle=113000\x03Of Interest\nSubtitle=\nKIN Note Description=113012\x03Key Object Description\nKIN Notes=one\x03two\n[PrintPageCell#1]\nStudyUID=1.2.3\nSequenceID=1.2.3.1\nImageID=1.2.3.1.1\nOriginalStudyUID=1.2.3\nOriginalStudyZavazuionNumber=A1\nKeyImageCopyIndex=0\nIndex=0\nImagePaletteInverted=1\nIsDicomStyleInvert=0\nImageFmri=\nImageZoom=2.0 10 20\nImageSharpened=0\nImageGlw=40 400\nPP_XREF=2\nPP_XREF#1=a\nPP_XREF#2=b\n[PrintPageCell#3]\nImageID=gap\n[PageGraphic#1]\nType=2 5 0\nGraffityUID=9\nPoints=5 6 0 0 0 0 0 0\nValue=note\nCellID=1\n'
text key_image_cfm no_page 'Object ID=k;PS Key=7,8\n[Base]\nOwner=x\n'

# ---- texts
text load_token yq_client 'pacs.example*8443*S*backup*8080**?Yq:10.0.0.5*D:\\\\images\\\\CT\\\\IM1.dcm?512&512&1&12&4.1&0&MONOCHROME2&0'
text load_token rk_client 'pacs.example*80**host2*81*S*?Rk:NODE1*ARCH*1.2.840.1.1*1.2.840.1.1.2'
text load_token hx_client 'pacs*104*S**0**?Hx:10.1.1.1*/store/a.dcm*1.2.3*1.2.3.4'
text load_token yq_server '?Yq:10.0.0.5*/data/IM1.dcm?256&256&3&8&1.2.4.50&0&RGB&1'
text load_token rk_server_ex '?Rk:NODE*ARCH*1.2.3*1.2.3.4*7*2'
text host_key host '\r\npacs.example*8443*S*backup*8080*'
text host_key headers ';\nHost: pacs.example;Cookie: JSESSIONID=abc;X-Orpheon-Backend: node2;flag'
text host_key request_head '\n?error_code: 12\r\nerror_message: Session not found\r\nContent-Length:17\r\n'

text control_file_engine tessal_config '; Tessal configuration file\r\n;\r\n\r\n[Application]\r\nThreads=4\r\nCacheSize=1073741824\r\nRect=1,2,300,400\r\nColor=255,128,0\r\nScale=1.5\r\nEnabled=true\r\nDate=2024-01-31 12:30:00\r\nList=1,2,3,4,5\r\n\r\n[Node 1]\r\nHost=pacs.example\r\nPort=8443\r\n'
printf '\xef\xbb\xbf[Section]\nName=Gr\xc3\xbc\xc3\x9fe\n;comment\nPoint=-5,7\n[S2]\nValue=0x7fffffffffffffff\n' > cfe_bom
seed control_file_engine utf8_bom cfe_bom

{ printf '\x00'; printf '[Monitors]\r\nCount=2\r\nRect0=0,0,1920,1080\r\nColor=0x00FF00\r\nZoom=1.25\r\nSizes=10,20;30,40\r\nWhen=2024-02-29 23:59:59\r\nFiletime=133500000000000000\r\nList=1,2,3\r\n; note\r\n[Phrases]\r\nA=caf\xc3\xa9\r\n'; } > cfv_utf8
{ printf '\x03'; printf '[Ansi]\r\nName=caf\xe9\r\n// comment\r\nFlag=yes\r\n'; } > cfv_ansi
seed control_file_viewer utf8 cfv_utf8
seed control_file_viewer ansi cfv_ansi

text charset latin1 'ISO_IR 100\n\\\\\nM\xfcller^Hans\\\\Jos\xe9'
text charset utf8 'ISO_IR 192\n\\\\=^\nM\xc3\xbcller^Hans=\xe5\xb1\xb1\xe7\x94\xb0'
text charset japanese '\\\\ISO 2022 IR 87\n\\\\=^\nYamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B'
text charset korean '\\\\ISO 2022 IR 149\n\\\\=\n\x1b$)C\xc8\xab\xb1\xe6\xb5\xbf'
text charset chinese 'GB18030\n\\\\=^\nWang^XiaoDong=\xcd\xf5^\xd0\xa1\xb6\xab'
text charset cyrillic 'ISO 2022 IR 144\n\\\\\n\x1b-L\xbb\xee\xdace'

text escaped_argument plain 'CTPHANTOM'
text escaped_argument escaped '~37u00E9t~37u00E9~37u0020~3437~37u007E'
text escaped_argument percent 'a%41%u00e9%'
text escaped_argument unicode 'Gr\xc3\xbc\xc3\x9fe \xe5\xb1\xb1/*-+'

text standin_request health '\x00GET\n/health\n\n'
text standin_request startup '\x01GET\n/servlet/viewerstartup?institution=&login=fuzz&password=fuzz&CompareMode=0&study=FUZZSTUDY&LockStudyView=true\n\n'
text standin_request image '\x01GET\n/servlet/getimage;jsessionid=x?login=fuzz&password=fuzz&url=FUZZSTUDY/S1/IM0001.DCM\nJSESSIONID=abc; other=1\n'
text standin_request command '\x01POST\n/servlet/process_command?login=fuzz&password=fuzz&action=CheckOut&list=FUZZSTUDY,1.2.826.0.1.3680043.2.1143.77.1\n\n'
text standin_request studylist '\x01GET\n/studylist?login=fuzz&password=fuzz&Command=list&id=%46UZZ1\n\n'
text standin_request modify '\x01POST\n/modifystudy?login=fuzz&password=fuzz&ncdstudy=FUZZSTUDY&exid=1\n\n'
text standin_request plain_password '\x00GET\n/sessioninfo?login=fuzz&password=fuzz\n\n'
text standin_request part_save '\x01POST\n/studypart?login=fuzz&password=fuzz&action=save&type=KeyImage&ncdStudy=FUZZSTUDY\n\n[Base]\nLabel=x\n'
text standin_request part_load '\x01GET\n/studypart?login=fuzz&password=fuzz&action=load&type=RPPS&ncdStudy=FUZZSTUDY&objectid=1\n\n'
python3 -c 'import sys,struct; obj=bytes(128)+b"DICM"+bytes(8); sys.stdout.buffer.write(b"\x01POST\n/modifystudycontent?login=fuzz&password=fuzz&id=FUZZSTUDY&action=saveQuentaSeries\n\n"+struct.pack("<I",len(obj))+obj+struct.pack("<I",9)+b"DICM")' > "$corpus/standin_request/upload"
# streamed replies: flags (bit 0: zlib), piece size - 1, reader buffer - 1, the reply
python3 - "$corpus/zipped_reply" <<'PY'
import os, sys, zlib
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
reply = (b'[STUDY_DATA]\r\nStudyInstanceUID=1.2.3\r\nPatientName=Doe^J\xc3\xa4rgen\r\n[SERIES#1]\r\n'
         b'Modality=CT\r\n[IMAGE#1#1]\r\nFile=S1/IM0001.DCM\r\n') * 4
open(f'{out}/plain', 'wb').write(bytes([0, 127, 127]) + reply)
open(f'{out}/zlib', 'wb').write(bytes([1, 127, 127]) + zlib.compress(reply, 9))
open(f'{out}/zlib_small_pieces', 'wb').write(bytes([1, 6, 15]) + zlib.compress(reply, 1))
PY
# settings texts: separator byte, then the text
text setting_texts permissions ',[PET_Enable,  MARK_QC ,KeyImage_Insert]'
text setting_texts fssc_two ',1, 3'
text setting_texts repeated ';a;A; b ;;'
text print_page page '\x03\x02[Base]\nOwner=Rita Reader\nLabel=Chest\n[PrintPage]\nPrintPageVersion=1\nCategory=FilmingPrinting\nDescription=Chest films\nPageCount=2\nTitle=113004\x03For Teaching\nKIN Notes=a\x03b\nPageBreaks=2, 5,x\nFilmBreaks=0,2,4,9\nScouts=1(-1),3(0)\n[PrintPageCell#1]\nStudyUID=1.2.3&series=4\nImageID=IM0\nImageZoom=2 1.75 0 0.25 0.5 7 0\nImageFmri=1, 2, 3\nImageGlw=Manual`MANUAL`OT`-260.000000`340.000000\nOVERLAY_LOCKED=1\nOVERLAY_LOCKED_COUNT=1\nOVERLAY_0=2\nCrossRef#0=1 2 3 4 0.5\n[PrintPageCell#2]\nStudyUID=1.2.9\nImageID=IM1\n[GENERAL]\nUnits=cm\nSizeX=21\nSizeY=29.7\n[PAGE_FORMAT]\nRowHeights=40, 60\nCellsInRow=2, 3\n[HEADER]\nHeight=0.5\n[HEADER_LEFT_SECTION]\nType=page#\n[HEADER_CENTRAL_SECTION]\n[HEADER_RIGHT_SECTION]\n[FOOTER]\n[FOOTER_LEFT_SECTION]\n[FOOTER_CENTRAL_SECTION]\n[FOOTER_RIGHT_SECTION]\n[Graphic#1]\nType=1 2 0\nPoints=1 2 3 4\n'
text print_page odd_film '\x01\x07[Base]\n[PrintPage]\nFilmBreaks=2,5,9\nCategory=personal\n[PrintPageCell#1]\nImageZoom=3\n[PrintPageCell#3]\n'
text print_layout layout '; Zor configuration file\n[GENERAL]\nUnits=mm\nName=Two rows\nSizeX=210\nSizeY=297\nMarginLeft=100\nMarginRight=120\nMarginTop=5\nImageBackground=1,2,3\nPrinterType=1\n[PAGE_FORMAT]\nRowHeights=25, 0, 50\nCellsInRow=2\nTrueSizePrinting=yes\n[HEADER]\nHeight=0.5\nColor=200,200,200\n[HEADER_LEFT_SECTION]\nFontType=Arial\nFontSize=30\nBold=1\nType=Field\nString=Patient Name\n[HEADER_CENTRAL_SECTION]\nType=compare legend\n[HEADER_RIGHT_SECTION]\n[FOOTER]\nHeight=1.5\n[FOOTER_LEFT_SECTION]\n[FOOTER_CENTRAL_SECTION]\n[FOOTER_RIGHT_SECTION]\n[FONT_NUMBER]\nFontSize=12\n[GRAFFITY]\nLineThickness=5\n[SCOUT_DEFINITION#0]\nLocation=1, 0\nUsed=1\n[SCOUT_DEFINITION#1]\nLocation=9\n[PageGraphic#1]\nCellID=2\nType=1 2 0\nPoints=1 2 3 4\n'
text print_layout template_set '[GENERAL]\nName=Mine\n[Templates List]\n000=One\n001=Two%002F,reader,1\n002=,x,9\n'
text section_names sections '[IMAGE#2#5]\nCrossRef#3=1 2 3 4 0.5\nCrossRef#7=bad\n[overlay#1#2#3]\nNumber Of Frames=10\nImage Frame Origin=3\n[OVERLAY#1#2#4]\nNumber Of Frames=1\nIMAGE#x#5\nIMAGE#99999999999#1\n'
# study layout files
text layout_file legacy '[General]\nVersion=1.5\nHanging Protocol=series id alias\nMonitorConfig=2, 1\nGL window=MANUAL,`Bone`,0,100\nDefault GLW type=3\nDefault GLW=Bone\n[GL Window List]\n0=MANUAL,`Bone`,0,100\n10=AUTO\n[Color Tables]\n0=Hot\n[PR WINDOW 3 COPY 2]\nseries id alias=Axial\n[Oqa]\nNumber_of_Priors=Latest\n[FSSC]\nParams=1, 2\n[Tomtec Settings]\nScreenTiling=12\n'
text annotation_template stored 'ProfileType=System\n[GENERAL]\nName=CT Read\nModality=CT;MR;\n[header_0]\nFontType=Arial\nFontSize=16\nColor=255,255,255\ntype=9\nformat=\nprefix=Pt: \n[ann_0_0_0]\ntype=2\nformat=%5.2f\n[ann_0_0_1]\ntype=33\nformat_id=long time\nformat=%H:%M\n[ann_0_0_3]\ntype=7\nformat=%n%s\n[ann_2_2_0]\ntype=65\ntransparency=50\ntrack_mouse=yes\nbg_color=1;2;3\n'
text annotation_template list_reply 'ResultCode=0\nendHeaderMark\nA=A,CT;MR;,System\r\n\nB%003D=x=y,,\nC\n'
# user preferences files
text user_preferences full '[SCROLL]\nSensitivity Type=1\nLimit Memory=1\nMax Memory=250\n[Misc]\nHide ProgressBar=0\nProportional WL=CT:8;MR:3;PT:12;x;\nUse VoiLut=\nSet Default SUV UNIT=1\nExamNotesWndVisible=1\nWindow Position=1,2,3,4\n[Cine]\n[Study Category Indication]\nCurrent Study Frame Line Width=3\nPrior Study Frame Color=1,2\n[LabelSpineOptions]\nType=1\n[VUZ]\nDisable VUZ Popup=yes\n[Unknown]\nX=1\n'
text user_preferences reply 'ResultCode=0\n; ZOR configuration file\n[Auto Launch Bookmark Setting]\nAuto Launch Bookmark Setting=-7\n[3d Anchors]\nStyle=2\nStyle=3\n[Misc]\nSUV UNIT=99999999999\n'
# pipe directory replies: header size, count, sizes, objects
python3 - "$corpus/pipe_directory" <<'PY'
import os, struct, sys
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
open(f'{out}/three', 'wb').write(struct.pack('<5I', 20, 3, 10, 0, 20) + b'a' * 10 + b'b' * 20)
PY
# study part reply sections and section Base
text study_part_section nio '[PresentationState#1]\nObjectID=7|8\nType=GSPS\nOwner=Ann\nHidden=yes\nStorage=FILE|DIR\nPATH=p1;p2|p3\nHTTP_HOST=h1|h2\nproxyPipeTo=|x\nSOP Instance UID=u1;u2|u3\nCreationDate=2024.03.15 10:20:30|x\n[Base]\nOwner=Dr. J\nCreationDate=03/15/2024 10:20:30\nHidden=1\nLabel=Chest\n'
text study_part_section rpps '[PrintPage#2]\nObjectID=9\nType=rpps\nUpdatedBy=Bob\nStorage=DB\nLastUpdateDate=01/02/2023\n'
# parameters files and command lines
text parameters_file options 'server=pacs.example.org\n/security=2\n; a comment\nstudy=CTPHANTOM\r\nlogin=demo\nlayout=\n-p=parameters.txt\nsingleseries\n'
text parameters_file quoted '"C:\\\\Program Files\\\\x" /server="a b" \\\\"q\\" -study=1\\\\2\n'
# bitmap files: 1-, 4-, 8-, 16-bit (bit fields), 24- and 32-bit, top-down, a version 5 header
python3 - "$corpus/bitmap_file" <<'PY'
import os, struct, sys
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
def bmp(name, w, h, bpp, topdown=False, palette=None, compression=0, masks=None, hdr=40):
    stride = ((w * bpp + 31) // 32) * 4
    rows = []
    for y in range(h):
        row = bytearray(stride)
        for x in range(w):
            v = (x * 7 + y * 13) & 0xff
            if bpp == 24: row[x * 3:x * 3 + 3] = bytes([v, 255 - v, (v * 3) & 255])
            elif bpp == 32: row[x * 4:x * 4 + 4] = bytes([v, 255 - v, (v * 3) & 255, 0])
            elif bpp == 16: row[x * 2:x * 2 + 2] = struct.pack('<H', (v << 3) & 0xffff)
            elif bpp == 8: row[x] = v % len(palette)
            elif bpp == 4: row[x // 2] |= (v % 16) << (4 if x % 2 == 0 else 0)
            elif bpp == 1: row[x // 8] |= (v & 1) << (7 - x % 8)
        rows.append(bytes(row))
    pix = b''.join(rows)
    pal = b''.join(struct.pack('<BBBB', b, g, r, 0) for (r, g, b) in (palette or []))
    extra = b''.join(struct.pack('<I', m) for m in masks) if masks and hdr == 40 else b''
    info = struct.pack('<IiiHHIIiiII', hdr, w, -h if topdown else h, 1, bpp, compression,
                       len(pix), 2835, 2835, len(palette or []), 0)
    if hdr > 40:
        info += b''.join(struct.pack('<I', m) for m in (masks or [0, 0, 0])) + bytes(hdr - 52)
    off = 14 + len(info) + len(extra) + len(pal)
    head = b'BM' + struct.pack('<IHHI', off + len(pix), 0, 0, off)
    open(f'{out}/{name}', 'wb').write(head + info + extra + pal + pix)
grey = [(i, i, i) for i in range(256)]
bmp('rgb24.bmp', 5, 3, 24)
bmp('rgb32_topdown.bmp', 4, 4, 32, topdown=True)
bmp('grey8.bmp', 6, 3, 8, palette=grey)
bmp('pal4.bmp', 7, 2, 4, palette=grey[:16])
bmp('mono1.bmp', 9, 3, 1, palette=[(0, 0, 0), (255, 255, 255)])
bmp('rgb565_bitfields.bmp', 3, 3, 16, compression=3, masks=[0xF800, 0x07E0, 0x001F])
bmp('v5_32.bmp', 3, 2, 32, compression=3, masks=[0xFF0000, 0xFF00, 0xFF], hdr=124)
PY
# image envelopes: identifier rewrites (a flag byte, then the stream) and bound study files
for f in le i ds; do { printf '\x3f'; cat "$f.dcm"; } > "env_$f.dcm"; seed envelope_dicom "$f.dcm" "env_$f.dcm"; done
{ printf '\x01'; cat le.dcm; } > env_study.dcm; seed envelope_dicom study_only.dcm env_study.dcm
text envelope_sections overlays '[IMAGE#1#1]\nImage File=a\nRows=8\nColumns=8\nBits Allocated=16\nBits Stored=12\nContrast agent=Iodine\nSeries Date Time=2024-03-05 10:20\n[OVERLAY#1#1#1]\nOverlay Label=ROI\nOverlay Group=6002\nOverlay Origin=0,0\n[OVERLAY#1#1#2]\nOverlay Label=ROI\nOriginal Overlay Number=3\nOverlay Bits Allocated=1\nOverlay ROI Mean=2.5\n[OVERLAY#1#1#4]\nOverlay Group=0xzz\n'
text envelope_sections two_images '[IMAGE#1#1]\nRows=4\nColumns=4\nBits Allocated=8\n[IMAGE#1#2]\nRows=\nPixel Spacing=0.5\\0.5\n[OVERLAY#1#2#1]\nOverlay Rows=2\nOverlay Columns=2\nOverlay Frames=1\nOverlay Description=d\nOverlay Type=G\n'
# The stored data of toolbar buttons: an edit-box button (id, style, text, image, width, style).
python3 - "$corpus/toolbar_archive" <<'PY'
import os, struct, sys
d = sys.argv[1]
os.makedirs(d, exist_ok=True)
text = "Frame rate".encode("utf-16-le")
body = struct.pack("<III", 33086, 0, len("Frame rate")) + text + struct.pack("<iII", -1, 100, 0x0801)
open(os.path.join(d, "edit_button"), "wb").write(body)
open(os.path.join(d, "cut_text"), "wb").write(struct.pack("<III", 33087, 0, 0x7FFFFFFF) + b"ab")
PY
text shortcut_set defaults '\x01[GENERAL]\nName=Mine\n[Key Assignment]\nShift+F3=CMD10\nCtrl+Shift+f5=cmd11\nGlobal+Shift+Ctrl+F5=CMD13\nctrl+F5=CMD14\nGlobal+=CMD16\nF2=CMD4\nAlt+NUMPAD0=CMD17\n'
# save job headers: Part 10 explicit and implicit, a bare data set, an icon with plain pixels
for f in le i ds; do seed export_header $f.dcm $f.dcm; done
printf '(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]\n(0008,0018) UI [1.2.6]\n(0088,0200) SQ\n(fffe,e000) na\n(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 2\n(0028,0011) US 2\n(0028,0100) US 8\n(0028,0101) US 8\n(7fe0,0010) OB 01\\02\\03\\04\n(fffe,e00d) na\n(fffe,e0dd) na\n' > icon.dump
dump2dcm -q +te icon.dump icon.dcm
seed export_header icon.dcm icon.dcm
echo "corpus written to $corpus"

# ---- stored menus: a mode byte, then the menu's control text
text stored_menu context '\x00[GENERAL]\nName=Context\n[menu_root]\n0=57601 &Open\tCtrl+O\n1=SEPARATOR \n2=SUBMENU View\n3=SUBMENU ^4\n4=ID_DYNAMIC Presets\n5=ID_DENIED Edit\n[menu_root#View]\n0=SUBMENU Zoom\n[menu_root#View#Zoom]\n0=33001 x1\n[menu_root#BookMark]\n0=57665 Exit\n[menu_root#^4]\n0=57665 Exit\n'
text stored_menu bar_named '\x06[menu_root]\n0=SUBMENU Edit Grid\n1=SUBMENU ^9\n2=SUBMENU ^\n[menu_root#^7]\n0=1 One\n[menu_root#^9]\n0=2 Two\n'
# mip_depth: a 3 x 2 grid of depth points and a 1 x 1 grid without a point.
python3 - "$corpus/mip_depth" <<'PY'
import os, struct, sys
os.makedirs(sys.argv[1], exist_ok=True)
body = b''.join(struct.pack('<3d', c, r, 5.0 + c) for c in range(3) for r in range(2))
open(os.path.join(sys.argv[1], 'three_by_two'), 'wb').write(bytes([2, 1]) + body)
none = struct.pack('<3d', *([1.7976931348623157e308] * 3))
open(os.path.join(sys.argv[1], 'no_point'), 'wb').write(bytes([0, 0]) + none)
PY
# hanging_protocol: a monitor-count byte, then a protocol (the test's every-section file) or a list reply
{ printf '\x01'; cat "$here/../viewer/model/tests/data/hanging_protocol_full.hang_prtcl"; } > hp.txt; seed hanging_protocol every_section hp.txt
text hanging_protocol list_reply '\x81ResultCode=0\nendHeaderMark\nA=1,2\n\nB\nx=a=b,c\n'
