#!/usr/bin/env bash
# Builds the codec benchmarks in release mode and prints, for each codec, our throughput next to
# the reference's on the same input, and their ratio (ours / reference).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build/bench-codecs}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DNV_BUILD_BENCH=ON \
  -DNV_BUILD_TESTS=OFF -DNV_BUILD_APP=OFF >/dev/null
cmake --build "$build" -j2 --target codec_bench >/dev/null

"$build/bench/codec_bench" --benchmark_format=csv "$@" 2>/dev/null | awk -F, '
  NR == 1 { for (i = 1; i <= NF; i++) column[$i] = i; next }
  {
    name = $column["name"]; gsub(/"/, "", name)
    split(name, part, "/")          # codec/side[/real_time]
    codec = part[1]; side = part[2]
    if (!(codec in seen)) { seen[codec] = 1; order[++count] = codec }
    rate[codec, side] = $column["bytes_per_second"] / 1e6
    if (side == "reference") { label = $column["label"]; gsub(/"/, "", label); ref[codec] = label }
  }
  END {
    printf "%-15s %12s %12s %8s  %s\n", "codec", "ours MB/s", "ref MB/s", "ratio", "reference"
    for (i = 1; i <= count; i++) {
      c = order[i]
      ours = rate[c, "ours"]; theirs = rate[c, "reference"]
      ratio = theirs > 0 ? ours / theirs : 0
      printf "%-15s %12.1f %12.1f %8.2f  %s\n", c, ours, theirs, ratio, ref[c]
    }
  }'
