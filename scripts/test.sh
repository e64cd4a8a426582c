#!/usr/bin/env bash
# Installs what is missing, builds everything under the sanitizers and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/phase.sh
jobs=$(nproc)
phase install bash scripts/setup.sh
phase configure cmake --preset asan
phase build cmake --build build/asan -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
phase test ctest --test-dir build/asan -j "$jobs" --output-on-failure --timeout 600
# The release configuration (programs and benchmarks) must build too.
phase configure-release cmake --preset release
phase build-release cmake --build build/release -j "$jobs"
