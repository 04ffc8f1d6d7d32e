#!/usr/bin/env bash
# Delta updates against nginx on 127.0.0.1, in one run of this script: an update file of 100 MiB
# of which 1% changed in 50 places, installed by `nvupdate apply --yes` over a signed list from
# a client that keeps version 1, three ways:
#   whole   a list with neither patch nor chunk index: the whole file is downloaded
#   patch   the list's <delta from="1"/> patch (made with `nvupdate delta`)
#   chunks  the list without the patch: the chunk index and the ranges the kept file lacks
# unthrottled, then with each connection limited to 20 MB/s. Each row: the median wall time of
# the runs (after one warm-up that is not counted), the body bytes nginx sent in a run (its
# access log) and what nvupdate says it fetched; then each time and each byte count against the
# whole download's of the same section.
#   bench/delta_bench.sh [runs]   (default 5; BENCH_SIZE_MB changes the 100 MiB)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-5}"
build="$root/build/release"
nvupdate="$build/src/tools/nvupdate"
if [ ! -x "$nvupdate" ]; then
  cmake --preset release >/dev/null
  cmake --build "$build" -j"$(nproc)" --target nvupdate >/dev/null
fi
command -v minisign >/dev/null || { echo "minisign is not installed (scripts/setup.sh installs it)"; exit 1; }

. "$root/bench/nginx.sh"
mkdir -p "$work/www/site" "$work/app" "$work/lists"
size_mb="${BENCH_SIZE_MB:-100}"

# Version 1, and version 2 with 1% of its bytes replaced in 50 evenly spread places.
head -c $((size_mb * 1024 * 1024)) /dev/urandom > "$work/v1.bin"
python3 - "$work/v1.bin" "$work/v2.bin" <<'PY'
import os, sys
data = bytearray(open(sys.argv[1], "rb").read())
places, length = 50, len(data) // 100 // 50
stride = len(data) // places
for i in range(places):
    at = i * stride + stride // 2
    data[at:at + length] = os.urandom(length)
open(sys.argv[2], "wb").write(data)
PY

# The publisher's steps: a key, the patch, the lists hashed (which writes the chunk index) and signed.
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
publish() {  # list [plain]: hashed (plain: without its chunk index), signed, kept in lists/
  "$nvupdate" hash "$work/www/site/webupdate.xml" >/dev/null 2>&1
  [ "${2:-}" = plain ] && sed -i 's/ chunkindex[a-z0-9]*="[^"]*"//g' "$work/www/site/webupdate.xml"
  minisign -S -s "$work/key.sec" -m "$work/www/site/webupdate.xml" >/dev/null
  cp "$work/www/site/webupdate.xml" "$work/lists/$1.xml"
  cp "$work/www/site/webupdate.xml.minisig" "$work/lists/$1.xml.minisig"
}
entry() {  # version [delta]
  echo "<updateinfo><update url=\"app.bin\" version=\"$1\"><script><![CDATA[echo installed]]></script>$2</update></updateinfo>"
}
port=$(free_port)
start_nginx() {  # $1: limit_rate value, or 0
  serve "events {}" <<CONF
  log_format sent '\$uri \$status \$body_bytes_sent';
  access_log $work/logs/access.log sent;
  server { listen 127.0.0.1:$port; root $work/www; limit_rate $1; sendfile $([ "$1" = 0 ] && echo off || echo on); }
CONF
}
use_list() { cp "$work/lists/$1.xml" "$work/www/site/webupdate.xml"; cp "$work/lists/$1.xml.minisig" "$work/www/site/webupdate.xml.minisig"; }
nvupdate_apply() {  # update folder
  "$nvupdate" --url "http://127.0.0.1:$port/site/webupdate.xml" --dir "$1" --key "$work/key.pub" \
    --app "$work/app" --version-format number apply --yes
}

cp "$work/v1.bin" "$work/www/site/app.bin"
entry 1 "" > "$work/www/site/webupdate.xml"
publish v1
chmod -R a+rX "$work/www"

# The client with version 1 installed and its file kept.
start_nginx 0
nvupdate_apply "$work/base" > "$work/run.log" 2>&1 || { echo "version 1 was not installed:"; tail -3 "$work/run.log"; exit 1; }
cmp -s "$work/base/app.bin" "$work/v1.bin" || { echo "version 1 was not installed"; exit 1; }
sleep 1  # a later signature time than version 1's list
cp "$work/v2.bin" "$work/www/site/app.bin"
"$nvupdate" delta "$work/v1.bin" "$work/v2.bin" -o "$work/www/site/app.bin.1.patch" 2>&1 | sed 's/^/  /'
entry 2 '<delta from="1" url="app.bin.1.patch"/>' > "$work/www/site/webupdate.xml"
publish patch
entry 2 "" > "$work/www/site/webupdate.xml"
publish chunks
entry 2 "" > "$work/www/site/webupdate.xml"
publish whole plain
chmod -R a+rX "$work/www"
sync

measure() {  # name list: the client keeps version 1 each time, as its file is replaced in all three
  local name=$1 list=$2 times=() sent=0 fetched=""
  use_list "$list"
  for ((i = 0; i <= runs; i++)); do
    rm -rf "$work/client" && cp -a "$work/base" "$work/client"
    cat "$work/www/site/app.bin" "$work/client/"* > /dev/null 2>&1 || true
    sync
    : > "$work/logs/access.log"
    local begin end
    begin=$(date +%s%N)
    nvupdate_apply "$work/client" > "$work/run.log" 2>&1 || { echo "$name failed:"; tail -3 "$work/run.log"; return; }
    end=$(date +%s%N)
    cmp -s "$work/client/app.bin" "$work/v2.bin" || { echo "$name: the installed file differs"; return; }
    grep -q 'downloading the whole file' "$work/run.log" && { echo "$name fell back:"; grep whole "$work/run.log"; }
    ((i == 0)) && continue
    times+=("$(awk -v b="$begin" -v e="$end" 'BEGIN { printf "%.4f", (e - b) / 1e9 }')")
    sleep 0.2  # nginx writes a request's line once it has finished it
    sent=$(awk '$1 ~ /^\/site\/app\.bin/ { s += $3 } END { print s + 0 }' "$work/logs/access.log")
    fetched=$(grep -o 'fetched .*' "$work/run.log" || echo "-")
  done
  local median runs_line
  median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  runs_line=$(printf ' %s' "${times[@]}")
  awk -v n="$name" -v t="$median" -v s="$sent" -v f="$fetched" 'BEGIN {
        printf "%-8s %7.3f s   nginx sent %10d bytes   %s\n", n, t, s, f }'
  echo "    runs (s):$runs_line"
  echo "$name $median $sent" >> "$work/results.txt"
}
ratios() {
  awk '{ t[$1] = $2; b[$1] = $3; order[NR] = $1 }
       END { for (i = 1; i <= NR; i++) if (order[i] != "whole")
             printf "  %-8s %5.2fx the whole download'"'"'s time, %6.2f%% of its bytes\n", order[i],
                    t[order[i]] / t["whole"], 100 * b[order[i]] / b["whole"] }' "$work/results.txt"
}

file_size=$(stat -c %s "$work/v2.bin")
for limit in 0 20m; do
  start_nginx "$limit"
  if [ "$limit" = 0 ]; then echo "== $size_mb MiB, unthrottled, $runs runs each"; else echo "== $size_mb MiB, each connection limited to 20 MB/s, $runs runs each"; fi
  : > "$work/results.txt"
  measure whole whole
  measure patch patch
  measure chunks chunks
  ratios
done
echo "(file $file_size bytes; patch $(stat -c %s "$work/www/site/app.bin.1.patch") bytes; chunk index $(stat -c %s "$work/www/site/app.bin.nvchunks") bytes)"
