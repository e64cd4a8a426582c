#!/usr/bin/env bash
# Installs what is missing, builds the release configuration, starts the stand-in PACS server
# on the sample studies and reads the sample CT from it the way the viewer's first road does:
# log in, fetch the start-up reply, then fetch every image of the study.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/phase.sh
phase install bash scripts/setup.sh
phase configure cmake --preset release
phase build cmake --build build/release -j "$(nproc)"

bin=build/release/standin/app/pacs-standin
archive=build/release/samples/archive
work=$(mktemp -d)
trap 'kill "$server" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')

run() {
  "$bin" make-cert --cert "$work/cert.pem" --key "$work/key.pem" >/dev/null
  printf '%s\n' "$password" | "$bin" add-user --config "$work/standin.ini" --user demo \
    --full-name 'Demo Reader' >/dev/null
  "$bin" serve --config "$work/standin.ini" --archive "$archive" --https-port 0 \
    --cert "$work/cert.pem" --key "$work/key.pem" --port-file "$work/ports" \
    2>"$work/server.log" &
  server=$!
  for _ in $(seq 100); do [ -s "$work/ports" ] && break; sleep 0.1; done
  port=$(grep -o '[0-9]\+' "$work/ports" | tail -1)
  base="https://127.0.0.1:$port"
  echo "pacs-standin serving $archive on $base"
  curl -fsS --cacert "$work/cert.pem" -o "$work/startup.txt" \
    "$base/viewerstartup?institution=&login=demo&password=$password&CompareMode=0&study=CTPHANTOM"
  echo "start-up reply: $(wc -c <"$work/startup.txt") bytes"
  grep -m1 -o 'Patient Name=[^[:cntrl:]]*' "$work/startup.txt" || true
  grep -o '^\[SERIES#[0-9]*\]' "$work/startup.txt" | sort -u | sed 's/^/  section /'
  mapfile -t files < <(grep -a '^Image File=' "$work/startup.txt" | cut -d= -f2- | tr -d '\r')
  session=$(grep -a -m1 -o 'WebSessionID=[^[:space:]]*' "$work/startup.txt" | cut -d= -f2 || true)
  exid=$(grep -a -m1 -o '^SessionID=[^[:space:]]*' "$work/startup.txt" | cut -d= -f2 || true)
  total=0
  for f in "${files[@]}"; do
    n=$(curl -fsS --cacert "$work/cert.pem" -o /dev/null -w '%{size_download}' \
      "$base/getimage;jsessionid=$session?exid=$exid&url=$f")
    total=$((total + n))
  done
  echo "fetched ${#files[@]} images, $((total / 1048576)) MiB of pixels"
}
phase run run
