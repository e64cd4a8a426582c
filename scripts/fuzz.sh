#!/usr/bin/env bash
# Builds the fuzz targets with clang-14 (the "fuzz" preset) and runs one target or all of them.
#   bash scripts/fuzz.sh [target[,target...]|all] [seconds per target]
# Targets are the names of fuzz/*.cpp with an entry in fuzz/CMakeLists.txt (dicom_stream, ...);
# default all, 600 s each, FUZZ_JOBS (default 4) targets at a time. Each run keeps going after a
# crash (fork mode) and prints the executions, executions per second, corpus size and the files
# of every crash, leak, time-out or memory excess; they are written under build/fuzz/runs/<target>/.
# The working corpus (build/fuzz/runs/<target>/corpus) starts from fuzz/corpus/<target> and
# fuzz/regressions/<target>; copy what is worth keeping back by hand.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/phase.sh
which=${1:-all}
seconds=${2:-600}
jobs=${FUZZ_JOBS:-4}

# clang and its libFuzzer runtime are needed here only, not by the build or the tests.
missing=()
for p in clang-14 libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
phase install bash scripts/setup.sh

mapfile -t all < <(grep -o '^zor_fuzz_target([a-z0-9_]*' fuzz/CMakeLists.txt | sed 's/.*(//')
if [ "$which" = all ]; then
  targets=("${all[@]}")
else
  IFS=', ' read -r -a targets <<<"$which"
  for t in "${targets[@]}"; do
    printf '%s\n' "${all[@]}" | grep -qx "$t" || { echo "unknown target $t (${all[*]})" >&2; exit 2; }
  done
fi
phase configure cmake --preset fuzz
phase build cmake --build build/fuzz -j 4 --target "${targets[@]/#/fuzz_}"

run() {  # run <target>: one campaign, then its summary line
  local t=$1 dir=build/fuzz/runs/$1 abs
  abs=$(pwd)/build/fuzz/runs/$1
  mkdir -p "$dir/corpus"
  local seeds=(fuzz/corpus/"$t")
  [ -d fuzz/regressions/"$t" ] && seeds+=(fuzz/regressions/"$t")
  local t0=$SECONDS
  (cd "$dir" && ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
     UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     "../../fuzz/fuzz_$t" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
       -max_total_time="$seconds" -max_len=262144 -timeout=30 -malloc_limit_mb=1024 \
       -rss_limit_mb=2560 -artifact_prefix="$abs/" "corpus" "${seeds[@]/#/../../../../}" \
       > "log.txt" 2>&1) || true
  local last execs rate
  last=$({ grep -E '^#[0-9]+: cov' "$dir/log.txt" || true; } | tail -1)
  execs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
  rate=$(grep -oE 'exec/s:? [0-9]+' <<<"$last" | grep -oE '[0-9]+' || echo 0)
  local found="" kind n
  for kind in crash leak timeout oom slow-unit; do
    n=$(cd "$dir" && { ls -1 "$kind"-* 2>/dev/null || true; } | wc -l)
    if ((n)); then found+="$n $kind ($(cd "$dir" && ls -1 "$kind"-* | head -2 | tr '\n' ' ')) "; fi
  done
  printf '%-22s %6ss %12s execs %8s exec/s corpus %5s  %s\n' "$t" "$((SECONDS - t0))" "${execs:-0}" \
    "${rate:-0}" "$(ls "$dir/corpus" | wc -l)" "${found:-no findings}" | tee "$dir/summary.txt"
}

running=0
for t in "${targets[@]}"; do
  run "$t" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
