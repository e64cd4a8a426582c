#!/usr/bin/env bash
# The main job: installs what is missing, builds the release configuration, starts the stand-in
# PACS server on the sample studies over HTTPS and opens the sample CT in the viewer Vardex.
# The login goes to the viewer in a private (0600) parameters file, and the server's
# certificate is the viewer's trusted CA file. Once the visible images are painted the viewer
# writes a PNG of every monitor to the folder printed at the end. With a display it stays open
# (close it to end); without one it runs under Xvfb when installed, else on the offscreen
# presenter, and ends after the screenshots.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/phase.sh
phase install bash scripts/setup.sh
phase configure cmake --preset release
phase build cmake --build build/release -j "$(nproc)"

standin=build/release/standin/app/pacs-standin
viewer=build/release/viewer/app/vardex/Vardex
archive=build/release/samples/archive
shots=$PWD/build/release/firstroad
work=$(mktemp -d)
server=""
xvfb=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')

run() {
  "$standin" make-cert --cert "$work/cert.pem" --key "$work/key.pem" >/dev/null
  printf '%s\n' "$password" | "$standin" add-user --config "$work/standin.ini" --user demo \
    --full-name 'Demo Reader' >/dev/null
  # The samples' stored resources (annotation templates), copied: the server may write there.
  cp -r samples/resources "$work/resources"
  "$standin" serve --config "$work/standin.ini" --archive "$archive" --https-port 0 \
    --resources "$work/resources" \
    --cert "$work/cert.pem" --key "$work/key.pem" --port-file "$work/ports" \
    2>"$work/server.log" &
  server=$!
  for _ in $(seq 100); do [ -s "$work/ports" ] && break; sleep 0.1; done
  port=$(grep -o '[0-9]\+' "$work/ports" | tail -1)
  echo "pacs-standin serving $archive on https://127.0.0.1:$port"

  # The viewer's own settings: the stand-in's certificate is its CA file.
  mkdir -p "$work/config/zor/Unknown" "$work/data" "$work/cache" "$work/runtime" "$shots"
  chmod 700 "$work/runtime"
  printf '[TRANSPORT]\nCAFile=%s\n' "$work/cert.pem" >"$work/config/zor/Unknown/Zor2.ini"
  (umask 077 && printf '/login=demo:%s\n' "$password" >"$work/params.txt")
  rm -f "$shots"/monitor*.png

  local exit_after=1
  if [ -n "${DISPLAY:-}" ]; then
    exit_after=0
    export QT_QPA_PLATFORM=xcb
    echo "showing the viewer on $DISPLAY (close it to end)"
  elif command -v Xvfb >/dev/null; then
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" \
      >"$work/xvfb.log" 2>&1 &
    xvfb=$!
    local display=""
    for _ in $(seq 100); do
      display=$(tr -dc '0-9' <"$work/display")
      [ -n "$display" ] && break
      sleep 0.1
    done
    [ -n "$display" ] || { echo "Xvfb did not start" >&2; return 1; }
    export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
    echo "no display: running under Xvfb on $DISPLAY"
  else
    export QT_QPA_PLATFORM=offscreen
    echo "no display and no Xvfb: running on the offscreen presenter"
  fi
  local status=0
  XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
    XDG_RUNTIME_DIR="$work/runtime" ZOR_SCREENSHOT="$shots" ZOR_SCREENSHOT_EXIT="$exit_after" \
    "$viewer" /server=127.0.0.1:"$port" /site=zor /security=2 /version=3.1 /p="$work/params.txt" CTPHANTOM \
    >"$work/viewer.log" 2>&1 || status=$?
  grep -m1 'FIRST IMAGE DRAWN' "$work/viewer.log" || true
  grep -m1 'LOAD_VISIBLE reached' "$work/viewer.log" || true
  echo "viewer ended with $status; screenshots:"
  ls "$shots"/monitor*.png 2>/dev/null || echo "  (none)"
  [ "$status" -eq 0 ] || { tail -20 "$work/viewer.log"; return "$status"; }
}
phase run run
