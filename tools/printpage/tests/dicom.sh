#!/bin/bash
# printpage --dicom: the stored page's two bars through the stand-in's "dicomprint" servlet to
# DCMTK's dcmprscp; the two Hardcopy Grayscale objects it stores are 8 x 10 inch pages at the
# servlet's 40 DPI with the bars in them.
set -euo pipefail
tool=$1
standin=$2
data=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/archive" "$work/db" "$work/empty"
for i in 1 2; do
  python3 "$data/make_bar.py" "$work/bar$i.bmp" $((i * 10))
  img2dcm -q -i BMP "$work/bar$i.bmp" "$work/archive/bar$i.dcm" \
    -k "SOPInstanceUID=1.2.826.0.1.3680043.10.122.1.$i" -k "SeriesInstanceUID=1.2.826.0.1.3680043.10.122.2" \
    -k "PixelSpacing=0.5\\0.5"
done
# A film layout of the page: 8 x 10 inches, no margins.
sed -e 's/^PrinterType=1/PrinterType=2/' -e 's/^SizeX=.*/SizeX=8.000000/' -e 's/^SizeY=.*/SizeY=10.000000/' \
    -e 's/^Margin\(Bottom\|Left\|Right\|Top\)=.*/Margin\1=0.000000/' "$data/page.cfg" > "$work/film.cfg"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$work/scp.cfg" <<CFG
[[GENERAL]]
[DATABASE]
Directory = $work/db
[PRINT]
Directory = $work/db
MinPrintResolution = 16\\16
MaxPrintResolution = 8192\\8192
DeletePrintJobs = false
[NETWORK]
AETitle = PRINTSCU
[[COMMUNICATION]]
[FILM]
Aetitle = FILM
Description = Film printer
Hostname = localhost
Port = $port
Type = LOCALPRINTER
DisplayFormat = 1,1
FilmSizeID = 8INX10IN\\14INX17IN
MagnificationType = REPLICATE\\NONE
MediumType = PAPER
SupportsPresentationLUT = false
MaxPDU = 32768
CFG
(cd "$work" && exec dcmprscp -c scp.cfg -p FILM > scp.log 2>&1) &
pids+=($!)
printf '[server]\nhttp_port = 0\nallow_password_over_http = yes\ndicom_print_config = scp.cfg\ndicom_print_dpi = 40\n' > "$work/standin.ini"
printf 'film pw\n' > "$work/password"
"$standin" add-user --config "$work/standin.ini" --user demo --full-name Demo < "$work/password" > /dev/null
(cd "$work" && exec "$standin" serve --config standin.ini --archive empty --http-port 0 --port-file ports.txt > standin.log 2>&1) &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/ports.txt" ] && break; sleep 0.1; done
http=$(sed -n 's/^http=//p' "$work/ports.txt")
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
"$tool" "$work/film.cfg" "$work/archive" --dicom "http://127.0.0.1:$http/" FILM --login demo --password-file "$work/password"
count=0
for f in "$work"/db/HG_*.dcm; do
  dcm2pnm "$f" "$work/page.pgm"
  python3 - "$work/page.pgm" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
magic, w, h, maxval, px = data.split(maxsplit=4)
assert (magic, int(w), int(h)) == (b"P5", 320, 400), (magic, w, h)
assert max(px) == 255 and min(px) == 0, "a white bar on black"
PY
  count=$((count + 1))
done
[ "$count" = 2 ] || { echo "$count pages stored"; exit 1; }
echo "2 film pages printed"
