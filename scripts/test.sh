#!/usr/bin/env bash
# The test command: every test under AddressSanitizer + UndefinedBehaviorSanitizer, then the
# threading tests (platform, transfer, download) once more under ThreadSanitizer, then a short run
# of every fuzz target, then the library as its users get it (installed, packaged, built into
# the examples) and its reference.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=${NV_JOBS:-$(nproc)}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
cmake --preset asan >/dev/null
cmake --build build/asan -j"$jobs"
asan_status=0
ctest --test-dir build/asan --output-on-failure -j"$jobs" || asan_status=$?

echo "== ThreadSanitizer (threading tests)"
cmake --preset tsan >/dev/null
tsan_targets=()
for folder in platform transfer download; do
  [ -d "tests/$folder" ] && tsan_targets+=("${folder}_tests")
done
cmake --build build/tsan -j"$jobs" --target "${tsan_targets[@]}"
tsan_status=0
ctest --test-dir build/tsan --output-on-failure -j"$jobs" -L 'platform|transfer|download' || tsan_status=$?

echo "== Fuzzing (a few seconds per target)"
fuzz_status=0
bash scripts/fuzz.sh 5 || fuzz_status=$?

echo "== The library: install, examples, package"
library_status=0
NV_JOBS=$jobs bash scripts/library-check.sh || library_status=$?
echo "== The API reference"
bash scripts/docs.sh || library_status=$?

if [ "$asan_status" -ne 0 ] || [ "$tsan_status" -ne 0 ] || [ "$fuzz_status" -ne 0 ] ||
    [ "$library_status" -ne 0 ]; then
  echo "tests failed (asan: $asan_status, tsan: $tsan_status, fuzz: $fuzz_status, library: $library_status)"
  exit 1
fi
echo "all tests passed"
