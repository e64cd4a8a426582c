#!/usr/bin/env bash
# Builds the release configuration and runs every benchmark program (or those named).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build build/release -j "$(nproc)"
shopt -s nullglob
for b in build/release/bench/*; do
  [ -x "$b" ] && [ -f "$b" ] || continue
  if (($#)); then case " $* " in *" $(basename "$b") "*) ;; *) continue ;; esac; fi
  echo "==> $(basename "$b")"; "$b" --benchmark_min_time=0.2
done
