#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset: clang, libFuzzer, ASan + UBSan) and runs each over its
# seed corpus for SECONDS (default 5): the short run of the test command. A crash, a leak, a
# hang or a failed check in a target fails the run; the input is kept under build/fuzz/crashes/.
#
#   scripts/fuzz.sh [--merge] [SECONDS] [TARGET...]
#
# --merge adds the inputs that reached new code to the tree's corpus (tests/fuzz/corpus/TARGET/),
# for the long runs made by hand (scripts/fuzz-long.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

merge=0
if [ "${1:-}" = "--merge" ]; then
  merge=1
  shift
fi
seconds=${1:-5}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in tests/fuzz/*Fuzz.cpp; do
    targets+=("$(basename "$source" .cpp)")
  done
fi

cmake --preset fuzz >/dev/null
cmake --build build/fuzz -j"${NV_JOBS:-$(nproc)}" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
mkdir -p build/fuzz/crashes
for target in "${targets[@]}"; do
  seeds=tests/fuzz/corpus/$target
  work=build/fuzz/corpus/$target
  log=build/fuzz/$target.log
  if [ ! -d "$seeds" ]; then
    echo "fuzz: $target has no seed corpus ($seeds)"
    status=1
    continue
  fi
  mkdir -p "$work"
  # New inputs go to the work corpus; the seeds are only read.
  if build/fuzz/tests/fuzz/"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix=build/fuzz/crashes/"$target"- "$work" "$seeds" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz: $target: ${runs:-?} executions in ${seconds}s, no failure"
  else
    echo "fuzz: $target FAILED (log: $log, input under build/fuzz/crashes/)"
    tail -n 40 "$log"
    status=1
  fi
  if [ "$merge" -eq 1 ]; then
    build/fuzz/tests/fuzz/"$target" -merge=1 "$seeds" "$work" >>"$log" 2>&1 || status=1
  fi
done
exit "$status"
