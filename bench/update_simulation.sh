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
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx_bin" ] || { echo "nginx is not installed (scripts/setup.sh installs it)"; exit 1; }

work=$(mktemp -d)
chmod 755 "$work"  # nginx workers may run as another user
trap 'kill $(cat "$work/nginx.pid" 2>/dev/null) 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/www" "$work/logs" "$work/tmp"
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
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$work/nginx.conf" <<CONF
pid $work/nginx.pid;
error_log $work/logs/error.log;
worker_processes 2;
events { worker_connections 4096; }
http {
  log_format checks '\$msec \$status \$bytes_sent \$request_uri';
  access_log $work/logs/access.log checks;
  client_body_temp_path $work/tmp; proxy_temp_path $work/tmp; fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp; scgi_temp_path $work/tmp;
  server { listen 127.0.0.1:$port; root $work/www; }
}
CONF
"$nginx_bin" -p "$work" -c "$work/nginx.conf"
sleep 0.5
url="http://127.0.0.1:$port/webupdate.xml"
echo "list: $(stat -c %s "$work/www/webupdate.xml") bytes; machine: $(nproc) cores"
for mode in nojitter jitter; do
  rm -rf "$work/clients"
  mkdir -p "$work/clients"
  /usr/bin/time -f "  client CPU: %U s user, %S s system" \
    "$simulation" "$url" "$work/clients" "$work/logs/access.log" "$clients" "$threads" "$interval" "$scale" "$mode"
done
