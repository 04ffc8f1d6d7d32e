#!/usr/bin/env bash
# A publisher's simulation of scheduled update checks: CLIENTS installations of the update engine
# (threads of update_simulation, each check a whole engine in check-only mode with an update
# folder of its own) check one update list on nginx on 127.0.0.1, twice: the first check as if all
# had started at the same moment, the second one interval later. Once without jitter (every check
# when it is due) and once with the engine's jitter (up to a tenth of the interval). Time is
# simulated: SCALE simulated seconds pass in one real second. Each round prints what the server
# answered (200: the whole list; 304: not modified), its bytes per check (headers included) and
# when the checks arrived.
#   bench/update_simulation.sh [clients] [threads] [interval-s] [scale]   (default 10000 8 86400 200)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
clients="${1:-10000}"
threads="${2:-8}"
interval="${3:-86400}"
scale="${4:-200}"
build="$root/build/release"
simulation="$build/bench/update_simulation"
if [ ! -x "$simulation" ]; then
  cmake --preset release >/dev/null
  cmake --build "$build" -j"$(nproc)" --target update_simulation >/dev/null
fi
. "$root/bench/nginx.sh"
# A list as publishers write them: five updates with their release notes.
{
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo '<updateinfo published="2027-01-04T00:00:00Z">'
  for v in 2 3 4 5 6; do
    echo "  <update url=\"app-$v.tar.gz\" version=\"$v\" size=\"2 MB\" sha256=\"$(printf '%064d' "$v")\">"
    echo "    <description>Version $v brings $(printf 'a change worth reading about, %.0s' {1..12})</description>"
    echo "    <script><![CDATA[tar xzf \"\$(update)/app-$v.tar.gz\" -C \"\$(app)\"]]></script>"
    echo "  </update>"
  done
  echo '</updateinfo>'
} > "$work/www/webupdate.xml"
chmod -R a+rX "$work/www"
port=$(free_port)
serve "worker_processes 2;" "events { worker_connections 4096; }" <<CONF
  log_format checks '\$msec \$status \$bytes_sent \$request_uri';
  access_log $work/logs/access.log checks;
  server { listen 127.0.0.1:$port; root $work/www; }
CONF
url="http://127.0.0.1:$port/webupdate.xml"
echo "list: $(stat -c %s "$work/www/webupdate.xml") bytes; machine: $(nproc) cores"
for mode in nojitter jitter; do
  rm -rf "$work/clients"
  mkdir -p "$work/clients"
  /usr/bin/time -f "  client CPU: %U s user, %S s system" \
    "$simulation" "$url" "$work/clients" "$work/logs/access.log" "$clients" "$threads" "$interval" "$scale" "$mode"
done
