#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and runs the main program.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/phase.sh
phase install bash scripts/setup.sh
phase configure cmake --preset release
phase build cmake --build build/release -j "$(nproc)"
phase run build/release/tools/zorenv/zorenv "$@"
