#!/usr/bin/env bash
# nvget side by side with curl, aria2c -x5, axel -n5 and wget (installed when missing) on files served
# by nginx on 127.0.0.1, several runs each, in one run of this script:
#   1 GiB unthrottled, 64 MiB unthrottled, 1 GiB over HTTPS, 256 MiB with each connection limited
#   to 20 MB/s (nvget with 5 and 10 threads, against as many curl processes each fetching one
#   range at the same time: what the server really gives that many connections), and the
#   downloader component with its defaults (8192-byte batches and a progress handler).
# The unthrottled sections also time a yardstick (bench/RangeReader.cpp): five ranges read with
# plain sockets and written with pwrite, what this machine and server allow without a downloader;
# and libcurl alone (bench/CurlRanges.cpp): five ranges, a thread and an easy handle each, written
# with pwrite from libcurl's buffer, what a downloader built on libcurl could reach at best.
# Each row, after one warm-up run that is not counted: median wall time, the spread (slowest -
# fastest), median CPU time (user + system), throughput and peak memory, and under it each run's
# wall and CPU time in order; then every ratio to curl's median time in the same section.
# Last, 1000 files of 100 kB, one process per file as a script fetches them, for nvget, curl and
# wget: the cost of one small download.
#   bench/nvget_bench.sh [runs]       (default 5; BENCH_SIZE_MB changes the 1 GiB size;
#                                      BENCH_SECTIONS="large small" chooses the sections)
# Needs about 3 GiB of free disk under $TMPDIR (or /tmp). Every run starts with the served file read
# and the disk caught up (sync), neither timed, so that neither a file dropped from memory nor the
# write-back of the previous run's file slows it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-5}"
build="$root/build/release"
nvget="$build/src/tools/nvget"
component="$build/bench/downloader_bench"
yardstick="$build/bench/range_reader"
curl_alone="$build/bench/curl_ranges"
if [ ! -x "$nvget" ] || [ ! -x "$component" ] || [ ! -x "$yardstick" ] || [ ! -x "$curl_alone" ]; then
  cmake --preset release >/dev/null
  cmake --build "$build" -j"$(nproc)" --target nvget downloader_bench range_reader curl_ranges >/dev/null
fi
peers=()
command -v aria2c >/dev/null || peers+=(aria2)
command -v axel >/dev/null || peers+=(axel)
command -v wget >/dev/null || peers+=(wget)
if [ ${#peers[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${peers[@]}" >/dev/null 2>&1 ||
    echo "could not install ${peers[*]}: their rows are left out"
fi
. "$root/bench/nginx.sh"
mkdir -p "$work/out"
size_mb="${BENCH_SIZE_MB:-1024}"
head -c $((size_mb * 1024 * 1024)) /dev/urandom > "$work/www/big.bin"
head -c $((64 * 1024 * 1024)) "$work/www/big.bin" > "$work/www/m64.bin"
head -c $((256 * 1024 * 1024)) "$work/www/big.bin" > "$work/www/m256.bin"
small_files=1000
mkdir -p "$work/www/small"
for ((i = 0; i < small_files; i++)); do head -c 100000 "$work/www/big.bin" > "$work/www/small/f$i.bin"; done
chmod 644 "$work"/www/*.bin "$work"/www/small/*
chmod 755 "$work/www/small"
# The files just written are still being flushed to disk; the first runs would pay for it.
sync
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
# Both tools trust the system's certificates as well as the test server's, as a real download
# does: reading a bundle of some 150 certificates costs each reader time and memory.
cat /etc/ssl/certs/ca-certificates.crt "$work/cert.pem" > "$work/trusted.pem" 2>/dev/null ||
  cp "$work/cert.pem" "$work/trusted.pem"
port=$(free_port)
tls_port=$(free_port)

start_nginx() {  # $1: limit_rate value, or 0; a limited server sends with sendfile, which keeps each
  # connection within a percent of the rate (with its own 32 KiB writes, ranged curls took 9 to 30%
  # longer than the rate allows)
  serve "events {}" <<CONF
  access_log off;
  server { listen 127.0.0.1:$port; root $work/www; limit_rate $1; sendfile $([ "$1" = 0 ] && echo off || echo on); }
  server { listen 127.0.0.1:$tls_port ssl; root $work/www; limit_rate $1;
           ssl_certificate $work/cert.pem; ssl_certificate_key $work/key.pem; }
CONF
}

measure() {  # file name command...: prints one row and records "name median"
  local file=$1 name=$2; shift 2
  local times=() cpus=() peaks=() warmup=""
  # Run 0 is a warm-up, not counted: this machine gives memory it has not used lately several
  # times slower (1 GiB written into a new file: 2.3 to 4.9 s on such memory, 0.3 to 0.7 s on
  # memory freed a moment before), and the first run of a row, above all the first after the
  # set-up, most often met it, whichever tool it was.
  for ((i = 0; i <= runs; i++)); do
    rm -f "$work/out/$file" "$work/out/$file.nvget"
    # The served file read once into memory: this machine drops idle file pages, and the first
    # tool of a section would otherwise pay for reading it from disk.
    cat "$work/www/$file" > /dev/null
    sync
    # The wall time to the nanosecond (time's own has hundredths, too coarse for 64 MiB).
    local begin end
    begin=$(date +%s%N)
    /usr/bin/time -f "%U %S %M" -o "$work/time.txt" "$@" >"$work/run.log" 2>&1 ||
      { echo "$name failed:"; tail -3 "$work/run.log"; return; }
    end=$(date +%s%N)
    cmp -s "$work/out/$file" "$work/www/$file" || { echo "$name: file differs"; return; }
    read -r user system peak < "$work/time.txt"
    local wall cpu_s
    wall=$(awk -v b="$begin" -v e="$end" 'BEGIN { printf "%.4f", (e - b) / 1e9 }')
    cpu_s=$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')
    if ((i == 0)); then warmup="$wall/$cpu_s"; continue; fi
    times+=("$wall"); cpus+=("$cpu_s"); peaks+=("$peak")
  done
  local median spread cpu peak bytes
  median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  spread=$(printf '%s\n' "${times[@]}" | sort -n | awk 'NR==1 {lo=$1} {hi=$1} END {print hi-lo}')
  cpu=$(printf '%s\n' "${cpus[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  peak=$(printf '%s\n' "${peaks[@]}" | sort -n | tail -1)
  bytes=$(stat -c %s "$work/www/$file")
  awk -v n="$name" -v t="$median" -v d="$spread" -v c="$cpu" -v p="$peak" -v b="$bytes" 'BEGIN {
        printf "%-24s %7.3f s  spread %5.3f s  cpu %5.2f s %8.1f MB/s %7.1f MiB\n", n, t, d, c, b / 1e6 / t, p / 1024 }'
  # Each run in order, with its CPU time: where a spread comes from.
  local runs_line="" k
  for k in "${!times[@]}"; do runs_line+=" ${times[$k]}/${cpus[$k]}"; done
  echo "    runs (wall/cpu s):$runs_line   (warm-up $warmup)"
  echo "$name $median" >> "$work/results.txt"
}

ranged_curls() {  # threads url file: as many curl processes at once, each writing its range in place
  local n=$1 url=$2 out=$3 size part i from to
  size=$(stat -c %s "$work/www/$(basename "$out")")
  part=$(((size + n - 1) / n))
  : > "$out"
  for ((i = 0; i < n; i++)); do
    from=$((i * part)); to=$(((i + 1) * part - 1)); ((to < size)) || to=$((size - 1))
    curl -s --noproxy '*' -r "$from-$to" "$url" |
      dd of="$out" bs=1M seek="$from" oflag=seek_bytes conv=notrunc status=none &
  done
  wait
}
export -f ranged_curls
export work

ratios() {  # every row's time against curl's
  awk '{ name = $0; sub(/ [^ ]+$/, "", name); t[name] = $NF; order[NR] = name }
       END { if (!("curl" in t)) exit; for (i = 1; i <= NR; i++) if (order[i] != "curl")
             printf "  %-24s %5.2fx curl\n", order[i], t[order[i]] / t["curl"] }' "$work/results.txt"
}

section() {  # title
  echo "== $1, $runs runs each"
  : > "$work/results.txt"
}

measure_small() {  # name command... (the URL and the output file are appended): one process a file
  local name=$1; shift
  local per_file=() cpus=()
  for ((r = 0; r <= runs; r++)); do
    rm -rf "$work/out/small" && mkdir -p "$work/out/small"
    local begin end
    begin=$(date +%s%N)
    /usr/bin/time -f "%U %S" -o "$work/time.txt" bash -c '
      for ((i = 0; i < $1; i++)); do "${@:3}" "$work/out/small/f$i.bin" "$2/small/f$i.bin" || exit 1; done
    ' _ "$small_files" "$url" "$@" >"$work/run.log" 2>&1 || { echo "$name failed:"; tail -3 "$work/run.log"; return; }
    end=$(date +%s%N)
    cmp -s "$work/out/small/f$((small_files - 1)).bin" "$work/www/small/f$((small_files - 1)).bin" ||
      { echo "$name: file differs"; return; }
    read -r user system < "$work/time.txt"
    ((r == 0)) && continue  # the warm-up
    per_file+=("$(awk -v b="$begin" -v e="$end" -v n="$small_files" 'BEGIN { printf "%.3f", (e - b) / 1e6 / n }')")
    cpus+=("$(awk -v u="$user" -v s="$system" -v n="$small_files" 'BEGIN { printf "%.3f", (u + s) * 1e3 / n }')")
  done
  local median cpu
  median=$(printf '%s\n' "${per_file[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  cpu=$(printf '%s\n' "${cpus[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  printf '%-24s %7.3f ms a file  cpu %6.3f ms a file   runs:%s\n' "$name" "$median" "$cpu" "$(printf ' %s' "${per_file[@]}")"
  echo "$name $median" >> "$work/results.txt"
}

url="http://127.0.0.1:$port"
start_nginx 0
sections="${BENCH_SECTIONS:-large small}"
if [[ " $sections " == *" large "* ]]; then
section "$size_mb MiB unthrottled"
measure big.bin "nvget" "$nvget" -q -o "$work/out/big.bin" "$url/big.bin"
measure big.bin "nvget -n 1" "$nvget" -q -n 1 -o "$work/out/big.bin" "$url/big.bin"
measure big.bin "curl" curl -s --noproxy '*' -o "$work/out/big.bin" "$url/big.bin"
command -v aria2c >/dev/null &&
  measure big.bin "aria2c -x5" aria2c -q -x5 -s5 --allow-overwrite=true -d "$work/out" -o big.bin "$url/big.bin"
command -v axel >/dev/null && measure big.bin "axel -n5" axel -q -n5 -o "$work/out/big.bin" "$url/big.bin"
measure big.bin "component (8 KiB batches)" "$component" "$url/big.bin" "$work/out/big.bin"
measure big.bin "yardstick (5 ranges)" "$yardstick" "$port" /big.bin "$(stat -c %s "$work/www/big.bin")" "$work/out/big.bin"
measure big.bin "libcurl alone (5 ranges)" "$curl_alone" "$url/big.bin" "$(stat -c %s "$work/www/big.bin")" "$work/out/big.bin"
ratios

long_runs=$runs
runs=$((long_runs * 4))  # a short download: more runs for a steady median
section "64 MiB unthrottled"
measure m64.bin "nvget" "$nvget" -q -o "$work/out/m64.bin" "$url/m64.bin"
measure m64.bin "curl" curl -s --noproxy '*' -o "$work/out/m64.bin" "$url/m64.bin"
measure m64.bin "yardstick (5 ranges)" "$yardstick" "$port" /m64.bin "$(stat -c %s "$work/www/m64.bin")" "$work/out/m64.bin"
measure m64.bin "libcurl alone (5 ranges)" "$curl_alone" "$url/m64.bin" "$(stat -c %s "$work/www/m64.bin")" "$work/out/m64.bin"
ratios
runs=$long_runs

section "$size_mb MiB over HTTPS"
measure big.bin "nvget" env SSL_CERT_FILE="$work/trusted.pem" "$nvget" -q -o "$work/out/big.bin" \
  "https://127.0.0.1:$tls_port/big.bin"
measure big.bin "curl" curl -s --noproxy '*' --cacert "$work/trusted.pem" -o "$work/out/big.bin" \
  "https://127.0.0.1:$tls_port/big.bin"
ratios

start_nginx 20m
section "256 MiB, each connection limited to 20 MB/s (ideal: 268 MB / (threads x 20 MB/s))"
measure m256.bin "nvget -n 5" "$nvget" -q -n 5 -o "$work/out/m256.bin" "$url/m256.bin"
measure m256.bin "nvget -n 10" "$nvget" -q -n 10 -o "$work/out/m256.bin" "$url/m256.bin"
measure m256.bin "curl" curl -s --noproxy '*' -o "$work/out/m256.bin" "$url/m256.bin"
measure m256.bin "curl x 5 ranges" bash -c 'ranged_curls 5 "$0" "$1"' "$url/m256.bin" "$work/out/m256.bin"
measure m256.bin "curl x 10 ranges" bash -c 'ranged_curls 10 "$0" "$1"' "$url/m256.bin" "$work/out/m256.bin"
ratios
# The ideal at the configured rate, and at the rate nginx really gave one connection (curl's).
awk '{ name = $0; sub(/ [^ ]+$/, "", name); t[name] = $NF; order[NR] = name }
     END { for (i = 1; i <= NR; i++) { name = order[i]; if (name !~ /^nvget -n/) continue; n = substr(name, 10)
             ideal = 268435456 / (n * 20971520); printf "  %-24s %5.3fx the ideal %.2f s", name, t[name] / ideal, ideal
             if ("curl" in t) printf ", %5.3fx the server'"'"'s rate per connection times %d", t[name] * n / t["curl"], n
             ranged = "curl x " n " ranges"
             if (ranged in t) printf ", %5.3fx %s", t[name] / t[ranged], ranged
             printf "\n" } }' "$work/results.txt"
fi

if [[ " $sections " == *" small "* ]]; then
  start_nginx 0
  section "$small_files files of 100 kB, one process a file"
  measure_small "nvget" "$nvget" -q -o
  measure_small "curl" curl -s --noproxy '*' -o
  command -v wget >/dev/null && measure_small "wget" wget -q --no-proxy -O
  ratios
  awk '{ name = $0; sub(/ [^ ]+$/, "", name); t[name] = $NF }
       END { if (("nvget" in t) && ("wget" in t)) printf "  %-24s %5.2fx wget\n", "nvget", t["nvget"] / t["wget"] }' \
    "$work/results.txt"
fi
