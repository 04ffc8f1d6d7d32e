#!/usr/bin/env bash
# Downloads a 1 GiB file from nginx on 127.0.0.1 with nvget (default settings, and with 256 KiB
# batches), curl and, where installed, aria2c -x5 and axel -n5; several runs each. Prints the
# median time, throughput and peak memory of each, and nvget's ratio to each. Then once more with
# nginx limiting each connection to 20 MB/s, where parallel parts should win.
#   bench/nvget_bench.sh [runs]        (default 3 runs; needs about 3 GiB of free disk)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-3}"
nvget="$root/build/release/src/tools/nvget"
[ -x "$nvget" ] || { cmake --preset release >/dev/null && cmake --build "$root/build/release" -j"$(nproc)" --target nvget >/dev/null; }
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx_bin" ] || { echo "nginx is not installed (scripts/setup.sh installs it)"; exit 1; }

work=$(mktemp -d)
chmod 755 "$work"  # nginx workers may run as another user
trap 'kill $(cat "$work/nginx.pid" 2>/dev/null) 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/www" "$work/logs" "$work/out"
size_mb="${BENCH_SIZE_MB:-1024}"
head -c $((size_mb * 1024 * 1024)) /dev/urandom > "$work/www/big.bin"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

start_nginx() {  # $1: limit_rate value, or 0
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null && sleep 0.5
  cat > "$work/nginx.conf" <<CONF
pid $work/nginx.pid;
error_log $work/logs/error.log;
events {}
http {
  access_log off;
  client_body_temp_path $work/tmp; proxy_temp_path $work/tmp; fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp; scgi_temp_path $work/tmp;
  server { listen 127.0.0.1:$port; root $work/www; limit_rate $1; }
}
CONF
  "$nginx_bin" -p "$work" -c "$work/nginx.conf"
  sleep 0.5
}

measure() {  # name command...: prints "name median_s MB/s peak_MiB"
  local name=$1; shift
  local times=() peaks=()
  for ((i = 0; i < runs; i++)); do
    rm -f "$work/out/big.bin" "$work/out/big.bin.nvget"
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >"$work/run.log" 2>&1 || { echo "$name failed:"; tail -3 "$work/run.log"; return; }
    cmp -s "$work/out/big.bin" "$work/www/big.bin" || { echo "$name: file differs"; return; }
    read -r seconds peak < "$work/time.txt"
    times+=("$seconds"); peaks+=("$peak")
  done
  local median peak
  median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  peak=$(printf '%s\n' "${peaks[@]}" | sort -n | tail -1)
  awk -v n="$name" -v t="$median" -v p="$peak" 'BEGIN { printf "%-22s %8.2f s %9.1f MB/s %8.1f MiB\n", n, t, '"$size_mb"' * 1.048576 / t, p / 1024 }'
  echo "$name $median" >> "$work/results.txt"
}

run_all() {
  : > "$work/results.txt"
  local url="http://127.0.0.1:$port/big.bin"
  measure "nvget" "$nvget" -q -o "$work/out/big.bin" "$url"
  measure "nvget -b 262144" "$nvget" -q -b 262144 -o "$work/out/big.bin" "$url"
  measure "curl" curl -s --noproxy '*' -o "$work/out/big.bin" "$url"
  command -v aria2c >/dev/null && measure "aria2c -x5" aria2c -q -x5 -s5 --allow-overwrite=true -d "$work/out" -o big.bin "$url"
  command -v axel >/dev/null && measure "axel -n5" axel -q -n5 -o "$work/out/big.bin" "$url"
  awk '$1 == "nvget" && NF == 2 { ours = $2 } { time[NR] = $0 } END {
         for (i = 1; i <= NR; i++) { split(time[i], f, " "); t = f[length(f)]; name = time[i]; sub(/ [^ ]+$/, "", name);
           if (name != "nvget") printf "nvget / %-16s %6.2f (time ratio, below 1 means nvget is faster)\n", name, ours / t } }' "$work/results.txt"
}

echo "== unthrottled loopback, $runs runs each"
start_nginx 0
run_all
echo "== each connection limited to 20 MB/s"
start_nginx 20m
run_all
