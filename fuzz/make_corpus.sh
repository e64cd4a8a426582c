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
for f in le i u ds jpeg; do seed dicom_file $f.dcm $f.dcm; done
# a media directory of one image
mkdir -p dir/IMG
printf '(0008,0016) UI =CTImageStorage\n(0008,0018) UI [1.2.9.1]\n(0008,0060) CS [CT]\n(0010,0010) PN [A^B]\n(0020,000d) UI [1.2.9]\n(0020,000e) UI [1.2.9.1]\n(0020,0013) IS [1]\n' > dir/i.dump
dump2dcm -q -g dir/i.dump dir/IMG/I1
(cd dir && dcmmkdir -q -Pgp +I +r IMG)
seed dicom_file dicomdir.dcm dir/DICOMDIR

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
# study layout files
text layout_file legacy '[General]\nVersion=1.5\nHanging Protocol=series id alias\nMonitorConfig=2, 1\nGL window=MANUAL,`Bone`,0,100\nDefault GLW type=3\nDefault GLW=Bone\n[GL Window List]\n0=MANUAL,`Bone`,0,100\n10=AUTO\n[Color Tables]\n0=Hot\n[PR WINDOW 3 COPY 2]\nseries id alias=Axial\n[Oqa]\nNumber_of_Priors=Latest\n[FSSC]\nParams=1, 2\n[Tomtec Settings]\nScreenTiling=12\n'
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
echo "corpus written to $corpus"
