#!/bin/sh
# dcmsave save over the stand-in: the headers of a series (the MR, the XA cine, the US and the
# CT) come in one batch of object-type-4 requests through its "/Tessal" route (posted with
# tessal-stream post, streamed by tessal-stream), and the save job takes them from there with
# no header of its own; the JPEG lossless files give back the source's pixels through dcmdjpeg
# and pass dcmftest and gdcminfo.
#   save_road.sh DCMSAVE PACS_STANDIN TESSAL_STREAM ARCHIVE
set -e
tool=$1 standin=$2 stream=$3
samples=$(cd "$4" && pwd)
work=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
printf '[server]\n' > "$work/standin.ini"
"$standin" serve --config "$work/standin.ini" --archive "$samples" --http-port 0 \
  --port-file "$work/ports" 2> "$work/standin.log" &
server=$!
i=0
while [ ! -s "$work/ports" ]; do
  i=$((i + 1)); [ $i -lt 600 ] || { cat "$work/standin.log"; exit 1; }
  sleep 0.1
done
port=$(sed -n 's/^http=//p' "$work/ports")
value() { dcmdump -q +P "$1" "$2" | sed 's/.*\[\(.*\)\].*/\1/' | head -1; }
pixels() {  # pixels FILE DIR: the pixel bytes as dcmdump +W writes them
  rm -rf "$2" && mkdir -p "$2" && (cd "$2" && dcmdump -q +W . "$1" > /dev/null) && cat "$2"/*
}
for study in MRHEAD XACINE USABDOMEN CTPHANTOM; do
  files=$(find "$samples/$study" -type f | sort)
  count=$(echo "$files" | wc -l)
  uid=$(value 0020,000d "$(echo "$files" | head -1)")
  # A graph, its streaming GET, then the study and one ADD line per header in one POST.
  session=$("$stream" post --http 127.0.0.1 "$port" 0 - 0 < /dev/null | sed -n 's/^TessalSession: *//p' | tr -d '\r')
  token=${session%:*} graph=${session##*:}
  [ -n "$token" ] && [ -n "$graph" ]
  headers=$work/headers_$study
  mkdir -p "$headers"
  "$stream" --http --out "$headers" --count "$count" --idle 30000 127.0.0.1 "$port" 0 '' 0 0 \
    "$token" "$graph" 127.0.0.1 '' > "$work/stream_$study.log" 2>&1 &
  reader=$!
  sleep 1
  {
    echo "S 127.0.0.1*archive*$uid"
    n=0
    for f in $files; do
      n=$((n + 1))
      echo "A $n:0:0:0:0:?Rk:127.0.0.1*archive*$uid*$(value 0008,0018 "$f")*4*-1"
    done
  } | "$stream" post --http 127.0.0.1 "$port" 0 "$token" "$graph" > /dev/null
  wait "$reader"
  test "$(ls "$headers" | wc -l)" = "$count" || { head -c 2000 "$work/stream_$study.log"; exit 1; }
  "$stream" post --http 127.0.0.1 "$port" 0 "$token" "$graph" C > /dev/null
  out=$work/out_$study
  mkdir -p "$out" "$work/web_$study"
  # shellcheck disable=SC2086
  "$tool" save "$out" --compress --headers "$headers" --web "$work/web_$study" $files
  n=0
  for src in $files; do
    n=$((n + 1))
    file=$out/$(ls "$out" | sort | sed -n "${n}p")
    dcmftest "$file" | grep -q '^yes'
    gdcminfo "$file" > /dev/null
    dcmdump -q "$file" | grep -q 'JPEGLossless:Non-hierarchical-1stOrderPrediction'
    test "$(value 0008,0018 "$file")" = "$(value 0008,0018 "$src")"
    dcmdjpeg "$file" "$work/d.dcm"
    pixels "$work/d.dcm" "$work/a" > "$work/a.raw"
    pixels "$src" "$work/b" > "$work/b.raw"
    cmp "$work/a.raw" "$work/b.raw"
  done
  test "$(ls "$work/web_$study" | wc -l)" = "$count"
done
# Without the batch's headers the save fails: the images have no header of their own.
mkdir -p "$work/none" "$work/fail"
if "$tool" save "$work/fail" --headers "$work/none" "$(find "$samples/USABDOMEN" -type f | head -1)" 2>/dev/null; then exit 1; fi
echo "all passed"
